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

// Whether the word can be a host name at all: labels of letters, digits,
// hyphens and underscores, none empty, none longer than 63 or beginning
// with a hyphen, and not digits and dots alone (which only an address
// would be). The C library looks up no other word, and calls it a name
// that does not exist: the line must not blame the name servers for it.
bool isHostName(const char* host) {
    std::size_t label = 0;
    bool onlyDigits = true;
    char previous = '.';
    for (const char* at = host; *at != '\0'; ++at) {
        const char c = *at;
        if (c == '.') {
            if (label == 0) {
                return false;
            }
            label = 0;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                   (c == '-' && previous != '.')) {
            onlyDigits = false;
            ++label;
        } else if (c >= '0' && c <= '9') {
            ++label;
        } else {
            return false;
        }
        if (label > 63) {
            return false;
        }
        previous = c;
    }
    // One final dot is the root, as in "example.com.".
    return *host != '\0' && !onlyDigits;
}

// A bracketed IPv6 literal, as URLs write one ("[::1]"): the address
// inside, into the buffer; false for any other word.
bool bracketedIPv6(const char* host, char (&inside)[64]) {
    const std::size_t length = std::strlen(host);
    if (length < 3 || host[0] != '[' || host[length - 1] != ']' || length - 2 >= sizeof inside) {
        return false;
    }
    std::memcpy(inside, host + 1, length - 2);
    inside[length - 2] = '\0';
    in6_addr six{};
    return inet_pton(AF_INET6, inside, &six) == 1;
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
    // In brackets too, as a URL writes it.
    in6_addr six{};
    char inside[64];
    if ((std::strchr(host, ':') != nullptr && inet_pton(AF_INET6, host, &six) == 1) ||
        bracketedIPv6(host, inside)) {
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
        if (failure == LookupFailure::NoSuchName && !isHostName(host)) {
            failure = LookupFailure::NotAName;
        }
        // A name that the hosts file gives an IPv6 address alone, while the
        // name servers know nothing of it, is as much IPv6-only as one the
        // name servers give only IPv6 addresses.
        if ((failure == LookupFailure::NoIPv4 || failure == LookupFailure::NoSuchName) &&
            why != nullptr && hasIPv6(host)) {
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
