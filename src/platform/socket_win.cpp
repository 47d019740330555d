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
    return ::listen(native(socket), SOMAXCONN) == 0 ? 0 : lastError();
}

int acceptOne(SocketHandle socket, SocketHandle& accepted) {
    accepted = invalidSocket;
    if (const int injected = takeInjectedAcceptError()) {
        return injected;
    }
    const SOCKET peer = ::accept(native(socket), nullptr, nullptr);
    if (peer == INVALID_SOCKET) {
        return lastError();
    }
    accepted = static_cast<SocketHandle>(peer);
    return 0;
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

bool isAddressInUse(int error) { return error == WSAEADDRINUSE; }

}  // namespace porvanta::platform
