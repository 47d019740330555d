// SPDX-License-Identifier: MIT
// The seccomp allow-list, as the build compiled it from
// syscall_filter_rules.h for the target's architecture: this file only
// picks the program for the probe's side and protocol, puts the process's
// id in for the rules that allow signals to itself, and loads it.
#include "platform/confine/syscall_filter_linux.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#ifdef PORVANTA_COMPILED_FILTER
#include "syscall_filter_program.h"
#endif

namespace porvanta::platform {

#ifdef PORVANTA_COMPILED_FILTER

static_assert(sizeof(FilterInstruction) == sizeof(sock_filter));

namespace {

std::size_t scopeIndex(const ProbeScope& scope) {
    return (scope.remote ? 2 : 0) + (scope.kind == SocketKind::Stream ? 0 : 1);
}

}  // namespace

bool loadSystemCallFilter(const ProbeScope& scope, RefusedCallEnd end) {
    const std::size_t index = scopeIndex(scope);
    const FilterInstruction* source = compiled_filter::programs[index];
    const std::size_t length = compiled_filter::lengths[index];
    std::array<sock_filter, compiled_filter::longest> program;
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (std::size_t at = 0; at < length; ++at) {
        sock_filter& instruction = program[at];
        instruction = {source[at].code, source[at].jt, source[at].jf, source[at].k};
        if (instruction.code == (BPF_JMP | BPF_JEQ | BPF_K) &&
            instruction.k == compiled_filter::ownProcess) {
            instruction.k = self;
        }
        if (end == RefusedCallEnd::Error && instruction.code == (BPF_RET | BPF_K) &&
            instruction.k == SECCOMP_RET_TRAP) {
            instruction.k = SECCOMP_RET_ERRNO | EPERM;
        }
    }
    sock_fprog loaded{static_cast<unsigned short>(length), program.data()};
    // Every thread at once, the waiting one too. The caller has
    // no-new-privileges already.
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &loaded) == 0;
}

const char* systemCallName(int number) {
    for (const auto& known : compiled_filter::names) {
        if (known.number == number) {
            return known.name;
        }
    }
    return nullptr;
}

std::uint32_t filterArchitecture() { return compiled_filter::architecture; }

std::size_t embeddedFilter(const ProbeScope& scope, const FilterInstruction*& program) {
    const std::size_t index = scopeIndex(scope);
    program = compiled_filter::programs[index];
    return compiled_filter::lengths[index];
}

#else

// An architecture the build has no program for: the run goes on without
// the filter, as where the kernel refuses one.
bool loadSystemCallFilter(const ProbeScope&, RefusedCallEnd) { return false; }
const char* systemCallName(int) { return nullptr; }
std::uint32_t filterArchitecture() { return 0; }
std::size_t embeddedFilter(const ProbeScope&, const FilterInstruction*& program) {
    program = nullptr;
    return 0;
}

#endif

}  // namespace porvanta::platform
