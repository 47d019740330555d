// SPDX-License-Identifier: MIT
// Winsock's select waits on sockets alone, so the signal is a datagram
// socket on the loopback address that sends itself one byte, never read.
// It holds a reference to the socket library of its own: it lives longer
// than the worker's.
#include "platform/net/socket_system.h"
#include "platform/net/stop_signal.h"

#include <chrono>

namespace porvanta::platform {

namespace {

using Clock = std::chrono::steady_clock;

SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// True only when the socket itself is readable or failed; a raised signal, a timeout or an error
// all give false. A negative `milliseconds` leaves `limit` null, so select waits without end.
bool selectWith(SocketHandle socket, const StopSignal& stop, int milliseconds) {
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (stop.raised()) {
            return false;
        }
        // Built anew on each round, since select overwrites the sets it is given.
        fd_set readable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&failed);
        if (socket != invalidSocket) {
            FD_SET(native(socket), &readable);
            FD_SET(native(socket), &failed);
        }
        if (stop.handle() != invalidSocket) {
            FD_SET(native(stop.handle()), &readable);
        }
        timeval wait{};
        timeval* limit = nullptr;
        if (milliseconds >= 0) {
            // Rounded up, so that a rest of 0.4 ms waits 1 ms instead of ending early; a deadline
            // already past gives 0, a mere poll.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            const long ms = left > 0 ? static_cast<long>(left) : 0;
            // 2500 ms becomes 2 s and 500000 us.
            wait = {ms / 1000, (ms % 1000) * 1000};
            limit = &wait;
        }
        if (readable.fd_count == 0) {
            // select refuses empty sets: nothing to wait on but the time.
            Sleep(limit == nullptr ? INFINITE : static_cast<DWORD>(wait.tv_sec * 1000 + wait.tv_usec / 1000));
            return false;
        }
        const int ready = ::select(0, &readable, nullptr, &failed, limit);
        if (ready != SOCKET_ERROR) {
            // `ready` also counts the signal's handle, so the socket's own membership decides.
            return ready > 0 && socket != invalidSocket &&
                   (FD_ISSET(native(socket), &readable) || FD_ISSET(native(socket), &failed));
        }
        if (WSAGetLastError() != WSAEINTR) {
            return false;
        }
    }
}

}  // namespace

StopSignal::StopSignal() {
    WSADATA data;
    // On any failure `handle_` stays invalidSocket, and the raised flag alone carries the signal.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return;
    }
    const SOCKET created = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Bound to port 0, the socket gets a free port from the system; getsockname reads it back into
    // `address`, and connecting there makes the socket its own peer, so that a plain send reaches
    // it.
    sockaddr_in address = toSockaddr({INADDR_LOOPBACK, 0});
    int size = sizeof address;
    if (created == INVALID_SOCKET ||
        ::bind(created, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(created, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(created, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (created != INVALID_SOCKET) {
            ::closesocket(created);
        }
        WSACleanup();
        return;
    }
    handle_ = static_cast<SocketHandle>(created);
}

StopSignal::~StopSignal() {
    // A valid handle also means that the constructor's WSAStartup is still to be balanced.
    if (handle_ != invalidSocket) {
        ::closesocket(native(handle_));
        WSACleanup();
    }
}

void StopSignal::raise() {
    // The flag goes first: a waiter that the byte wakes must already find it set, as pause returns
    // the flag.
    raised_.store(true);
    if (handle_ != invalidSocket) {
        const char byte = 's';
        ::send(native(handle_), &byte, 1, 0);
    }
}

bool StopSignal::pause(int milliseconds) const {
    // Without a socket the result is always false, so the flag is asked instead.
    selectWith(invalidSocket, *this, milliseconds);
    return raised();
}

bool waitReadable(SocketHandle socket, const StopSignal& stop, int milliseconds) {
    return selectWith(socket, stop, milliseconds);
}

}  // namespace porvanta::platform
