// SPDX-License-Identifier: MIT
// Landlock through its three system calls. The constants are the kernel's
// own (include/uapi/linux/landlock.h); they are spelled here because
// Debian 12's kernel headers (6.1) stop at ABI 2 and the running kernel may
// be newer: 6.12 offers ABI 6, 6.18 ABI 7.
#include "platform/confine/landlock_linux.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace porvanta::platform {

namespace {

// The same numbers on every architecture (the calls came after the tables
// were unified).
#ifndef __NR_landlock_create_ruleset
constexpr long landlockCreateRuleset = 444;
constexpr long landlockAddRule = 445;
constexpr long landlockRestrictSelf = 446;
#else
constexpr long landlockCreateRuleset = __NR_landlock_create_ruleset;
constexpr long landlockAddRule = __NR_landlock_add_rule;
constexpr long landlockRestrictSelf = __NR_landlock_restrict_self;
#endif

constexpr unsigned createRulesetVersion = 1u << 0;
constexpr int ruleNetPort = 2;  // LANDLOCK_RULE_NET_PORT, ABI 4

// The file rights each ABI knows: 13 in ABI 1, then REFER (2), TRUNCATE
// (3) and IOCTL_DEV (5), each the next bit. A right the ruleset handles and
// no rule grants is refused, so handling them all refuses every file access.
std::uint64_t fileRights(int abi) {
    int bits = 13;
    if (abi >= 2) ++bits;
    if (abi >= 3) ++bits;
    if (abi >= 5) ++bits;
    return (std::uint64_t{1} << bits) - 1;
}

constexpr std::uint64_t bindTcp = 1u << 0;     // LANDLOCK_ACCESS_NET_BIND_TCP
constexpr std::uint64_t connectTcp = 1u << 1;  // LANDLOCK_ACCESS_NET_CONNECT_TCP
// ABI 6: no connecting to abstract UNIX sockets and no signals to processes
// outside the domain.
constexpr std::uint64_t scopeAbstractUnix = 1u << 0;
constexpr std::uint64_t scopeSignal = 1u << 1;

// struct landlock_ruleset_attr as ABI 6 has it; older kernels take the
// leading fields they know, so the size passed follows the ABI.
struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;  // ABI 4
    std::uint64_t scoped;            // ABI 6
};

// struct landlock_net_port_attr.
struct NetPortAttr {
    std::uint64_t allowedAccess;
    std::uint64_t port;
};

}  // namespace

int landlockAbi() {
    const long abi = ::syscall(landlockCreateRuleset, nullptr, 0, createRulesetVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

int landlockRuleset(const ProbeScope& scope, int abi) {
    if (abi <= 0) {
        return -1;
    }
    RulesetAttr attr{fileRights(abi), 0, 0};
    std::size_t size = sizeof attr.handledAccessFs;
    if (abi >= 4) {
        attr.handledAccessNet = bindTcp | connectTcp;
        size += sizeof attr.handledAccessNet;
    }
    if (abi >= 6) {
        attr.scoped = scopeAbstractUnix | scopeSignal;
        size += sizeof attr.scoped;
    }
    const long ruleset = ::syscall(landlockCreateRuleset, &attr, size, 0u);
    if (ruleset < 0) {
        return -1;
    }
    const int fd = static_cast<int>(ruleset);
    if (abi >= 4) {
        // Connect and bind for the one port, whatever the side: a TCP
        // connector needs the connect, and the listener has bound already.
        NetPortAttr port{bindTcp | connectTcp, scope.port};
        if (::syscall(landlockAddRule, fd, ruleNetPort, &port, 0u) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

bool restrictSelfByLandlock(int ruleset) {
    return ruleset >= 0 && ::syscall(landlockRestrictSelf, ruleset, 0u) == 0;
}

}  // namespace porvanta::platform
