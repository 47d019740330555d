// SPDX-License-Identifier: MIT
#include "support/weston.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "support/desktop_client.h"
#include "support/x_server.h"

namespace porvanta::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

OwnWeston::OwnWeston(const std::string& xDisplay) : socket("porvanta-wayland-" + std::to_string(::getpid())) {
    // The XDG specification wants this folder open to its owner alone.
    fs::permissions(runtime.path, fs::perms::owner_all, fs::perm_options::replace);
    // env sets these over whatever this process has.
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", "XDG_RUNTIME_DIR=" + runtime.path.string()};
    if (xDisplay.empty()) {
        argv.insert(argv.end(), {"weston", "--backend=headless-backend.so"});
    } else {
        // env removes the inherited DISPLAY before it applies assignments, so this one holds; it
        // must precede weston, where the command begins.
        argv.insert(argv.end(), {"DISPLAY=" + xDisplay, "weston", "--backend=x11-backend.so",
                                 "--width=640", "--height=480"});
    }
    argv.insert(argv.end(), {"--socket=" + socket, "--idle-time=0"});
    server = std::make_unique<Process>(argv);
    const auto deadline = std::chrono::steady_clock::now() + desktopStepLimit;
    // Also ends when weston exits; wait doubles as the pause between tries. Failure goes
    // unreported here, so up() tells.
    while (!up() && std::chrono::steady_clock::now() < deadline) {
        if (server->wait(50ms)) break;
    }
}

OwnWeston::~OwnWeston() {
    ::kill(server->pid(), SIGTERM);
    // A weston still running after this is killed when server is destroyed, which comes before
    // runtime removes its folder, as members go in reverse order.
    server->wait(5s);
}

bool OwnWeston::up() const { return unixSocketListening((runtime.path / socket).string()); }

std::vector<std::string> OwnWeston::clientEnv() const {
    auto env = leakCheckEnv(PORVANTA_WAYLAND_LSAN);
    env.insert(env.end(), {"XDG_RUNTIME_DIR=" + runtime.path.string(), "WAYLAND_DISPLAY=" + socket});
    return env;
}

}  // namespace porvanta::test
