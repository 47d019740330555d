// SPDX-License-Identifier: MIT
// The kernel's tables of TCP and UDP sockets, as /proc/net/tcp, udp, tcp6
// and udp6 show them for the caller's network namespace. They list listening
// sockets, connections in every state and bound UDP sockets, but not TCP
// sockets that are only bound, and not whether an IPv6 socket is v6-only.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <netinet/in.h>

#include "platform/net/tcp_tally.h"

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

// Reads an address of the table: IPv4 as 8 hex digits, IPv6 as 32, each
// 32-bit word the number as it lies in memory.
bool readAddress(const char* hex, bool ipv6, unsigned char (&address)[16]) {
    if (ipv6) {
        return readIpv6Address(hex, address);
    }
    unsigned word = 0;
    char rest = 0;
    if (std::strlen(hex) != 8 || std::sscanf(hex, "%8x%c", &word, &rest) != 1) {
        return false;
    }
    const auto value = static_cast<std::uint32_t>(word);
    std::memcpy(address, &value, sizeof value);
    return true;
}

// Splits "HEXADDR:HEXPORT" in place; false when it is not one.
bool splitEndpoint(char* text, bool ipv6, unsigned char (&address)[16], unsigned& port) {
    char* colon = std::strrchr(text, ':');
    char rest = 0;
    if (colon == nullptr || std::sscanf(colon + 1, "%x%c", &port, &rest) != 1) {
        return false;
    }
    *colon = '\0';
    return readAddress(text, ipv6, address);
}

// Lines of "sl: local remote st tx:rx tr:when retrnsmt uid timeout inode
// ...", the addresses as HEXADDR:HEXPORT and the state as two hex digits.
// Read with stdio, not iostreams: the program links its C++ runtime
// statically, and iostreams with their locales would make it several times
// larger for this one table.
void list(const char* path, bool ipv6, std::uint16_t port, SocketVisit visit, void* context) {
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
        char remote[64];
        unsigned state = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*s %63s %63s %x %*s %*s %*s %*s %*s %llu", local, remote, &state,
                        &inode) != 4) {
            continue;
        }
        ListedSocket seen;
        unsigned localPort = 0;
        unsigned remotePort = 0;
        // The table does not say which sockets are v6-only. An address it
        // cannot read is left unspecified, which counts as a holder.
        const bool readable = splitEndpoint(local, ipv6, seen.local, localPort);
        if (localPort != port) {
            continue;
        }
        if (!readable) {
            std::memset(seen.local, 0, sizeof seen.local);
        }
        splitEndpoint(remote, ipv6, seen.remote, remotePort);
        seen.remotePort = static_cast<std::uint16_t>(remotePort);
        seen.state = state;
        seen.inode = inode;
        seen.ipv6 = ipv6;
        visit(seen, context);
    }
    std::fclose(table);
}

}  // namespace

void listByProcTable(int protocol, std::uint16_t port, SocketVisit visit, void* context) {
    const bool udp = protocol == IPPROTO_UDP;
    list(udp ? "/proc/net/udp" : "/proc/net/tcp", false, port, visit, context);
    list(udp ? "/proc/net/udp6" : "/proc/net/tcp6", true, port, visit, context);
}

}  // namespace porvanta::platform
