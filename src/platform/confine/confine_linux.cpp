// SPDX-License-Identifier: MIT
// The order matters: no-new-privileges first, for the whole process before
// the worker starts, since Landlock and seccomp both need it without
// CAP_SYS_ADMIN; Landlock next, taken by the waiting thread and then by the
// worker, while their calls are still allowed; the system-call filter last,
// for every thread at once.
#include "platform/confine/confine.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/confine/landlock_linux.h"
#include "platform/confine/syscall_filter_linux.h"

namespace porvanta::platform {

namespace {

RefusedCallReport refusedCallReport = nullptr;
bool refusedCallsCaught = false;

// The thread that prepared the process and waits for the worker.
pid_t waitingThread = 0;

// The decimal digits of a number, without the C library's formatting,
// which a signal handler may not call.
std::string_view decimal(int number, char (&buffer)[16]) {
    char* end = buffer + sizeof buffer;
    char* digit = end;
    long long value = number;
    const bool negative = value < 0;
    if (negative) value = -value;
    do {
        *--digit = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) *--digit = '-';
    return {digit, static_cast<std::size_t>(end - digit)};
}

// SIGSYS from the filter. A trapped call is a bug of the program's own, or
// of something loaded into it, and ends the run as the caller's report says
// (the verdict if there is one, else a failure), with the call named, not
// as a death by a signal that a script would misread.
void onRefusedCall(int, siginfo_t* info, void*) {
    char digits[16];
    std::string_view name;
    if (info->si_arch == filterArchitecture()) {
        if (const char* known = systemCallName(info->si_syscall)) {
            name = known;
        }
    }
    if (name.empty()) {
        name = decimal(info->si_syscall, digits);
    }
    const int status = refusedCallReport != nullptr ? refusedCallReport(name) : 255;
    _exit(status);
}

bool catchRefusedCalls(RefusedCallReport report) {
    refusedCallReport = report;
    struct sigaction action {};
    action.sa_sigaction = onRefusedCall;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    return sigaction(SIGSYS, &action, nullptr) == 0;
}

// True when a thread other than these two blocks SIGSYS (one that a
// preloaded library started with its signals blocked): a trap there would
// be a death by the signal without a word, so refused calls fail instead.
// The program's own threads never block it once set up. Reads /proc, so
// it comes before Landlock; only threads beyond the two are looked at.
bool anotherThreadBlocksTraps(pid_t self, pid_t waiting) {
    // A folder's links are its entries' and its own two: no thread beyond
    // the program's two costs one call, not a read of the folder. Through
    // syscall(), as the other calls here: every wrapper of the C library
    // more is pages of it more in memory.
    struct statx folder {};
    if (::syscall(SYS_statx, AT_FDCWD, "/proc/self/task", 0, STATX_NLINK, &folder) != 0 ||
        folder.stx_nlink <= 2 + 2) {
        return false;
    }
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return false;
    }
    bool blocked = false;
    while (const dirent* entry = readdir(tasks)) {
        const pid_t thread = std::atoi(entry->d_name);
        if (thread <= 0 || thread == self || thread == waiting) {
            continue;
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(thread));
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char status[4096];
        const ssize_t length = ::read(fd, status, sizeof status - 1);
        ::close(fd);
        if (length <= 0) {
            continue;
        }
        status[length] = '\0';
        // "SigBlk:\t" and 16 hex digits, the highest signal first.
        if (const char* mask = std::strstr(status, "SigBlk:\t")) {
            const unsigned long long bits = std::strtoull(mask + 8, nullptr, 16);
            blocked = blocked || (bits & (1ull << (SIGSYS - 1))) != 0;
        }
    }
    closedir(tasks);
    return blocked;
}

}  // namespace

unsigned prepareProcess(RefusedCallReport report, unsigned steps) {
    unsigned held = 0;
    // Per thread, inherited by the threads started from now on.
    if ((steps & NoNewPrivileges) != 0 && ::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
        held |= NoNewPrivileges;
    }
    if ((steps & SystemCallFilter) != 0 && systemCallFilterBuilt) {
        refusedCallsCaught = catchRefusedCalls(report);
    }
    if ((steps & SystemCallFilter) != 0) {
        // A blocked mask survives exec: with SIGSYS blocked, a trapped call
        // would kill the process without a word.
        sigset_t traps;
        sigemptyset(&traps);
        sigaddset(&traps, SIGSYS);
        pthread_sigmask(SIG_UNBLOCK, &traps, nullptr);
    }
    waitingThread = static_cast<pid_t>(::syscall(SYS_gettid));
    return held;
}

ConfineOutcome confineProcess(const ProbeScope& scope, unsigned steps,
                              const OnWaitingThread& onWaitingThread) {
    ConfineOutcome outcome;
    if (::syscall(SYS_prctl, PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1) {
        outcome.held |= NoNewPrivileges;
    }
    const bool filter = (steps & SystemCallFilter) != 0 && refusedCallsCaught;
    const bool trapsHeard =
        !filter || !anotherThreadBlocksTraps(static_cast<pid_t>(::syscall(SYS_gettid)), waitingThread);
    int ruleset = -1;
    if ((steps & FileAndPortRules) != 0) {
        outcome.landlockAbi = landlockAbi();
        ruleset = landlockRuleset(scope, outcome.landlockAbi);
    }
    // The sanitizers' run-times read /proc from the thread that ends the
    // process: Landlock holds the worker alone there.
    if (onWaitingThread && !sanitizedRuntime) {
        onWaitingThread([ruleset] { restrictSelfByLandlock(ruleset); });
    }
    if (restrictSelfByLandlock(ruleset)) {
        outcome.held |= FileAndPortRules;
    }
    if (ruleset >= 0) {
        ::close(ruleset);
    }
    // qemu-user refuses the filter (EINVAL, ENOSYS) to keep the calls it
    // makes itself: the run goes on without it, as on any such system.
    if (filter && loadSystemCallFilter(scope, trapsHeard ? RefusedCallEnd::Trap : RefusedCallEnd::Error)) {
        outcome.held |= SystemCallFilter;
    }
    return outcome;
}

void confineDialogProcess() {}

MitigationRequest mitigationRequest(Mitigation) { return {}; }

}  // namespace porvanta::platform
