// SPDX-License-Identifier: MIT
// map-time [-k MS] COMMAND [ARGS...]: starts the command and prints the
// milliseconds until the X server maps its first top-level window, the
// moment it can be seen; with -k, the command is kept MS milliseconds
// longer and its peak memory (VmHWM, KB) printed after the time. Watches
// the root window's MapNotify events, so it needs an X server with no
// window manager and no other client mapping windows: bench/dialog.sh
// gives it an Xvfb of its own. The command, and whatever it started, is
// ended afterwards; one that maps nothing within 30 s is a failure.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool mappedAWindow(xcb_connection_t* x) {
    bool mapped = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
        mapped = mapped || (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(event);
    }
    return mapped;
}

std::string peakMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::to_string(std::strtol(line.c_str() + 6, nullptr, 10));
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    int keep = -1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-k") == 0) {
        keep = std::atoi(argv[2]);
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: map-time [-k MS] COMMAND [ARGS...]\n");
        return 2;
    }
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x) != 0) {
        std::fprintf(stderr, "map-time: no X server at DISPLAY\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (xcb_generic_error_t* refused =
            xcb_request_check(x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(refused);
        std::fprintf(stderr, "map-time: cannot watch the root window\n");
        return 2;
    }

    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // A group of its own, so that what it started (strace's tracee,
        // say) ends with it, at the moment its window is mapped.
        setpgid(0, 0);
        execvp(argv[first], argv + first);
        _exit(127);
    }
    pollfd events{xcb_get_file_descriptor(x), POLLIN, 0};
    int status = 0;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        poll(&events, 1, 20);
        if (mappedAWindow(x)) {
            const std::chrono::duration<double, std::milli> shown = Clock::now() - start;
            std::printf("%.1f", shown.count());
            if (keep >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(keep));
                std::printf(" %s", peakMemory(child).c_str());
            }
            std::printf("\n");
            kill(-child, SIGTERM);
            waitpid(child, &status, 0);
            return 0;
        }
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "map-time: %s ended without mapping a window\n", argv[first]);
            return 1;
        }
    }
    kill(-child, SIGTERM);
    waitpid(child, &status, 0);
    std::fprintf(stderr, "map-time: %s mapped no window within 30 s\n", argv[first]);
    return 1;
}
