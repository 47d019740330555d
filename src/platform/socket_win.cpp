// SPDX-License-Identifier: MIT
// Winsock 2.2. Every worker run starts and releases the library itself, so a
// worker that is abandoned mid-call keeps its own reference to it.
#include "platform/socket_faults.h"
#include "platform/socket_system.h"

namespace porvanta::platform {

namespace {

SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

int lastError() { return WSAGetLastError(); }

// Winsock takes buffer lengths as int; a probe never moves more than a byte.
int length(std::size_t size) { return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size); }

// Errors of one incoming connection, not of the listening socket: Windows
// names WSAECONNRESET for a connection its client reset before accept()
// took it, and Wine passes the Linux kernel's network errors of a queued
// connection on as their Winsock codes. The wait goes on for the next one.
// WSAEINTR is left out: under Winsock 2 it means that the call was
// cancelled on purpose, and WSAENETDOWN and WSAEOPNOTSUPP are documented as
// failures of the network subsystem and of the listening socket itself.
bool isTransientAcceptError(int error) {
    switch (error) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
        return true;
    default:
        return false;
    }
}

}  // namespace

int startSockets() {
    WSADATA data;
    // WSAStartup reports its failure as its result, not through WSAGetLastError.
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void releaseSockets() { WSACleanup(); }

int openSocket(SocketKind kind, SocketHandle& socket) {
    socket = invalidSocket;
    if (const int injected = injectedSocketCreationError()) {
        return injected;
    }
    const int type = kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    const SOCKET created = ::socket(AF_INET, type, 0);
    if (created == INVALID_SOCKET) {
        return lastError();
    }
    socket = static_cast<SocketHandle>(created);
    return 0;
}

void closeSocket(SocketHandle socket) {
    if (socket != invalidSocket) {
        ::closesocket(native(socket));
    }
}

int bindAny(SocketHandle socket, SocketKind /*kind*/, std::uint16_t port) {
    if (const int injected = injectedBindError()) {
        return injected;
    }
    // No SO_REUSEADDR here: on Windows it does not wait out TIME_WAIT, it
    // lets this socket take a port that another socket is using, and the
    // holder would go unreported. Without it a held port fails the bind with
    // WSAEADDRINUSE.
    const sockaddr_in address = toSockaddr({INADDR_ANY, port});
    if (::bind(native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return lastError();
    }
    return 0;
}

int listenMax(SocketHandle socket) {
    waitWhileListenHeld();
    if (const int injected = injectedListenError()) {
        return injected;
    }
    return ::listen(native(socket), SOMAXCONN) == 0 ? 0 : lastError();
}

int acceptOne(SocketHandle socket, SocketHandle& accepted) {
    accepted = invalidSocket;
    for (;;) {
        int error = takeInjectedAcceptError();
        if (error == 0) {
            const SOCKET peer = ::accept(native(socket), nullptr, nullptr);
            if (peer != INVALID_SOCKET) {
                accepted = static_cast<SocketHandle>(peer);
                return 0;
            }
            error = lastError();
        }
        if (!isTransientAcceptError(error)) {
            return error;
        }
    }
}

int connectTo(SocketHandle socket, const Ipv4Endpoint& target) {
    const sockaddr_in address = toSockaddr(target);
    if (::connect(native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        return lastError();
    }
    return 0;
}

// Windows already ends a pending receive on an unconnected datagram socket
// with WSAECONNRESET when the destination port is reported unreachable
// (SIO_UDP_CONNRESET is on by default); that is what the connector relies on.
int watchUnreachable(SocketHandle /*socket*/) { return 0; }

int setReceiveTimeout(SocketHandle socket, int milliseconds) {
    // Winsock takes the time-out as a DWORD of milliseconds, not a timeval.
    // A receive that runs out fails with WSAETIMEDOUT. Winsock calls a timed-
    // out socket's state indeterminate, which matters for a stream's lost
    // bytes; a datagram socket loses nothing and goes on working (the tests
    // run the connector's resends on it under Wine).
    const DWORD limit = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    if (setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                   sizeof limit) == SOCKET_ERROR) {
        return lastError();
    }
    return 0;
}

int sendTo(SocketHandle socket, const void* data, std::size_t size, const Ipv4Endpoint& target) {
    if (const int injected = takeInjectedSendError()) {
        return injected;
    }
    const sockaddr_in address = toSockaddr(target);
    if (::sendto(native(socket), static_cast<const char*>(data), length(size), 0,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        return lastError();
    }
    return 0;
}

// A datagram longer than the buffer fails here with WSAEMSGSIZE (its first
// bytes are in the buffer, but the receive counts as failed).
int receiveFrom(SocketHandle socket, void* data, std::size_t capacity, std::size_t& received,
                Ipv4Endpoint& sender) {
    received = 0;
    sockaddr_in address{};
    int addressLength = sizeof address;
    const int count = ::recvfrom(native(socket), static_cast<char*>(data), length(capacity), 0,
                                 reinterpret_cast<sockaddr*>(&address), &addressLength);
    if (count == SOCKET_ERROR) {
        return lastError();
    }
    received = static_cast<std::size_t>(count);
    sender.address = ntohl(address.sin_addr.s_addr);
    sender.port = ntohs(address.sin_port);
    return 0;
}

// Winsock has no per-call MSG_DONTWAIT, and switching the socket to non-
// blocking mode would outlast the call; a select() that does not wait says
// whether a receive would. A pending WSAECONNRESET makes the socket readable
// too, so the receive then takes that report off.
int receiveWaiting(SocketHandle socket, void* data, std::size_t capacity, std::size_t& received,
                   Ipv4Endpoint& sender) {
    received = 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(native(socket), &readable);
    timeval now{0, 0};
    const int ready = ::select(0, &readable, nullptr, nullptr, &now);
    if (ready == SOCKET_ERROR) {
        return lastError();
    }
    if (ready == 0) {
        return WSAEWOULDBLOCK;
    }
    return receiveFrom(socket, data, capacity, received, sender);
}

bool isNothingWaiting(int error) { return error == WSAEWOULDBLOCK; }

bool isAddressInUse(int error) { return error == WSAEADDRINUSE; }

}  // namespace porvanta::platform
