// SPDX-License-Identifier: MIT
// Address conversion and the IPv4 resolver: the same calls on Berkeley
// sockets and on Winsock (where the worker has started the library first).
#include <cstring>

#include "platform/name_service.h"
#include "platform/socket_faults.h"
#include "platform/socket_system.h"

namespace porvanta::platform {

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

Resolution resolveIPv4(const char* host, std::uint32_t& address) {
    address = 0;
    // An IPv6 literal is an address of the wrong family, not a missing host;
    // it is recognised without asking any name server.
    in6_addr six{};
    if (std::strchr(host, ':') != nullptr && inet_pton(AF_INET6, host, &six) == 1) {
        return Resolution::NotIPv4;
    }
    // Where the resolver cannot be made safe, nothing is looked up: the name
    // is reported as not found rather than risk loading a foreign module.
    if (injectedResolutionFailure() || !prepareNameServices()) {
        return Resolution::NotFound;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        return Resolution::NotFound;
    }
    Resolution outcome = Resolution::NotIPv4;
    if (found->ai_family == AF_INET && found->ai_addr != nullptr) {
        const auto* first = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        address = ntohl(first->sin_addr.s_addr);
        outcome = Resolution::Resolved;
    }
    freeaddrinfo(found);
    return outcome;
}

}  // namespace porvanta::platform
