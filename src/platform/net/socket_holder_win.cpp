// SPDX-License-Identifier: MIT
// Who holds a port, for the remote side's "port in use": the system's TCP
// and UDP tables with the owning process of each socket, and that
// process's image name where this user may read it.
#include "platform/net/socket_system.h"

// After winsock2.h (socket_system.h), which iphlpapi.h needs first.
#include <iphlpapi.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace porvanta::platform {

namespace {

// The table into an allocation of its own size; nullptr when unreadable.
// The table may grow between the two calls, so the size is asked again.
template <typename Read>
void* readTable(Read read) {
    DWORD size = 0;
    void* table = nullptr;
    for (int tries = 0; tries < 4; ++tries) {
        const DWORD status = read(table, &size);
        if (status == NO_ERROR) {
            return table;
        }
        std::free(table);
        table = nullptr;
        if (status != ERROR_INSUFFICIENT_BUFFER || size == 0) {
            return nullptr;
        }
        table = std::malloc(size);
        if (table == nullptr) {
            return nullptr;
        }
    }
    std::free(table);
    return nullptr;
}

void ipv4Text(DWORD address, char* text, std::size_t size) {
    in_addr value{};
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, size);
}

void ipv6Text(const UCHAR* address, char* text, std::size_t size) {
    in6_addr value{};
    std::memcpy(&value, address, sizeof value);
    inet_ntop(AF_INET6, &value, text, size);
}

// The image's file name, without its folder.
void imageName(DWORD pid, char* name, std::size_t size) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return;
    }
    char path[MAX_PATH] = {};
    DWORD length = sizeof path;
    if (QueryFullProcessImageNameA(process, 0, path, &length) != 0) {
        const char* last = std::strrchr(path, '\\');
        std::snprintf(name, size, "%s", last != nullptr ? last + 1 : path);
    }
    CloseHandle(process);
}

struct Found {
    bool any = false;
    int rank = 0;
    int count = 0;
};

// Keeps the socket when it explains the port better than the one kept:
// listening first, then bound, then connected.
bool better(Found& found, int rank) {
    ++found.count;
    if (found.any && rank <= found.rank) {
        return false;
    }
    found.any = true;
    found.rank = rank;
    return true;
}

void keep(PortHolder& holder, PortHolder::Use use, DWORD pid) {
    holder.use = use;
    holder.pid = static_cast<long>(pid);
}

// Hands every row of the table on the port to `take`, and frees the table.
template <typename Table, typename Take>
void rowsOnPort(void* read, std::uint16_t port, Take take) {
    auto* table = static_cast<Table*>(read);
    if (table == nullptr) {
        return;
    }
    for (DWORD index = 0; index < table->dwNumEntries; ++index) {
        if (table->table[index].dwLocalPort == static_cast<DWORD>(htons(port))) {
            take(table->table[index]);
        }
    }
    std::free(table);
}

void tcpHolders(std::uint16_t port, PortHolder& holder, Found& found) {
    rowsOnPort<MIB_TCPTABLE_OWNER_PID>(readTable([](void* table, DWORD* size) {
        return GetExtendedTcpTable(table, size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    }), port, [&](const MIB_TCPROW_OWNER_PID& row) {
        const bool listens = row.dwState == MIB_TCP_STATE_LISTEN;
        if (!better(found, listens ? 3 : 1)) return;
        keep(holder, listens ? PortHolder::Use::Listening : PortHolder::Use::Connected,
             row.dwOwningPid);
        ipv4Text(row.dwLocalAddr, holder.address, sizeof holder.address);
        char remote[48] = {};
        ipv4Text(row.dwRemoteAddr, remote, sizeof remote);
        std::snprintf(holder.peer, sizeof holder.peer, "%s:%u", remote,
                      static_cast<unsigned>(ntohs(static_cast<u_short>(row.dwRemotePort))));
    });
    // A dual-stack listener on "::" takes the IPv4 port too.
    rowsOnPort<MIB_TCP6TABLE_OWNER_PID>(readTable([](void* table, DWORD* size) {
        return GetExtendedTcpTable(table, size, FALSE, AF_INET6, TCP_TABLE_OWNER_PID_LISTENER, 0);
    }), port, [&](const MIB_TCP6ROW_OWNER_PID& row) {
        if (!better(found, 2)) return;
        keep(holder, PortHolder::Use::Listening, row.dwOwningPid);
        ipv6Text(row.ucLocalAddr, holder.address, sizeof holder.address);
    });
}

void udpHolders(std::uint16_t port, PortHolder& holder, Found& found) {
    rowsOnPort<MIB_UDPTABLE_OWNER_PID>(readTable([](void* table, DWORD* size) {
        return GetExtendedUdpTable(table, size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
    }), port, [&](const MIB_UDPROW_OWNER_PID& row) {
        if (!better(found, 3)) return;
        keep(holder, PortHolder::Use::Bound, row.dwOwningPid);
        ipv4Text(row.dwLocalAddr, holder.address, sizeof holder.address);
    });
    rowsOnPort<MIB_UDP6TABLE_OWNER_PID>(readTable([](void* table, DWORD* size) {
        return GetExtendedUdpTable(table, size, FALSE, AF_INET6, UDP_TABLE_OWNER_PID, 0);
    }), port, [&](const MIB_UDP6ROW_OWNER_PID& row) {
        if (!better(found, 2)) return;
        keep(holder, PortHolder::Use::Bound, row.dwOwningPid);
        ipv6Text(row.ucLocalAddr, holder.address, sizeof holder.address);
    });
}

}  // namespace

bool findPortHolder(SocketKind kind, std::uint16_t port, PortHolder& holder) {
    holder = PortHolder{};
    Found found;
    if (kind == SocketKind::Stream) {
        tcpHolders(port, holder, found);
    } else {
        udpHolders(port, holder, found);
    }
    if (!found.any) {
        return false;
    }
    if (holder.use != PortHolder::Use::Connected) {
        holder.peer[0] = '\0';
    }
    holder.others = found.count - 1;
    // The system process (pid 4) holds ports for http.sys and SMB; its
    // image has no path to read.
    if (holder.pid == 4) {
        std::snprintf(holder.name, sizeof holder.name, "%s", "System");
    } else if (holder.pid != 0) {
        imageName(static_cast<DWORD>(holder.pid), holder.name, sizeof holder.name);
        if (holder.name[0] == '\0') {
            holder.pid = 0;  // a process this user cannot see
        }
    }
    return true;
}

}  // namespace porvanta::platform
