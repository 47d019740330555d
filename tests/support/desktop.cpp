// SPDX-License-Identifier: MIT
#include "support/desktop.h"

#include <sstream>
#include <thread>

#include "support/desktop_client.h"

namespace porvanta::test {

using namespace std::chrono_literals;

// Runs a window manager on the display of x and follows its windows by polling command-line tools.
// The constructor leaves manager null when x has no display; otherwise it returns once managed()
// is true, the manager has ended or the step limit has passed, so a test has to check managed()
// itself. The queries go through tool(), and the waiting methods repeat them until the answer fits
// or their deadline passes.
OwnDesktop::OwnDesktop() {
    if (x.display.empty()) return;
    const std::string folder = home.path.string();
    manager = std::make_unique<Process>(std::vector<std::string>{
        "env", "DISPLAY=" + x.display, "HOME=" + folder, "XDG_CONFIG_HOME=" + folder,
        "XDG_CACHE_HOME=" + folder, "openbox", "--sm-disable"});
    const auto deadline = std::chrono::steady_clock::now() + desktopStepLimit;
    while (!managed() && std::chrono::steady_clock::now() < deadline) {
        if (manager->wait(50ms)) break;
    }
}

bool OwnDesktop::managed() const {
    // A window manager that follows EWMH sets this root property to the id of a window of its own,
    // and xprop prints "window id" only when it is set.
    return tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
}

std::vector<std::string> OwnDesktop::clientEnv() const {
    auto env = leakCheckEnv(PORVANTA_X11_LSAN);
    env.push_back("DISPLAY=" + x.display);
    return env;
}

RunResult OwnDesktop::tool(std::vector<std::string> argv) const {
    // env sets DISPLAY for this one child, so the test's own environment stays as it is.
    argv.insert(argv.begin(), {"env", "DISPLAY=" + x.display});
    return run(argv, 10s);
}

namespace {

// The managed windows' ids with that title, as wmctrl lists them.
std::vector<unsigned long> windowsTitled(const OwnDesktop& desktop, const std::string& title) {
    std::vector<unsigned long> found;
    std::istringstream lines(desktop.tool({"wmctrl", "-l"}).out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string id, number, host, rest;
        words >> id >> number >> host;
        std::getline(words, rest);
        // getline keeps the space after the host, hence the " " before the title: "0x00a00003 0
        // box Save as" leaves " Save as". Comparing the whole rest keeps "Save" from matching it.
        if (rest == " " + title) found.push_back(std::stoul(id, nullptr, 16));
    }
    return found;
}

}  // namespace

unsigned long OwnDesktop::window(const std::string& title, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The look comes before the deadline check, so even a limit of 0 looks once.
        if (const auto found = windowsTitled(*this, title); !found.empty()) return found.front();
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(100ms);
    }
}

bool OwnDesktop::windowGone(const std::string& title, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (windowsTitled(*this, title).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

bool OwnDesktop::waitActive(unsigned long window) const {
    const auto deadline = std::chrono::steady_clock::now() + desktopStepLimit;
    for (;;) {
        const std::string active = tool({"xdotool", "getactivewindow"}).out;
        // xdotool prints the id in decimal, unlike wmctrl, and nothing on its output while no
        // window is active, which stoul would throw on.
        if (!active.empty() && std::stoul(active) == window) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

std::string hex(unsigned long window) {
    std::ostringstream text;
    text << "0x" << std::hex << window;
    return text.str();
}

}  // namespace porvanta::test
