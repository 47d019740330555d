// SPDX-License-Identifier: MIT
// The kernel's TCP and UDP sockets through NETLINK_SOCK_DIAG, for the
// caller's network namespace. Unlike /proc/net/tcp this lists, since Linux 6.8,
// sockets that are only bound (the pseudo-state TCP_BOUND_INACTIVE); older
// kernels ignore that state in the request and answer the rest.
#include "platform/net/tcp_tally.h"

#include "platform/net/fault_seam.h"

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#endif

namespace porvanta::platform {

#ifdef __linux__

namespace {

// The kernel's own numbering (include/net/tcp_states.h); the C library's
// headers do not name it.
constexpr unsigned boundInactive = 13;
// Every state from TCP_ESTABLISHED (1) to TCP_BOUND_INACTIVE: LISTEN,
// connections in every stage, TIME_WAIT, and sockets that are only bound.
constexpr std::uint32_t everyState = ((1u << (boundInactive + 1)) - 1) & ~1u;

// Bounds on one dump, so that a kernel that never says it is done cannot
// keep the worker here: each receive waits at most two seconds, and no port
// has this many sockets.
constexpr int receiveLimit = 4096;

// The v6-only flag that follows an IPv6 socket's message as an attribute.
// The kernel sends it for listening and bound-only sockets, the only ones
// that can sit on the unspecified address; a connection's own address says
// enough.
bool v6OnlyAttribute(const nlmsghdr* reply) {
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
    auto left = static_cast<int>(reply->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
    for (auto* attribute = reinterpret_cast<const rtattr*>(socket + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY &&
            RTA_PAYLOAD(attribute) >= sizeof(std::uint8_t)) {
            return *static_cast<const std::uint8_t*>(RTA_DATA(attribute)) != 0;
        }
    }
    return false;
}

// One dump of the family's sockets of the protocol whose local port is
// `port`. The kernel filters by id.idiag_sport for connections and
// listeners, but not for bound-only TCP sockets, so every reply is checked
// here again.
bool dump(int netlink, unsigned char family, unsigned char protocol, std::uint16_t port,
          SocketVisit visit, void* context) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = family;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = protocol;
    message.request.idiag_states = everyState;
    message.request.id.idiag_sport = htons(port);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return false;
    }
    alignas(nlmsghdr) char buffer[16384];
    for (int received = 0; received < receiveLimit; ++received) {
        const ssize_t length = ::recv(netlink, buffer, sizeof buffer, 0);
        if (length <= 0) {
            return false;
        }
        auto left = static_cast<unsigned>(length);
        for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(reply, left);
             reply = NLMSG_NEXT(reply, left)) {
            if (reply->nlmsg_seq != family) {
                continue;
            }
            if ((reply->nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
                return false;  // the table changed under the dump: not a whole answer
            }
            if (reply->nlmsg_type == NLMSG_DONE) {
                // A dump that failed part-way says so here.
                int status = 0;
                if (reply->nlmsg_len >= NLMSG_LENGTH(sizeof status)) {
                    std::memcpy(&status, NLMSG_DATA(reply), sizeof status);
                }
                return status == 0;
            }
            if (reply->nlmsg_type == NLMSG_ERROR ||
                reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                return false;
            }
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
            if (ntohs(socket->id.idiag_sport) != port) {
                continue;
            }
            ListedSocket seen;
            seen.state = socket->idiag_state;
            seen.inode = socket->idiag_inode;
            seen.ipv6 = family == AF_INET6;
            seen.v6only = seen.ipv6 && v6OnlyAttribute(reply);
            std::memcpy(seen.local, socket->id.idiag_src, sizeof seen.local);
            std::memcpy(seen.remote, socket->id.idiag_dst, sizeof seen.remote);
            seen.remotePort = ntohs(socket->id.idiag_dport);
            visit(seen, context);
        }
    }
    return false;
}

}  // namespace

bool listBySocketDiagnostics(int protocol, std::uint16_t port, SocketVisit visit, void* context) {
    if (seam::socketDiagnosticsError() != 0) {
        return false;
    }
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0) {
        return false;
    }
    timeval limit{2, 0};
    setsockopt(netlink, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto kind = static_cast<unsigned char>(protocol);
    const bool answered = dump(netlink, AF_INET, kind, port, visit, context) &&
                          dump(netlink, AF_INET6, kind, port, visit, context);
    ::close(netlink);
    return answered;
}

#else

bool listBySocketDiagnostics(int /*protocol*/, std::uint16_t /*port*/, SocketVisit /*visit*/,
                             void* /*context*/) {
    return false;
}

#endif

}  // namespace porvanta::platform
