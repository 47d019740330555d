// SPDX-License-Identifier: MIT
#include "support/x_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <vector>

#include "support/desktop_client.h"

namespace porvanta::test {

using namespace std::chrono_literals;

std::string unusedDisplay(int first) {
    for (int n = first; n < first + 15; ++n) {
        const std::string number = std::to_string(n);
        // Either file marks the number as taken; with first 40, the tries run from :40 to :54.
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) &&
            !std::filesystem::exists("/tmp/.X" + number + "-lock")) {
            return ":" + number;
        }
    }
    return ":" + std::to_string(first + 14);
}

bool unixSocketListening(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy writes no terminator; the zeroed structure supplies it, so the last byte is kept free.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
}

OwnXServer::OwnXServer(const std::string& screen) {
    // With -displayfd 1 Xvfb writes its number to standard output, which Process captures.
    server = std::make_unique<Process>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    // The number comes once the server takes clients.
    const auto deadline = std::chrono::steady_clock::now() + desktopStepLimit;
    // Only the newline proves the number whole: a read could stop at 10 of 104.
    while (server->out().find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (server->wait(50ms)) break;
    }
    const auto end = server->out().find('\n');
    // An empty line leaves display empty; a line of 104 gives :104.
    if (end != std::string::npos && end > 0) {
        display = ":";
        display.append(server->out(), 0, end);
    }
}

OwnXServer::~OwnXServer() {
    ::kill(server->pid(), SIGTERM);
    // On SIGTERM Xvfb removes its socket and lock files; killed outright, it would leave them and
    // unusedDisplay would pass over that number.
    server->wait(5s);
}

}  // namespace porvanta::test
