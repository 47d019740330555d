// SPDX-License-Identifier: MIT
// Winsock 2.2. Every worker run starts and releases the library itself, so a
// worker that is abandoned mid-call keeps its own reference to it.
#include "platform/net/fault_seam.h"
#include "platform/net/socket_system.h"
#include "platform/net/stop_signal.h"

#include <mswsock.h>

#include <cstring>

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
    if (const int injected = seam::socketCreationError()) {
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

// Windows 10 (1709) and later know it; MinGW's headers do not yet.
#ifndef TCP_MAXSYNRETRANSMISSIONS
#define TCP_MAXSYNRETRANSMISSIONS 16
#endif

int openConnecting(SocketHandle& socket, bool lasting) {
    if (const int error = openSocket(SocketKind::Stream, socket)) {
        return error;
    }
    if (!lasting) {
        // Older systems (and Wine) refuse the option: they keep their own
        // count, which their longer first time-out keeps low.
        const DWORD retries = 1;
        setsockopt(native(socket), IPPROTO_TCP, TCP_MAXSYNRETRANSMISSIONS,
                   reinterpret_cast<const char*>(&retries), sizeof retries);
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(native(socket), FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        const int error = lastError();
        closeSocket(socket);
        socket = invalidSocket;
        return error;
    }
    return 0;
}

int pendingConnectError() { return WSAEWOULDBLOCK; }

bool isConnectPending(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEALREADY;
}

// select() takes at most FD_SETSIZE (64) sockets; a probe keeps a few in
// flight. A connect that failed shows in the exception set, not as
// writable.
int pollConnects(const SocketHandle* sockets, std::size_t count, int milliseconds, bool* ended,
                 SocketHandle wake) {
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (wake != invalidSocket) {
        FD_SET(native(wake), &readable);
    }
    for (std::size_t index = 0; index < count; ++index) {
        ended[index] = false;
        if (index < FD_SETSIZE) {
            FD_SET(native(sockets[index]), &writable);
            FD_SET(native(sockets[index]), &failed);
        }
    }
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    if (count == 0 && wake == invalidSocket) {
        Sleep(static_cast<DWORD>(milliseconds));  // select refuses empty sets
        return 0;
    }
    if (::select(0, &readable, &writable, &failed, &wait) == SOCKET_ERROR) {
        return lastError();
    }
    for (std::size_t index = 0; index < count && index < FD_SETSIZE; ++index) {
        ended[index] = FD_ISSET(native(sockets[index]), &writable) != 0 ||
                       FD_ISSET(native(sockets[index]), &failed) != 0;
    }
    return 0;
}

int connectOutcome(SocketHandle socket) {
    int error = 0;
    int size = sizeof error;
    if (getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) ==
        SOCKET_ERROR) {
        return lastError();
    }
    return error;
}

int timedOutError() { return WSAETIMEDOUT; }

void closeSocket(SocketHandle socket) {
    if (socket != invalidSocket) {
        ::closesocket(native(socket));
    }
}

void abortSocket(SocketHandle socket) {
    // A linger time of zero makes closesocket() send a reset.
    const linger abort{1, 0};
    setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
               sizeof abort);
    closeSocket(socket);
}

int bindAny(SocketHandle socket, SocketKind /*kind*/, std::uint16_t port) {
    if (const int injected = seam::bindError()) {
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
    if (const int injected = seam::listenError()) {
        return injected;
    }
    return ::listen(native(socket), SOMAXCONN) == 0 ? 0 : lastError();
}

int acceptOne(SocketHandle socket, SocketHandle& accepted, const StopSignal& stop) {
    accepted = invalidSocket;
    for (;;) {
        int error = seam::acceptError();
        if (error == 0 && !waitReadable(socket, stop, -1)) {
            return WSAEINTR;  // stopped
        }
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

namespace {

int endpointOf(int(WSAAPI* ask)(SOCKET, sockaddr*, int*), SocketHandle socket,
               Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    int addressLength = sizeof address;
    if (ask(native(socket), reinterpret_cast<sockaddr*>(&address), &addressLength) ==
        SOCKET_ERROR) {
        return lastError();
    }
    endpoint = fromSockaddr(address);
    return 0;
}

}  // namespace

int localEndpoint(SocketHandle socket, Ipv4Endpoint& local) {
    return endpointOf(::getsockname, socket, local);
}

int peerEndpoint(SocketHandle socket, Ipv4Endpoint& peer) {
    return endpointOf(::getpeername, socket, peer);
}

// Windows already ends a pending receive on an unconnected datagram socket
// with WSAECONNRESET when the destination port is reported unreachable
// (SIO_UDP_CONNRESET is on by default); that is what the connector relies on.
int watchUnreachable(SocketHandle /*socket*/) { return 0; }

int watchDestination(SocketHandle socket) {
    const DWORD on = 1;
    if (setsockopt(native(socket), IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on),
                   sizeof on) == SOCKET_ERROR) {
        return lastError();
    }
    return 0;
}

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

namespace {

// Room for the one control message either direction carries.
union PacketInfoControl {
    WSACMSGHDR header;
    char bytes[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
};

// One datagram's message: its remote address, its one buffer, and room for
// the control message.
WSAMSG messageFor(sockaddr_in& address, WSABUF& buffer, PacketInfoControl& control) {
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&address);
    message.namelen = sizeof address;
    message.lpBuffers = &buffer;
    message.dwBufferCount = 1;
    message.Control.buf = control.bytes;
    message.Control.len = sizeof control.bytes;
    return message;
}

// WSARecvMsg is no export of ws2_32: the socket's provider hands it out.
LPFN_WSARECVMSG receiveMessageFunction(SOCKET socket) {
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG function = nullptr;
    DWORD size = 0;
    if (WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
                 sizeof function, &size, nullptr, nullptr) == SOCKET_ERROR) {
        return nullptr;
    }
    return function;
}

}  // namespace

int sendTo(SocketHandle socket, const void* data, std::size_t size, const Ipv4Endpoint& target) {
    if (const int injected = seam::sendError()) {
        return injected;
    }
    const sockaddr_in address = toSockaddr(target);
    if (::sendto(native(socket), static_cast<const char*>(data), length(size), 0,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        return lastError();
    }
    return 0;
}

// The source address goes in an IN_PKTINFO control message; the routes
// still choose the interface. Wine hands no control data on to the system,
// so there the answer leaves from whichever address the routes pick.
int sendAnswer(SocketHandle socket, const void* data, std::size_t size, const DatagramEnds& ends) {
    if (ends.localAddress == 0) {
        return sendTo(socket, data, size, ends.remote);
    }
    if (const int injected = seam::sendError()) {
        return injected;
    }
    sockaddr_in address = toSockaddr(ends.remote);
    WSABUF buffer{static_cast<ULONG>(length(size)), static_cast<char*>(const_cast<void*>(data))};
    PacketInfoControl control{};
    WSAMSG message = messageFor(address, buffer, control);
    IN_PKTINFO info{};
    info.ipi_addr.s_addr = htonl(ends.localAddress);
    WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = WSA_CMSG_LEN(sizeof info);
    std::memcpy(WSA_CMSG_DATA(header), &info, sizeof info);
    DWORD sent = 0;
    if (WSASendMsg(native(socket), &message, 0, &sent, nullptr, nullptr) == SOCKET_ERROR) {
        return lastError();
    }
    return 0;
}

int sendToPeer(SocketHandle socket, const void* data, std::size_t size) {
    if (const int injected = seam::sendError()) {
        return injected;
    }
    if (::send(native(socket), static_cast<const char*>(data), length(size), 0) == SOCKET_ERROR) {
        return lastError();
    }
    return 0;
}

// A datagram longer than the buffer is cut to it, as the contract in
// socket.h says and as Berkeley sockets do: Winsock reports it with MSG_TRUNC,
// or fails the call with WSAEMSGSIZE with the first bytes and the sender
// already filled in. Either way it is a received datagram, not a failure.
int receiveFrom(SocketHandle socket, void* data, std::size_t capacity, std::size_t& received,
                DatagramEnds& ends) {
    received = 0;
    ends = DatagramEnds{};
    const LPFN_WSARECVMSG receiveMessage = receiveMessageFunction(native(socket));
    if (receiveMessage == nullptr) {
        return lastError();
    }
    sockaddr_in address{};
    WSABUF buffer{static_cast<ULONG>(length(capacity)), static_cast<char*>(data)};
    PacketInfoControl control{};
    WSAMSG message = messageFor(address, buffer, control);
    DWORD count = 0;
    if (receiveMessage(native(socket), &message, &count, nullptr, nullptr) == SOCKET_ERROR) {
        const int error = lastError();
        if (error != WSAEMSGSIZE) {
            return error;
        }
        count = buffer.len;
    }
    received = count < buffer.len ? count : buffer.len;
    ends.remote = fromSockaddr(address);
    for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message); header != nullptr;
         header = WSA_CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO &&
            header->cmsg_len >= WSA_CMSG_LEN(sizeof(IN_PKTINFO))) {
            IN_PKTINFO info{};
            std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
            ends.localAddress = ntohl(info.ipi_addr.s_addr);
        }
    }
    return 0;
}

// Winsock has no per-call MSG_DONTWAIT, and switching the socket to non-
// blocking mode would outlast the call; a select() that does not wait says
// whether a receive would. A pending WSAECONNRESET makes the socket readable
// too, so the receive then takes that report off.
int receiveWaiting(SocketHandle socket, void* data, std::size_t capacity, std::size_t& received,
                   DatagramEnds& ends) {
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
    return receiveFrom(socket, data, capacity, received, ends);
}

bool isNothingWaiting(int error) { return error == WSAEWOULDBLOCK; }

bool isAddressInUse(int error) { return error == WSAEADDRINUSE; }

// Winsock keeps no ICMP report to read: its errors alone tell the kinds
// apart. A report that a firewall prohibits the destination comes as
// WSAEHOSTUNREACH (host or communication prohibited, as a host that never
// answered ARP) or WSAENETUNREACH (network prohibited), so those two leave
// room for a firewall's reject.
AttemptEnd attemptEnd(SocketHandle /*socket*/, int error, NetworkReport* /*report*/) {
    switch (error) {
    case 0:
        return AttemptEnd::Reached;
    case WSAECONNREFUSED:
    case WSAECONNRESET:  // a datagram's port reported unreachable
        return AttemptEnd::Refused;
    case WSAETIMEDOUT:
    case WSAEWOULDBLOCK:
        return AttemptEnd::NoAnswer;
    case WSAEHOSTUNREACH:
        return AttemptEnd::HostUnreachableOrProhibited;
    case WSAEHOSTDOWN:
        return AttemptEnd::HostUnreachable;
    case WSAENETUNREACH:
        return AttemptEnd::NetworkUnreachableOrProhibited;
    case WSAENETDOWN:
        return AttemptEnd::NetworkUnreachable;
    case WSAEACCES:
        return AttemptEnd::RefusedHere;
    default:
        return AttemptEnd::Other;
    }
}

ErrorHint errorHint(int error) {
    switch (error) {
    case WSAEACCES:
        // A bind: the port lies in a range Windows keeps for itself (Hyper-V,
        // WinNAT), or another program holds it exclusively.
        return ErrorHint::ReservedPort;
    case WSAEMFILE:
    case WSAENOBUFS:
        return ErrorHint::TooManyFiles;
    case WSAEADDRNOTAVAIL:
        return ErrorHint::AddressUnavailable;
    default:
        return ErrorHint::None;
    }
}

}  // namespace porvanta::platform
