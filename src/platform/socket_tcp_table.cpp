// SPDX-License-Identifier: MIT
// The kernel's table of TCP sockets, as /proc/net/tcp and /proc/net/tcp6
// show it for the caller's network namespace. It lists listening sockets and
// connections in every state, but not sockets that are only bound, and not
// whether an IPv6 socket is v6-only.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/tcp_tally.h"

namespace porvanta::platform {

namespace {

// An IPv6 address as the table writes it: four 32-bit words, each the
// number as it lies in memory, in hex. Put back into memory the same way,
// they are the 16 bytes in network order again.
bool readIpv6Address(const char* hex, unsigned char (&address)[16]) {
    unsigned words[4] = {};
    char rest = 0;
    if (std::strlen(hex) != 32 ||
        std::sscanf(hex, "%8x%8x%8x%8x%c", &words[0], &words[1], &words[2], &words[3], &rest) !=
            4) {
        return false;
    }
    for (int word = 0; word < 4; ++word) {
        const auto value = static_cast<std::uint32_t>(words[word]);
        std::memcpy(address + 4 * word, &value, sizeof value);
    }
    return true;
}

// Lines of "sl: local remote st tx:rx tr:when retrnsmt uid timeout inode
// ...", the local address as HEXADDR:HEXPORT and the state as two hex
// digits. Read with stdio, not iostreams: the program links its C++ runtime
// statically, and iostreams with their locales would make it several times
// larger for this one table.
void count(const char* path, bool ipv6, std::uint16_t port, TcpTally& tally) {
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
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*s %63s %*s %x %*s %*s %*s %*s %*s %llu", local, &state, &inode) !=
            3) {
            continue;
        }
        char* colon = std::strrchr(local, ':');
        unsigned localPort = 0;
        char rest = 0;
        if (colon == nullptr || std::sscanf(colon + 1, "%x%c", &localPort, &rest) != 1 ||
            localPort != port) {
            continue;
        }
        TcpSocketSeen seen;
        seen.state = state;
        seen.owned = inode != 0;
        if (ipv6) {
            *colon = '\0';
            unsigned char address[16];
            // The table does not say which sockets are v6-only: one on the
            // unspecified address counts as a holder, as it may take IPv4
            // too. An address it cannot read counts as well.
            seen.apartFromIpv4 = readIpv6Address(local, address) && ipv6ApartFromIpv4(address, false);
        }
        tally.add(seen);
    }
    std::fclose(table);
}

}  // namespace

void tallyByProcTable(std::uint16_t port, TcpTally& tally) {
    count("/proc/net/tcp", false, port, tally);
    count("/proc/net/tcp6", true, port, tally);
}

}  // namespace porvanta::platform
