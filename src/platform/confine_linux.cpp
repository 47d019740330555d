// SPDX-License-Identifier: MIT
// The order matters: no-new-privileges first, since Landlock and seccomp
// both need it without CAP_SYS_ADMIN; Landlock next, while its own calls
// are still allowed; the system-call filter last, for every thread.
#include "platform/confine.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/landlock_linux.h"
#include "platform/syscall_filter_linux.h"

namespace porvanta::platform {

namespace {

RefusedCallReport refusedCallReport = nullptr;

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

// SIGSYS from the filter. A refused call is a bug of the program's own, and
// ends the run as every failure without a code of its own does, with the
// call named, not as a death by a signal that a script would misread.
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
    if (refusedCallReport != nullptr) {
        refusedCallReport(name);
    }
    _exit(255);
}

bool catchRefusedCalls(RefusedCallReport report) {
    refusedCallReport = report;
    struct sigaction action {};
    action.sa_sigaction = onRefusedCall;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    return sigaction(SIGSYS, &action, nullptr) == 0;
}

}  // namespace

ConfineOutcome confineProcess(const ProbeScope& scope, RefusedCallReport report, unsigned steps) {
    if (!systemCallFilterBuilt) {
        steps &= ~SystemCallFilter;
    }
    ConfineOutcome outcome;
    // Per thread, but the filter below brings the other threads along.
    if ((steps & NoNewPrivileges) != 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
        outcome.held |= NoNewPrivileges;
    }
    if ((steps & FileAndPortRules) != 0) {
        outcome.landlockAbi = landlockAbi();
        if (restrictByLandlock(scope, outcome.landlockAbi)) {
            outcome.held |= FileAndPortRules;
        }
    }
    // qemu-user refuses the filter (EINVAL, ENOSYS) to keep the calls it
    // makes itself: the run goes on without it, as on any such system.
    if ((steps & SystemCallFilter) != 0 && catchRefusedCalls(report) &&
        loadSystemCallFilter(scope)) {
        outcome.held |= SystemCallFilter;
    }
    return outcome;
}

void confineDialogProcess() {}

MitigationRequest mitigationRequest(Mitigation) { return {}; }

}  // namespace porvanta::platform
