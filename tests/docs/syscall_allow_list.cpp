// SPDX-License-Identifier: MIT
// Runs a command under an allow-list of system calls, as a systemd unit's
// SystemCallFilter= does: every call not named kills the process with
// SIGSYS, or, with --errno N, fails with error N (SystemCallErrorNumber=).
// Usage: syscall_allow_list [--errno N] NAME... -- PROGRAM ARGS...
// Names this architecture does not know are passed over, as systemd does.
#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    int index = 1;
    uint32_t otherwise = SCMP_ACT_KILL_PROCESS;
    if (index + 1 < argc && std::strcmp(argv[index], "--errno") == 0) {
        otherwise = SCMP_ACT_ERRNO(static_cast<uint16_t>(std::atoi(argv[index + 1])));
        index += 2;
    }
    scmp_filter_ctx filter = seccomp_init(otherwise);
    if (filter == nullptr) {
        std::fputs("syscall_allow_list: seccomp_init failed\n", stderr);
        return 125;
    }
    for (; index < argc && std::strcmp(argv[index], "--") != 0; ++index) {
        const int call = seccomp_syscall_resolve_name(argv[index]);
        if (call == __NR_SCMP_ERROR) continue;
        const int added = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
        // A call that is a multiplexer's subcall elsewhere may be refused here.
        if (added != 0 && added != -EDOM && added != -EINVAL) {
            std::fprintf(stderr, "syscall_allow_list: %s: %s\n", argv[index], std::strerror(-added));
            return 125;
        }
    }
    if (index + 1 >= argc) {
        std::fputs("usage: syscall_allow_list [--errno N] NAME... -- PROGRAM ARGS...\n", stderr);
        return 125;
    }
    const int loaded = seccomp_load(filter);
    if (loaded != 0) {
        std::fprintf(stderr, "syscall_allow_list: seccomp_load: %s\n", std::strerror(-loaded));
        return 125;
    }
    execvp(argv[index + 1], argv + index + 1);
    std::fprintf(stderr, "syscall_allow_list: %s: %s\n", argv[index + 1], std::strerror(errno));
    return 127;
}
