// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// How the listener tells a port that only connections in TIME_WAIT hold
// from one that a program holds (POSIX only; see socket_posix.cpp). Two
// readers of the kernel's TCP sockets count the same thing.
namespace porvanta::platform {

struct TcpTally {
    int onPort = 0;      // TCP sockets, IPv4 and IPv6, whose local port it is
    int inTimeWait = 0;  // those of them in TIME_WAIT
};

// Asks the kernel through NETLINK_SOCK_DIAG. False when the kernel has no
// such interface or refuses the request; the tally is then incomplete.
bool tallyBySocketDiagnostics(std::uint16_t port, TcpTally& tally);

// Reads /proc/net/tcp and /proc/net/tcp6, which never list a socket that is
// only bound.
void tallyByProcTable(std::uint16_t port, TcpTally& tally);

}  // namespace porvanta::platform
