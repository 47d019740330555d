// SPDX-License-Identifier: MIT
#pragma once

// The system calls a set-up probe may make until the process ends; the
// build turns the list into one BPF program per side and protocol
// (syscall_filter_compiler.cpp) and the program only loads it. A call is
// allowed; refused with an error when it only reads or tidies, since the
// code that makes it (the C library, preloaded allocators) copes and the
// verdict stays right; or, when not listed, trapped: it means something is
// wrong, and the run ends with its reason line and status 255. The
// constants are the kernel's generic ones, the same on every architecture
// the filter is built for.

#include <cerrno>
#include <cstdint>
#include <initializer_list>

namespace porvanta::platform::filter_rules {

// Which programs a rule belongs to: one per side and protocol.
enum Scope : unsigned {
    LocalStream = 1u << 0,
    LocalDatagram = 1u << 1,
    RemoteStream = 1u << 2,
    RemoteDatagram = 1u << 3,
    Local = LocalStream | LocalDatagram,
    Every = LocalStream | LocalDatagram | RemoteStream | RemoteDatagram,
};
inline constexpr unsigned scopeCount = 4;
inline constexpr const char* scopeNames[scopeCount] = {"localStream", "localDatagram",
                                                       "remoteStream", "remoteDatagram"};

// Stands for the process's own id in a comparison; the loader puts the
// real one in its place. Above any pid the kernel hands out (at most 2^22).
inline constexpr std::uint32_t ownProcess = 0x7ffff1d0u;

enum class Compare { Equal, NotEqual, MaskedEqual };

struct ArgumentTest {
    unsigned index = 0;
    Compare compare = Compare::Equal;
    std::uint64_t value = 0;
    std::uint64_t mask = 0;  // MaskedEqual only
};

// An argument that the kernel reads as a 32-bit int: only its low half
// counts, whatever a caller leaves in the upper half of a 64-bit register.
constexpr ArgumentTest int32Is(unsigned index, std::uint32_t value) {
    return {index, Compare::MaskedEqual, value, 0xffffffffu};
}
constexpr ArgumentTest bitsAre(unsigned index, std::uint32_t mask, std::uint32_t value) {
    return {index, Compare::MaskedEqual, value, mask};
}
constexpr ArgumentTest isNull(unsigned index) { return {index, Compare::Equal, 0, 0}; }
constexpr ArgumentTest notNull(unsigned index) { return {index, Compare::NotEqual, 0, 0}; }

enum class Outcome { Allow, Fail };

struct Rule {
    const char* call;
    Outcome outcome = Outcome::Allow;
    int error = 0;  // Fail: the errno the call returns
    unsigned scopes = Every;
    ArgumentTest tests[3] = {};
    unsigned testCount = 0;
};

// Built field by field: a brace list would have to name every field.
constexpr Rule rule(const char* call, Outcome outcome, int error, unsigned scopes,
                    std::initializer_list<ArgumentTest> tests = {}) {
    Rule made{};
    made.call = call;
    made.outcome = outcome;
    made.error = error;
    made.scopes = scopes;
    for (const ArgumentTest& test : tests) {
        made.tests[made.testCount++] = test;
    }
    return made;
}
constexpr Rule allow(const char* call, unsigned scopes = Every) {
    return rule(call, Outcome::Allow, 0, scopes);
}
constexpr Rule fail(const char* call, int error) { return rule(call, Outcome::Fail, error, Every); }
constexpr Rule allowWhen(const char* call, std::initializer_list<ArgumentTest> tests) {
    return rule(call, Outcome::Allow, 0, Every, tests);
}
constexpr Rule failWhen(const char* call, int error, std::initializer_list<ArgumentTest> tests) {
    return rule(call, Outcome::Fail, error, Every, tests);
}
constexpr Rule only(unsigned scopes, Rule rule) {
    rule.scopes = scopes;
    return rule;
}

inline constexpr std::uint32_t afInet = 2;
inline constexpr std::uint32_t sockStream = 1;
inline constexpr std::uint32_t sockDgram = 2;
// SOCK_NONBLOCK and SOCK_CLOEXEC may come with the type.
inline constexpr std::uint32_t socketTypeMask = ~(04000u | 02000000u);
inline constexpr std::uint32_t atEmptyPath = 0x1000;
inline constexpr std::uint32_t tcgets = 0x5401;
inline constexpr std::uint32_t tiocgwinsz = 0x5413;
inline constexpr std::uint32_t protExec = 4;
inline constexpr std::uint32_t sigBlock = 0;
inline constexpr std::uint32_t sigUnblock = 1;
inline constexpr std::uint32_t sigSetmask = 2;
inline constexpr std::uint32_t sigabrt = 6;

// Names the architecture lacks (open on arm64, mmap2 on x86_64) are passed
// over; the 32-bit arm names (the _time64 calls, mmap2, send) are here for
// the armhf program.
inline constexpr Rule rules[] = {
    // Leaving: the result line, the end of a thread and of the process, a
    // signal handler's return.
    allow("write"), allow("writev"), allow("exit"), allow("exit_group"), allow("rt_sigreturn"),
    allow("sigreturn"), allow("restart_syscall"),
    // Threads and the allocator: the waits, the C library's per-thread
    // set-up and end, memory coming and going, random bytes.
    allow("futex"), allow("futex_time64"), allow("sched_yield"), allow("rseq"),
    allow("set_robust_list"), allow("getpid"), allow("gettid"), allow("clock_nanosleep"),
    allow("clock_nanosleep_time64"), allow("nanosleep"), allow("clock_gettime"),
    allow("clock_gettime64"), allow("gettimeofday"), allow("brk"), allow("munmap"),
    allow("mremap"), allow("madvise"), allow("getrandom"),
    // Memory, but never executable: no code is made after set-up.
    allowWhen("mmap", {bitsAre(2, protExec, 0)}), allowWhen("mmap2", {bitsAre(2, protExec, 0)}),
    allowWhen("mprotect", {bitsAre(2, protExec, 0)}),
    // The waiting thread takes the worker's Landlock ruleset through this,
    // which can only take rights away.
    allow("landlock_restrict_self"),
    // A descriptor's own status (stdio looks at standard output once), but
    // no path: the *at and statx forms only with AT_EMPTY_PATH. The kernel
    // would still look up a path given with that flag, which no filter can
    // read; what it refuses is stat() and its kin by name.
    allow("fstat"), allow("fstat64"),
    allowWhen("newfstatat", {bitsAre(3, atEmptyPath, atEmptyPath)}),
    failWhen("newfstatat", EACCES, {bitsAre(3, atEmptyPath, 0)}),
    allowWhen("fstatat64", {bitsAre(3, atEmptyPath, atEmptyPath)}),
    failWhen("fstatat64", EACCES, {bitsAre(3, atEmptyPath, 0)}),
    allowWhen("statx", {bitsAre(2, atEmptyPath, atEmptyPath)}),
    failWhen("statx", EACCES, {bitsAre(2, atEmptyPath, 0)}),
    // stdio asks whether standard output is a terminal, and the live line
    // asks for the terminal's width at each redraw (the window may have
    // been resized); no more.
    allowWhen("ioctl", {int32Is(1, tcgets)}), allowWhen("ioctl", {int32Is(1, tiocgwinsz)}),
    // Signals: to this process only (abort() and raise() send to their own
    // thread); abort() resets SIGABRT to its default. No thread may block
    // signals once set up, so that a refused call always reaches the
    // handler that reports it: blocking fails, unblocking and asking go
    // through.
    allowWhen("tgkill", {int32Is(0, ownProcess)}), allowWhen("tkill", {int32Is(0, ownProcess)}),
    allowWhen("rt_sigaction", {int32Is(0, sigabrt)}),
    allowWhen("rt_sigprocmask", {int32Is(0, sigUnblock)}),
    allowWhen("rt_sigprocmask", {int32Is(0, sigBlock), isNull(1)}),
    failWhen("rt_sigprocmask", EPERM, {int32Is(0, sigBlock), notNull(1)}),
    allowWhen("rt_sigprocmask", {int32Is(0, sigSetmask), isNull(1)}),
    failWhen("rt_sigprocmask", EPERM, {int32Is(0, sigSetmask), notNull(1)}),
    // The probe exchange on the sockets it has: datagrams and their error
    // queue, the receive time-out and the options of a reply's source
    // address, the checks made of a connection's two ends. A datagram
    // goes to its socket's connected peer (sendto with no address; 32-bit
    // arm's send has none), or through sendmsg for the listener's answer.
    allow("close"), allowWhen("sendto", {isNull(4)}), allow("send"),
    allow("recvfrom"), allow("recv"), allow("sendmsg"), allow("recvmsg"), allow("setsockopt"),
    allow("getsockopt"), allow("getsockname"), allow("getpeername"), allow("poll"),
    allow("ppoll"), allow("ppoll_time64"),
    // A connector opens a socket of its own kind for every attempt, IPv4
    // only, the protocol the kernel's default, and connects it; the
    // listener has its socket already and only accepts on a TCP port.
    only(LocalStream, allowWhen("socket", {int32Is(0, afInet), bitsAre(1, socketTypeMask, sockStream),
                                           int32Is(2, 0)})),
    only(LocalDatagram, allowWhen("socket", {int32Is(0, afInet), bitsAre(1, socketTypeMask, sockDgram),
                                             int32Is(2, 0)})),
    allow("connect", Local), allow("accept", RemoteStream), allow("accept4", RemoteStream),
    // Read or tidy: they fail, as Landlock would fail them.
    fail("open", EACCES), fail("openat", EACCES), fail("openat2", EACCES), fail("creat", EACCES),
    fail("stat", EACCES), fail("lstat", EACCES), fail("stat64", EACCES), fail("lstat64", EACCES),
    fail("access", EACCES), fail("faccessat", EACCES), fail("faccessat2", EACCES),
    fail("readlink", EACCES), fail("readlinkat", EACCES), fail("unlink", EACCES),
    fail("unlinkat", EACCES), fail("getrusage", EPERM), fail("prctl", EPERM),
    fail("sysinfo", EPERM), fail("uname", EPERM), fail("sched_getaffinity", EPERM),
    // The C library tries clone3 first and falls back to clone, whose flags
    // the filter can read (and trap); clone3's are behind a pointer.
    fail("clone3", ENOSYS),
};

// What the trap names besides the calls above: those a bug would most
// likely make. Any other call is named by its number.
inline constexpr const char* namedWhenRefused[] = {
    "socket", "ioctl", "mmap", "mprotect", "rt_sigaction", "tgkill", "tkill", "accept", "accept4",
    "connect", "read", "pread64", "execve", "execveat", "fork", "vfork", "clone", "kill",
    "ptrace", "bind", "listen", "socketpair", "shutdown", "rename", "renameat", "renameat2",
    "mkdir", "mkdirat", "chmod", "fchmod", "fchmodat", "chown", "fchown", "fchownat",
    "truncate", "ftruncate", "setuid", "setgid", "setresuid", "setresgid", "mount", "umount2",
    "chroot", "seccomp", "bpf", "dup", "dup2", "dup3", "fcntl", "fcntl64", "pipe", "pipe2",
    "getdents64", "lseek", "_llseek", "epoll_create1", "eventfd2", "memfd_create",
    "pkey_mprotect", "sigaltstack", "landlock_create_ruleset", "landlock_add_rule",
    "rt_sigqueueinfo", "rt_tgsigqueueinfo", "process_vm_writev", "io_uring_setup",
};

}  // namespace porvanta::platform::filter_rules
