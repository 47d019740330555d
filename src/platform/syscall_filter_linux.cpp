// SPDX-License-Identifier: MIT
// The seccomp allow-list, built with libseccomp: the system calls that a
// set-up probe makes until the process ends, as strace shows them on each
// side and protocol, and the few that the C library's own paths out (exit,
// abort, the stack protector's report) make. Everything else traps.
#include "platform/syscall_filter_linux.h"

#include <seccomp.h>
#include <linux/netlink.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/ioctl.h>

#include <array>
#include <cstddef>

namespace porvanta::platform {

namespace {

// Allowed whatever their arguments. Names the architecture lacks (open and
// poll on arm64) are passed over.
constexpr const char* anyArguments[] = {
    // Leaving: the result line (stdio looks at its descriptor once), the
    // end of a thread and of the process, and a signal handler's return.
    "write", "writev", "fstat", "newfstatat", "statx", "exit", "exit_group", "rt_sigreturn",
    "rt_sigprocmask", "restart_syscall",
    // Threads and the allocator: the probe object's guard, the waits, the
    // C library's per-thread set-up, and memory coming and going.
    "futex", "sched_yield", "rseq", "set_robust_list", "getpid", "gettid", "clock_nanosleep",
    "nanosleep", "clock_gettime", "gettimeofday", "brk", "munmap", "mremap", "madvise",
    // The probe exchange on sockets it has, or that socket() below gives it:
    // connects (TCP, and a UDP socket tied to its target), the datagrams
    // and their error queue, the receive time-out and the options of a
    // reply's source address, the accepted connection, and the checks made
    // of a connection's two ends.
    "connect", "close", "sendto", "recvfrom", "sendmsg", "recvmsg", "setsockopt",
    "getsockopt", "getsockname", "getpeername", "poll", "ppoll",
};

// What the trap names: the calls above and below, and those a bug would
// most likely make. Any other call is named by its number.
constexpr const char* namedWhenRefused[] = {
    "socket", "ioctl", "mmap", "mprotect", "rt_sigaction", "tgkill", "accept", "accept4",
    "open", "openat", "openat2", "creat", "read", "pread64", "readlink", "readlinkat", "access",
    "faccessat", "faccessat2", "stat", "lstat", "execve", "execveat", "fork", "vfork", "clone",
    "clone3", "kill", "tkill", "ptrace", "bind", "listen", "socketpair", "shutdown", "unlink",
    "unlinkat", "rename", "renameat", "renameat2", "mkdir", "mkdirat", "chmod", "fchmod",
    "fchmodat", "chown", "fchown", "fchownat", "truncate", "ftruncate", "setuid", "setgid",
    "setresuid", "setresgid", "mount", "umount2", "chroot", "prctl", "seccomp", "bpf", "dup",
    "dup2", "dup3", "fcntl", "pipe", "pipe2", "getrandom", "uname", "sysinfo", "getdents64",
    "lseek", "epoll_create1", "eventfd2", "memfd_create", "pkey_mprotect", "sigaltstack",
    "landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self",
};

struct KnownCall {
    int number;
    const char* name;
};
constexpr std::size_t knownCapacity = std::size(anyArguments) + std::size(namedWhenRefused);
std::array<KnownCall, knownCapacity> known{};
std::size_t knownCount = 0;
std::uint32_t architecture = 0;

// The number of a call on this architecture, or -1 where it has none.
int numberOf(const char* name) {
    const int number = seccomp_syscall_resolve_name(name);
    return number >= 0 ? number : -1;
}

void rememberNames() {
    knownCount = 0;
    const auto add = [](const char* name) {
        const int number = numberOf(name);
        if (number >= 0 && knownCount < known.size()) {
            known[knownCount++] = {number, name};
        }
    };
    for (const char* name : anyArguments) add(name);
    for (const char* name : namedWhenRefused) add(name);
}

// An argument compared as a 32-bit value. libseccomp's SCMP_A*_32 macros
// build the same comparison as a C compound literal, which C++ compilers
// take only as an extension (clang refuses it with -Wpedantic).
scmp_arg_cmp argument32(unsigned index, scmp_compare op, std::uint32_t a, std::uint32_t b = 0) {
    return scmp_arg_cmp{index, op, a, b};
}

bool allow(scmp_filter_ctx filter, const char* name) {
    const int number = numberOf(name);
    return number < 0 || seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0) == 0;
}

template <typename... Conditions>
bool allowWhen(scmp_filter_ctx filter, const char* name, Conditions... conditions) {
    const int number = numberOf(name);
    return number < 0 || seccomp_rule_add(filter, SCMP_ACT_ALLOW, number,
                                          static_cast<unsigned>(sizeof...(conditions)),
                                          conditions...) == 0;
}

bool addRules(scmp_filter_ctx filter, const ProbeScope& scope) {
    for (const char* name : anyArguments) {
        if (!allow(filter, name)) {
            return false;
        }
    }
    // IPv4 sockets only: a connector opens one for every attempt.
    bool added = allowWhen(filter, "socket", argument32(0, SCMP_CMP_EQ, AF_INET));
    if (scope.remote && scope.kind == SocketKind::Stream) {
        // The listener's tally of the sockets on its port asks the kernel's
        // socket diagnostics, and nothing else over netlink.
        added = added && allowWhen(filter, "socket", argument32(0, SCMP_CMP_EQ, AF_NETLINK),
                                   argument32(2, SCMP_CMP_EQ, NETLINK_SOCK_DIAG));
        added = added && allow(filter, "accept") && allow(filter, "accept4");
    }
    return added &&
           // stdio asks whether standard output is a terminal, and no more.
           allowWhen(filter, "ioctl", argument32(1, SCMP_CMP_EQ, TCGETS)) &&
           // Memory, but never executable: no code is made after set-up.
           allowWhen(filter, "mmap", argument32(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) &&
           allowWhen(filter, "mprotect", argument32(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) &&
           // abort() (and the stack protector's report, which ends in it)
           // resets SIGABRT to its default and sends it to its own thread.
           allowWhen(filter, "rt_sigaction", argument32(0, SCMP_CMP_EQ, SIGABRT)) &&
           allowWhen(filter, "tgkill", argument32(2, SCMP_CMP_EQ, SIGABRT));
}

}  // namespace

bool loadSystemCallFilter(const ProbeScope& scope) {
    rememberNames();
    architecture = seccomp_arch_native();
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    if (filter == nullptr) {
        return false;
    }
    // Every thread at once (the waiting one too), and a call of a foreign
    // ABI traps as well instead of killing the thread without a word.
    // A tracer that skips a call (strace's fault injection) turns its number
    // into -1, and the kernel runs the filter again on that: it does
    // nothing, and is allowed.
    const bool loaded = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0 &&
                        seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_TRAP) == 0 &&
                        seccomp_attr_set(filter, SCMP_FLTATR_API_TSKIP, 1) == 0 &&
                        seccomp_rule_add(filter, SCMP_ACT_ALLOW, -1, 0) == 0 &&
                        addRules(filter, scope) && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded;
}

const char* systemCallName(int number) {
    for (std::size_t index = 0; index < knownCount; ++index) {
        if (known[index].number == number) {
            return known[index].name;
        }
    }
    return nullptr;
}

std::uint32_t filterArchitecture() { return architecture; }

}  // namespace porvanta::platform
