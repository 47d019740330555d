// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>

#include "platform/net/socket.h"

namespace porvanta::platform {

// Tells a worker, from any thread, that its run is over, and ends whatever
// wait it is in: every wait of the probe's sockets takes the signal's
// handle beside its socket (an eventfd on Linux, a loopback datagram socket
// that sends itself a byte under Winsock). Made before the worker starts:
// a confined worker may no longer make it. Raised once, it stays raised.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise();
    bool raised() const { return raised_.load(); }
    // Waits `milliseconds`, or less once raised: true when raised.
    bool pause(int milliseconds) const;
    // Readable once raised; invalidSocket where none could be made, and
    // then the waits end only by their time (or their socket).
    SocketHandle handle() const { return handle_; }

private:
    std::atomic<bool> raised_{false};
    SocketHandle handle_ = invalidSocket;
};

// Waits until the socket has something to take (a datagram, a connection,
// an error report), for at most `milliseconds` (below 0: no limit), or
// until the signal is raised: true when the socket is ready.
bool waitReadable(SocketHandle socket, const StopSignal& stop, int milliseconds);

}  // namespace porvanta::platform
