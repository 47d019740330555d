// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/desktop_client.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/x_server.h"

namespace porvanta::test {

// An X server of the test's own with a real window manager on it, Openbox:
// it gives a new window the keyboard focus and closes a window the way its
// title bar's close button does (WM_DELETE_WINDOW).
struct OwnDesktop {
    OwnDesktop();
    OwnDesktop(const OwnDesktop&) = delete;
    OwnDesktop& operator=(const OwnDesktop&) = delete;

    // True once the window manager has taken the display.
    bool managed() const;
    // A client of this display. In a sanitizer build, leaks in the system's
    // X and D-Bus libraries are not the program's.
    std::vector<std::string> clientEnv() const;
    // A desktop tool (xprop, wmctrl, xdotool) run against this display.
    RunResult tool(std::vector<std::string> argv) const;
    // The managed window whose title is exactly `title`, or 0 once `limit`
    // has passed without one.
    unsigned long window(const std::string& title, std::chrono::milliseconds limit = desktopStepLimit) const;
    // True once no managed window has that title, within `limit`.
    bool windowGone(const std::string& title, std::chrono::milliseconds limit = desktopStepLimit) const;
    // True once the window manager has given `window` the keyboard focus.
    bool waitActive(unsigned long window) const;

    OwnXServer x;
    ScratchDir home;  // the window manager's configuration: its defaults
    std::unique_ptr<Process> manager;
};

// A window id as the desktop tools take it.
std::string hex(unsigned long window);

}  // namespace porvanta::test
