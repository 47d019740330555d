// SPDX-License-Identifier: MIT
// Connects that overlap, the part both socket APIs share: the start of a
// handshake and the wait for the first to end, which the fault seam can
// slow down as over a distant path.
#include "platform/net/fault_seam.h"
#include "platform/net/socket_system.h"

namespace porvanta::platform {

int startConnect(SocketHandle socket, const Ipv4Endpoint& target) {
    return seam::connectStarted(socket, connectTo(socket, target));
}

int waitForConnects(const SocketHandle* sockets, std::size_t count, int milliseconds, bool* ended,
                    SocketHandle wake) {
    return seam::waitForConnects(sockets, count, milliseconds, ended, wake);
}

}  // namespace porvanta::platform
