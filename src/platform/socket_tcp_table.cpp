// SPDX-License-Identifier: MIT
// The kernel's table of TCP sockets, as /proc/net/tcp and /proc/net/tcp6
// show it for the caller's network namespace. It lists listening sockets and
// connections in every state, but not sockets that are only bound.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/socket_system.h"
#include "platform/tcp_tally.h"

namespace porvanta::platform {

namespace {

constexpr unsigned timeWait = 0x06;

// Lines of "sl: local remote st ...", the local address as HEXADDR:HEXPORT
// and the state as two hex digits. Read with stdio, not iostreams: the
// program links its C++ runtime statically, and iostreams with their
// locales would make it several times larger for this one table.
void count(const char* path, std::uint16_t port, TcpTally& tally) {
    std::FILE* table = std::fopen(path, "r");
    if (table == nullptr) {
        return;
    }
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, table) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        // An IPv6 address is 32 hex digits; the widths keep any line,
        // however odd, inside the buffers.
        char local[64];
        unsigned state = 0;
        if (std::sscanf(line, "%*s %63s %*s %x", local, &state) != 2) {
            continue;
        }
        const char* colon = std::strrchr(local, ':');
        unsigned localPort = 0;
        char rest = 0;
        if (colon == nullptr || std::sscanf(colon + 1, "%x%c", &localPort, &rest) != 1 ||
            localPort != port) {
            continue;
        }
        ++tally.onPort;
        if (state == timeWait) {
            ++tally.inTimeWait;
        }
    }
    std::fclose(table);
}

}  // namespace

void tallyByProcTable(std::uint16_t port, TcpTally& tally) {
    count("/proc/net/tcp", port, tally);
    count("/proc/net/tcp6", port, tally);
}

bool onlyTimeWaitOn(std::uint16_t port) {
    // The socket diagnostics first: since Linux 6.8 they also list sockets
    // that are only bound. Where they are missing or refuse (no inet_diag
    // in the kernel, a sandbox that forbids the netlink family, an emulator
    // that does not pass it on), the /proc table is what is left, and with
    // it the hole that a bound-only holder goes unseen.
    TcpTally tally;
    if (!tallyBySocketDiagnostics(port, tally)) {
        tally = TcpTally{};
        tallyByProcTable(port, tally);
    }
    // An empty or unreadable table proves nothing: the port stays in use.
    return tally.onPort > 0 && tally.onPort == tally.inTimeWait;
}

}  // namespace porvanta::platform
