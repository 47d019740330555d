// SPDX-License-Identifier: MIT
// Who holds a port, for the remote side's "port in use": the kernel's
// socket tables say which socket and in what use, and /proc says which
// process has it open. Linux only; elsewhere nothing is found.
#include "platform/net/socket_system.h"
#include "platform/net/tcp_tally.h"

#ifdef __linux__
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace porvanta::platform {

#ifdef __linux__

namespace {

// The kernel's numbering (include/net/tcp_states.h). A socket that is only
// bound reads as closed: a UDP one always, and a TCP one as the socket
// diagnostics report it (asked for with the pseudo-state below).
constexpr unsigned established = 1;
constexpr unsigned finWait1 = 4;
constexpr unsigned finWait2 = 5;
constexpr unsigned timeWait = 6;
constexpr unsigned closed = 7;
constexpr unsigned closeWait = 8;
constexpr unsigned lastAck = 9;
constexpr unsigned listening = 10;
constexpr unsigned closingBoth = 11;
constexpr unsigned boundInactive = 13;

// The name ss gives a closing state; empty for any other.
const char* closingName(unsigned state) {
    switch (state) {
    case finWait1:
        return "FIN-WAIT-1";
    case finWait2:
        return "FIN-WAIT-2";
    case timeWait:
        return "TIME-WAIT";
    case closeWait:
        return "CLOSE-WAIT";
    case lastAck:
        return "LAST-ACK";
    case closingBoth:
        return "CLOSING";
    default:
        return "";
    }
}

bool onlyBound(unsigned state) { return state == closed || state == boundInactive; }

struct Search {
    bool datagram = false;
    bool found = false;
    int rank = 0;  // of the socket kept: the better, the more it explains
    ListedSocket best;
    int seen = 0;
};

// A listener explains a held port best, then a socket that is only bound,
// then a connection; one that no process owns (closing) least.
int rankOf(const ListedSocket& socket, bool datagram) {
    int rank = socket.inode != 0 ? 10 : 0;
    if (datagram ? socket.state == closed : socket.state == listening) {
        rank += 3;
    } else if (!datagram && onlyBound(socket.state)) {
        rank += 2;
    } else {
        rank += 1;
    }
    return rank;
}

void consider(const ListedSocket& socket, void* context) {
    auto& search = *static_cast<Search*>(context);
    // An IPv6 socket that an IPv4 wildcard bind cannot clash with.
    if (socket.ipv6 && ipv6ApartFromIpv4(socket.local, socket.v6only)) {
        return;
    }
    ++search.seen;
    const int rank = rankOf(socket, search.datagram);
    if (!search.found || rank > search.rank) {
        search.found = true;
        search.rank = rank;
        search.best = socket;
    }
}

void addressText(const unsigned char* address, bool ipv6, char* text, std::size_t size) {
    if (ipv6) {
        // A v4-mapped address reads best as the IPv4 address it stands for.
        static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(address, mapped, sizeof mapped) == 0) {
            inet_ntop(AF_INET, address + 12, text, static_cast<socklen_t>(size));
            return;
        }
        inet_ntop(AF_INET6, address, text, static_cast<socklen_t>(size));
        return;
    }
    inet_ntop(AF_INET, address, text, static_cast<socklen_t>(size));
}

bool isDecimal(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

// Whether the process has the socket of that inode among its descriptors.
// A process of another user keeps its fd folder shut to us: not found.
bool holds(const char* pid, const char* wanted) {
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/fd", pid);
    DIR* descriptors = opendir(path);
    if (descriptors == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(descriptors)) {
        char link[600];
        char target[64];
        std::snprintf(link, sizeof link, "/proc/%s/fd/%s", pid, entry->d_name);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            if (std::strcmp(target, wanted) == 0) {
                found = true;
                break;
            }
        }
    }
    closedir(descriptors);
    return found;
}

// The process that has the socket open, with its name; false when none
// that this user may look into has.
bool ownerOf(unsigned long long inode, PortHolder& holder) {
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "socket:[%llu]", inode);
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(processes)) {
        if (!isDecimal(entry->d_name) || !holds(entry->d_name, wanted)) {
            continue;
        }
        holder.pid = std::strtol(entry->d_name, nullptr, 10);
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/comm", entry->d_name);
        if (std::FILE* comm = std::fopen(path, "r")) {
            if (std::fgets(holder.name, sizeof holder.name, comm) != nullptr) {
                holder.name[std::strcspn(holder.name, "\n")] = '\0';
            }
            std::fclose(comm);
        }
        found = true;
        break;
    }
    closedir(processes);
    return found;
}

}  // namespace

bool findPortHolder(SocketKind kind, std::uint16_t port, PortHolder& holder) {
    holder = PortHolder{};
    Search search;
    search.datagram = kind == SocketKind::Datagram;
    const int protocol = search.datagram ? IPPROTO_UDP : IPPROTO_TCP;
    if (!listBySocketDiagnostics(protocol, port, consider, &search)) {
        search = Search{};
        search.datagram = kind == SocketKind::Datagram;
        listByProcTable(protocol, port, consider, &search);
    }
    if (!search.found) {
        return false;
    }
    const ListedSocket& socket = search.best;
    if (search.datagram) {
        holder.use = socket.state == established ? PortHolder::Use::Connected : PortHolder::Use::Bound;
    } else if (socket.state == listening) {
        holder.use = PortHolder::Use::Listening;
    } else if (onlyBound(socket.state)) {
        holder.use = PortHolder::Use::Bound;
    } else if (socket.inode == 0 && closingName(socket.state)[0] != '\0') {
        // No process has it: not one this user cannot see, but a connection
        // that the kernel still keeps while it closes.
        holder.use = PortHolder::Use::Closing;
        holder.closingState = closingName(socket.state);
        holder.minuteAtMost = socket.state == timeWait || socket.state == finWait2;
    } else {
        holder.use = PortHolder::Use::Connected;
    }
    addressText(socket.local, socket.ipv6, holder.address, sizeof holder.address);
    if (holder.use == PortHolder::Use::Connected || holder.use == PortHolder::Use::Closing) {
        char remote[48] = {};
        addressText(socket.remote, socket.ipv6, remote, sizeof remote);
        std::snprintf(holder.peer, sizeof holder.peer, "%s:%u", remote,
                      static_cast<unsigned>(socket.remotePort));
    }
    holder.others = search.seen - 1;
    if (socket.inode != 0) {
        ownerOf(socket.inode, holder);
    }
    return true;
}

#else

bool findPortHolder(SocketKind /*kind*/, std::uint16_t /*port*/, PortHolder& holder) {
    holder = PortHolder{};
    return false;
}

#endif

}  // namespace porvanta::platform
