// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch_dir.h"

namespace porvanta::test {

// A Weston compositor of the test's own, on a socket in a runtime folder of
// its own: headless, or as a window on the X server `xDisplay` (which gives
// it a keyboard that XTEST can type on).
struct OwnWeston {
    explicit OwnWeston(const std::string& xDisplay = "");
    ~OwnWeston();
    OwnWeston(const OwnWeston&) = delete;
    OwnWeston& operator=(const OwnWeston&) = delete;

    // True while it takes clients.
    bool up() const;
    // A client of this compositor, and of no X server. In a sanitizer
    // build, leaks in the system's Wayland library are not the program's.
    std::vector<std::string> clientEnv() const;

    ScratchDir runtime;
    std::string socket;
    std::unique_ptr<Process> server;
};

}  // namespace porvanta::test
