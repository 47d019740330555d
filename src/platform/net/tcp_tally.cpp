// SPDX-License-Identifier: MIT
// What the kernel's list of TCP sockets on a port means to the listener's
// bind, whichever reader made the list.
#include "platform/net/tcp_tally.h"

#include <cstring>

#include "platform/net/socket_system.h"

namespace porvanta::platform {

namespace {

// The kernel's own numbering (include/net/tcp_states.h); the C library's
// headers do not name them all.
constexpr unsigned finWait1 = 4;
constexpr unsigned finWait2 = 5;
constexpr unsigned timeWait = 6;
constexpr unsigned lastAck = 9;
constexpr unsigned closingState = 11;

bool isClosingState(unsigned state) {
    return state == finWait1 || state == finWait2 || state == timeWait || state == lastAck ||
           state == closingState;
}

}  // namespace

void TcpTally::add(const TcpSocketSeen& socket) {
    const bool closingOwnerless = !socket.owned && isClosingState(socket.state);
    // A closing connection is judged by what the kernel's bind check does
    // with it, not by its address: one that a dual-stack listener on [::]
    // accepted stays in that listener's entry for the port, so on ::1 or on
    // a global IPv6 address it still stands in an IPv4 wildcard bind's way.
    // Stepped over like any other: the SO_REUSEADDR bind then lets the
    // kernel decide.
    if (socket.apartFromIpv4 && !closingOwnerless) {
        return;
    }
    ++clashing;
    if (closingOwnerless) {
        ++closing;
    }
}

bool ipv6ApartFromIpv4(const unsigned char* address, bool v6only) {
    static constexpr unsigned char unspecified[16] = {};
    static constexpr unsigned char v4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (v6only) {
        return true;
    }
    return std::memcmp(address, unspecified, sizeof unspecified) != 0 &&
           std::memcmp(address, v4MappedPrefix, sizeof v4MappedPrefix) != 0;
}

namespace {

void countInto(const ListedSocket& socket, void* context) {
    TcpSocketSeen seen;
    seen.state = socket.state;
    seen.owned = socket.inode != 0;
    seen.apartFromIpv4 = socket.ipv6 && ipv6ApartFromIpv4(socket.local, socket.v6only);
    static_cast<TcpTally*>(context)->add(seen);
}

}  // namespace

bool tallyBySocketDiagnostics(std::uint16_t port, TcpTally& tally) {
    TcpTally counted;
    if (!listBySocketDiagnostics(IPPROTO_TCP, port, countInto, &counted)) {
        return false;
    }
    tally = counted;
    return true;
}

void tallyByProcTable(std::uint16_t port, TcpTally& tally) {
    listByProcTable(IPPROTO_TCP, port, countInto, &tally);
}

bool onlyClosingOn(std::uint16_t port) {
    // The socket diagnostics first: since Linux 6.8 they also list sockets
    // that are only bound, and they say which IPv6 sockets are v6-only.
    // Where they are missing or refuse (no inet_diag in the kernel, a sandbox
    // that forbids the netlink family, an emulator that does not pass it on),
    // the /proc table is what is left, and with it the hole that a bound-only
    // holder goes unseen, and IPv6 sockets on the unspecified address that
    // count as holders although they may be v6-only.
    TcpTally tally;
    if (!tallyBySocketDiagnostics(port, tally)) {
        tally = TcpTally{};
        tallyByProcTable(port, tally);
    }
    // An empty or unreadable table proves nothing: the port stays in use.
    return tally.clashing > 0 && tally.clashing == tally.closing;
}

}  // namespace porvanta::platform
