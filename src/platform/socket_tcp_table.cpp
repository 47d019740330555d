// SPDX-License-Identifier: MIT
// The kernel's table of TCP sockets, as /proc/net/tcp and /proc/net/tcp6
// show it for the caller's network namespace. It lists listening sockets and
// connections in every state, but not sockets that are only bound.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/socket_system.h"

namespace porvanta::platform {

namespace {

constexpr const char* timeWait = "06";

struct Tally {
    int onPort = 0;
    int inTimeWait = 0;
};

// Lines of "sl local remote st ...", the local address as HEXADDR:HEXPORT
// and the state as two hex digits.
void count(const char* path, std::uint16_t port, Tally& tally) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) {
            continue;
        }
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string hexPort = local.substr(colon + 1);
        char* end = nullptr;
        const unsigned long localPort = std::strtoul(hexPort.c_str(), &end, 16);
        if (hexPort.empty() || *end != '\0' || localPort != port) {
            continue;
        }
        ++tally.onPort;
        if (state == timeWait) {
            ++tally.inTimeWait;
        }
    }
}

}  // namespace

bool onlyTimeWaitOn(std::uint16_t port) {
    Tally tally;
    count("/proc/net/tcp", port, tally);
    count("/proc/net/tcp6", port, tally);
    // An empty or unreadable table proves nothing: the port stays in use.
    return tally.onPort > 0 && tally.onPort == tally.inTimeWait;
}

}  // namespace porvanta::platform
