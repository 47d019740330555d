// SPDX-License-Identifier: MIT
// Berkeley sockets. There is no socket library to start or release here.
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef __linux__
#include <linux/errqueue.h>
#endif

#include "platform/net/fault_seam.h"
#include "platform/net/socket_system.h"
#include "platform/net/stop_signal.h"

namespace porvanta::platform {

namespace {

int fd(SocketHandle socket) { return static_cast<int>(socket); }

int lastError() { return errno; }

// The last network report taken off a socket's error queue on this
// thread, kept until attemptEnd reads it: a failed receive takes the queue
// off at once, and the worker asks what it said right afterwards.
thread_local NetworkReport lastReport;

// Takes every queued error report off the socket, keeping the last ICMP one
// in lastReport; errno stays as it was. The kernel queues one per ICMP
// message once IP_RECVERR is on; left there, they keep poll() reporting an
// error and, once the queue is full, later reports are dropped and the next
// blocking receive never wakes up.
void drainErrorQueue([[maybe_unused]] int socket) {
#if defined(MSG_ERRQUEUE) && defined(__linux__)
    const int kept = errno;
    for (int bounded = 0; bounded < 64; ++bounded) {
        char data[1];
        alignas(cmsghdr) char control[512];
        iovec vector{data, sizeof data};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            break;
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            // The report is followed by the address of whoever sent it
            // (SO_EE_OFFENDER).
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_RECVERR &&
                header->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
                sock_extended_err report{};
                std::memcpy(&report, CMSG_DATA(header), sizeof report);
                sockaddr_in sender{};
                std::memcpy(&sender, CMSG_DATA(header) + sizeof report, sizeof sender);
                if (report.ee_origin == SO_EE_ORIGIN_ICMP) {
                    lastReport = NetworkReport{};
                    lastReport.seen = true;
                    lastReport.type = report.ee_type;
                    lastReport.code = report.ee_code;
                    if (sender.sin_family == AF_INET) {
                        lastReport.sender = ntohl(sender.sin_addr.s_addr);
                    }
                }
            }
        }
    }
    errno = kept;
#endif
}

// The kind of an ICMP report (RFC 792's types and destination-unreachable
// codes), for an attempt that ended with one.
constexpr unsigned char destinationUnreachable = 3;

AttemptEnd reportedEnd(const NetworkReport& report) {
    constexpr unsigned char timeExceeded = 11;
    if (report.type == timeExceeded) {
        return AttemptEnd::TimeExceeded;
    }
    if (report.type != destinationUnreachable) {
        return AttemptEnd::OtherReport;  // a parameter problem, say
    }
    switch (report.code) {
    case 0:   // network unreachable
    case 6:   // network unknown
    case 11:  // network unreachable for the type of service
        return AttemptEnd::NetworkUnreachable;
    case 1:   // host unreachable
    case 7:   // host unknown
    case 8:   // source host isolated
    case 12:  // host unreachable for the type of service
        return AttemptEnd::HostUnreachable;
    case 2:
        return AttemptEnd::ProtocolUnreachable;
    case 3:
        return AttemptEnd::PortUnreachable;
    case 9:   // network administratively prohibited
    case 10:  // host administratively prohibited
    case 13:  // communication administratively prohibited
        return AttemptEnd::Prohibited;
    default:  // fragmentation needed, source route failed, precedence
        return AttemptEnd::OtherReport;
    }
}

int allowReuse(int socket) {
    const int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// A fresh socket with SO_REUSEADDR, bound and then put in the place of the
// one whose bind failed, so the caller's handle stays what it was.
int bindReusing(int socket, const sockaddr_in& address) {
    const int fresh = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fresh < 0) {
        return lastError();
    }
    int error = 0;
    if (allowReuse(fresh) != 0 ||
        ::bind(fresh, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::dup2(fresh, socket) < 0) {
        error = lastError();
    }
    ::close(fresh);
    return error;
}

// What accept(2) asks to treat like EAGAIN: a connection that failed
// while it waited in the queue, or a network problem on its way in. The
// listener's own socket is fine and the next connection may come.
bool isTransientAcceptError(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
#ifdef ENONET
    case ENONET:
#endif
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

}  // namespace

int startSockets() { return 0; }
void releaseSockets() {}

namespace {

int openWithType(int type, SocketHandle& socket) {
    socket = invalidSocket;
    if (const int injected = seam::socketCreationError()) {
        return injected;
    }
    const int created = ::socket(AF_INET, type, 0);
    if (created < 0) {
        return lastError();
    }
    socket = created;
    return 0;
}

}  // namespace

int openSocket(SocketKind kind, SocketHandle& socket) {
    return openWithType(kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM, socket);
}

// Non-blocking from its creation: no fcntl() is needed, which the system-call
// filter of a confined probe does not allow.
int openConnecting(SocketHandle& socket, bool lasting) {
    if (const int error = openWithType(SOCK_STREAM | SOCK_NONBLOCK, socket)) {
        return error;
    }
#ifdef TCP_SYNCNT
    if (!lasting) {
        // One retransmission, a second after the first SYN.
        const int retries = 1;
        setsockopt(fd(socket), IPPROTO_TCP, TCP_SYNCNT, &retries, sizeof retries);
    }
#else
    static_cast<void>(lasting);
#endif
    return 0;
}

int pendingConnectError() { return EINPROGRESS; }

bool isConnectPending(int error) { return error == EINPROGRESS || error == EALREADY; }

int pollConnects(const SocketHandle* sockets, std::size_t count, int milliseconds, bool* ended,
                 SocketHandle wake) {
    // A probe keeps only a few attempts in flight.
    constexpr std::size_t most = 16;
    pollfd waiting[most + 1];
    const std::size_t polled = count < most ? count : most;
    for (std::size_t index = 0; index < count; ++index) {
        ended[index] = false;
    }
    for (std::size_t index = 0; index < polled; ++index) {
        waiting[index] = {fd(sockets[index]), POLLOUT, 0};
    }
    const nfds_t watched = wake != invalidSocket ? polled + 1 : polled;
    waiting[polled] = {fd(wake), POLLIN, 0};
    const int ready = ::poll(waiting, watched, milliseconds);
    if (ready < 0) {
        return lastError();
    }
    for (std::size_t index = 0; index < polled; ++index) {
        // Writable once connected; an error or a hang-up once it failed.
        ended[index] = (waiting[index].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    }
    return 0;
}

int connectOutcome(SocketHandle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return lastError();
    }
    return error;
}

int timedOutError() { return ETIMEDOUT; }

void closeSocket(SocketHandle socket) {
    if (socket != invalidSocket) {
        ::close(fd(socket));
    }
}

void abortSocket(SocketHandle socket) {
    // A linger time of zero makes close() send a reset and drop the socket.
    const linger abort{1, 0};
    setsockopt(fd(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    closeSocket(socket);
}

int bindAny(SocketHandle socket, SocketKind kind, std::uint16_t port) {
    if (const int injected = seam::bindError()) {
        return injected;
    }
    // First without any reuse option, so that every socket that holds the
    // port (listening, or only bound, with or without SO_REUSEADDR) fails
    // the bind.
    const sockaddr_in address = toSockaddr({INADDR_ANY, port});
    if (::bind(fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        if (kind == SocketKind::Stream) {
            // Only now: the connections accepted here inherit it, and Linux
            // lets a later bind step over a closing connection only when
            // its socket had SO_REUSEADDR too.
            allowReuse(fd(socket));
        }
        return 0;
    }
    const int error = lastError();
    // A port whose last connection this side closed stays unbindable in
    // TIME_WAIT, or in FIN-WAIT-2 while the client keeps its end open, and a
    // second remote run would report a port in use that nobody holds. So
    // SO_REUSEADDR may step over such connections, but only when the kernel
    // lists nothing else on the port (none with an owner, of either family),
    // and never for datagram sockets, where two that set it share a port and
    // hide a real holder. Where the kernel cannot list sockets that are only
    // bound (before Linux 6.8, or from /proc/net/tcp), such a holder bound
    // with SO_REUSEADDR goes unseen beside the closing connections.
    if (kind != SocketKind::Stream || error != EADDRINUSE || !onlyClosingOn(port)) {
        return error;
    }
    return bindReusing(fd(socket), address);
}

int listenMax(SocketHandle socket) {
    if (const int injected = seam::listenError()) {
        return injected;
    }
    return ::listen(fd(socket), SOMAXCONN) == 0 ? 0 : lastError();
}

int acceptOne(SocketHandle socket, SocketHandle& accepted, const StopSignal& stop) {
    accepted = invalidSocket;
    for (;;) {
        int error = seam::acceptError();
        if (error == 0 && !waitReadable(socket, stop, -1)) {
            return EINTR;  // stopped
        }
        if (error == 0) {
            const int peer = ::accept(fd(socket), nullptr, nullptr);
            if (peer >= 0) {
                accepted = peer;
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
    seam::beforeConnect(socket);
    const sockaddr_in address = toSockaddr(target);
    if (::connect(fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return lastError();
    }
    return 0;
}

namespace {

int endpointOf(int (*ask)(int, sockaddr*, socklen_t*), SocketHandle socket,
               Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (ask(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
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

int watchUnreachable([[maybe_unused]] SocketHandle socket) {
#ifdef IP_RECVERR
    // Linux keeps ICMP reports away from unconnected datagram sockets unless
    // asked; with this a closed target port ends the pending receive.
    const int on = 1;
    if (setsockopt(fd(socket), IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
        return lastError();
    }
#endif
    return 0;
}

int watchDestination(SocketHandle socket) {
    const int on = 1;
    if (setsockopt(fd(socket), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        return lastError();
    }
    return 0;
}

int setReceiveTimeout(SocketHandle socket, int milliseconds) {
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    if (setsockopt(fd(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        return lastError();
    }
    return 0;
}

// Room for the one control message either direction carries.
union PacketInfoControl {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
};

namespace {

// One datagram's message: its remote address, its one buffer, and room for
// the control message.
msghdr messageFor(sockaddr_in& address, iovec& vector, PacketInfoControl& control) {
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    return message;
}

// One datagram to target; from, when not 0, is the local address it leaves
// from.
int sendMessage(SocketHandle socket, const void* data, std::size_t size,
                const Ipv4Endpoint& target, std::uint32_t from) {
    if (const int injected = seam::sendError()) {
        return injected;
    }
    sockaddr_in address = toSockaddr(target);
    iovec vector{const_cast<void*>(data), size};
    PacketInfoControl control{};
    msghdr message = messageFor(address, vector, control);
    if (from == 0) {
        message.msg_control = nullptr;
        message.msg_controllen = 0;
    } else {
        // The source address only; the routes still choose the interface.
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(from);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    if (::sendmsg(fd(socket), &message, 0) < 0) {
        return lastError();
    }
    return 0;
}

}  // namespace

int sendTo(SocketHandle socket, const void* data, std::size_t size, const Ipv4Endpoint& target) {
    return sendMessage(socket, data, size, target, 0);
}

int sendAnswer(SocketHandle socket, const void* data, std::size_t size, const DatagramEnds& ends) {
    return sendMessage(socket, data, size, ends.remote, ends.localAddress);
}

int sendToPeer(SocketHandle socket, const void* data, std::size_t size) {
    if (const int injected = seam::sendError()) {
        return injected;
    }
    if (::send(fd(socket), data, size, 0) < 0) {
        return lastError();
    }
    return 0;
}

namespace {

int receiveWith(int flags, SocketHandle socket, void* data, std::size_t capacity,
                std::size_t& received, DatagramEnds& ends) {
    received = 0;
    ends = DatagramEnds{};
    sockaddr_in address{};
    iovec vector{data, capacity};
    PacketInfoControl control{};
    msghdr message = messageFor(address, vector, control);
    ssize_t count = -1;
    do {
        count = ::recvmsg(fd(socket), &message, flags);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        const int error = lastError();
        drainErrorQueue(fd(socket));
        return error;
    }
    received = static_cast<std::size_t>(count);
    ends.remote = fromSockaddr(address);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO &&
            header->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            // The local address as the system would answer from it: the
            // address the datagram was sent to, or for a broadcast the
            // receiving interface's own.
            ends.localAddress = ntohl(info.ipi_spec_dst.s_addr);
        }
    }
    return 0;
}

}  // namespace

int receiveFrom(SocketHandle socket, void* data, std::size_t capacity, std::size_t& received,
                DatagramEnds& ends) {
    return receiveWith(0, socket, data, capacity, received, ends);
}

int receiveWaiting(SocketHandle socket, void* data, std::size_t capacity, std::size_t& received,
                   DatagramEnds& ends) {
    return receiveWith(MSG_DONTWAIT, socket, data, capacity, received, ends);
}

bool isNothingWaiting(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool isAddressInUse(int error) { return error == EADDRINUSE; }

AttemptEnd attemptEnd(SocketHandle socket, int error, NetworkReport* report) {
    drainErrorQueue(fd(socket));
    NetworkReport seen = std::exchange(lastReport, NetworkReport{});
    if (error == 0) {
        return AttemptEnd::Reached;
    }
    if (error == EPERM || error == EACCES) {
        return AttemptEnd::RefusedHere;
    }
    if (error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK) {
        return AttemptEnd::NoAnswer;
    }
    if (!seen.seen) {
        // A reset, or an error the system gave without a report to read.
        switch (error) {
        case ECONNREFUSED:
            return AttemptEnd::Refused;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return AttemptEnd::HostUnreachable;
        case ENETUNREACH:
            return AttemptEnd::NetworkUnreachable;
        default:
            return AttemptEnd::Other;
        }
    }
    // A report sent from the attempt's own address was made on this
    // computer. Destination unreachable is then its own firewall rejecting
    // the packet on its way out, or, for host unreachable, a neighbour
    // that never answered ARP; other kinds (time exceeded in a loop through
    // this computer) are what they say.
    Ipv4Endpoint local;
    seen.fromHere = localEndpoint(socket, local) == 0 && local.address == seen.sender;
    if (report != nullptr) {
        *report = seen;
    }
    const AttemptEnd kind = reportedEnd(seen);
    if (seen.fromHere && seen.type == destinationUnreachable && kind != AttemptEnd::HostUnreachable) {
        return AttemptEnd::RefusedHere;
    }
    return kind;
}

ErrorHint errorHint(int error) {
    switch (error) {
    case EACCES:
        // Only a bind fails with it here (a refused send is an attempt's
        // end): the port is below the first unprivileged one.
        return ErrorHint::PrivilegedPort;
    case EMFILE:
    case ENFILE:
        return ErrorHint::TooManyFiles;
    case EPERM:
        return ErrorHint::LocalFirewall;
    case EADDRNOTAVAIL:
        return ErrorHint::AddressUnavailable;
    default:
        return ErrorHint::None;
    }
}

}  // namespace porvanta::platform
