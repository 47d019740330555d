// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// How the listener tells a port that only closing connections hold from one
// that a program holds (POSIX only; see socket_posix.cpp). Two readers of the
// kernel's TCP sockets see the same things and count them alike.
namespace porvanta::platform {

// One TCP socket on the port, as a reader of the kernel's tables sees it.
struct TcpSocketSeen {
    unsigned state = 0;  // the kernel's numbering (include/net/tcp_states.h)
    bool owned = false;  // a process has it open: its inode is not 0
    // An IPv6 socket that an IPv4 wildcard bind can never clash with.
    bool apartFromIpv4 = false;
};

struct TcpTally {
    int clashing = 0;  // sockets on the port that an IPv4 wildcard bind can clash with
    int closing = 0;   // those of them closing, with no process owning them

    // Counts one socket: closing when nobody owns it any more and it is in
    // FIN-WAIT-1, FIN-WAIT-2, CLOSING, LAST-ACK or TIME_WAIT, of either
    // family. Such a socket goes away by itself, and where it came from a
    // socket with SO_REUSEADDR a bind with that option steps over it. Any
    // other socket is left out when it is apart from IPv4, and otherwise
    // holds the port, as an owned one does in any state.
    void add(const TcpSocketSeen& socket);
};

// Whether an IPv6 socket is apart from IPv4: v6-only, or on an address that
// is neither unspecified nor v4-mapped. address is the 16 bytes in network
// order; v6only is false where the reader cannot tell.
bool ipv6ApartFromIpv4(const unsigned char* address, bool v6only);

// One socket on the port, as either reader lists it (TCP or UDP).
struct ListedSocket {
    unsigned state = 0;  // the kernel's numbering; UDP: 7 bound, 1 connected
    unsigned long long inode = 0;  // 0: no process owns it
    bool ipv6 = false;
    bool v6only = false;  // false where the reader cannot tell
    unsigned char local[16] = {};   // network order; IPv4 in the first 4
    unsigned char remote[16] = {};
    std::uint16_t remotePort = 0;
};
using SocketVisit = void (*)(const ListedSocket& socket, void* context);

// Lists the sockets of a protocol (IPPROTO_TCP or IPPROTO_UDP) on a local
// port, IPv4 and IPv6, through NETLINK_SOCK_DIAG. False when the kernel has
// no such interface or refuses the request; what was visited is then
// incomplete.
bool listBySocketDiagnostics(int protocol, std::uint16_t port, SocketVisit visit, void* context);

// The same from /proc/net/{tcp,udp}{,6}, which never list a TCP socket that
// is only bound, nor say whether an IPv6 socket is v6-only.
void listByProcTable(int protocol, std::uint16_t port, SocketVisit visit, void* context);

// The two readers as the listener's tally uses them.
bool tallyBySocketDiagnostics(std::uint16_t port, TcpTally& tally);
void tallyByProcTable(std::uint16_t port, TcpTally& tally);

}  // namespace porvanta::platform
