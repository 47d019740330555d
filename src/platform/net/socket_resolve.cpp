// SPDX-License-Identifier: MIT
// Address conversion and the IPv4 resolver: the same calls on Berkeley
// sockets and on Winsock (where the worker has started the library first).
#include <cstring>

#include "platform/process/name_service.h"
#include "platform/net/fault_seam.h"
#include "platform/net/socket_system.h"

namespace porvanta::platform {

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& address) {
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

namespace {

// What a failed lookup's error says. EAI_NODATA (a name with no address of
// the family asked for) is a GNU extension, and on Winsock WSANO_DATA.
LookupFailure failureOf(int error) {
    switch (error) {
    case EAI_NONAME:
        return LookupFailure::NoSuchName;
    case EAI_AGAIN:
        return LookupFailure::NoAnswer;
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
    case EAI_NODATA:
        return LookupFailure::NoIPv4;
#endif
    default:
        return LookupFailure::Unresolvable;
    }
}

// The name has no IPv4 address: whether it has IPv6 ones.
bool hasIPv6(const char* host) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const bool any = getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr;
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    return any;
}

}  // namespace

Resolution resolveIPv4(const char* host, std::uint32_t& address, LookupFailure* why) {
    address = 0;
    LookupFailure ignored = LookupFailure::None;
    LookupFailure& failure = why != nullptr ? *why : ignored;
    failure = LookupFailure::None;
    // An IPv6 literal is an address of the wrong family, not a missing host;
    // it is recognised without asking any name server.
    in6_addr six{};
    if (std::strchr(host, ':') != nullptr && inet_pton(AF_INET6, host, &six) == 1) {
        return Resolution::NotIPv4;
    }
    // Where the resolver cannot be made safe, nothing is looked up: the name
    // is reported as not found rather than risk loading a foreign module.
    if (seam::resolutionFails() || !prepareNameServices()) {
        failure = LookupFailure::Unresolvable;
        return Resolution::NotFound;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host, nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        failure = error != 0 ? failureOf(error) : LookupFailure::NoIPv4;
        if (failure == LookupFailure::NoIPv4 && why != nullptr && hasIPv6(host)) {
            failure = LookupFailure::OnlyIPv6;
        }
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
