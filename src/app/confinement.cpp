// SPDX-License-Identifier: MIT
#include "app/confinement.h"

#include <time.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "app/console_output.h"
#include "platform/process/diagnostic.h"
#include "probe/netprocess.h"
#include "probe/result_code.h"
#include "settings/option.h"
#include "settings/reason.h"

namespace porvanta {

namespace {

constexpr std::int32_t noVerdict = INT_MIN;
std::atomic<std::int32_t> verdict{noVerdict};
std::atomic<bool> lineClaimed{false};
std::atomic<bool> lineWritten{false};

// In the signal handler of a trapped call: nothing here allocates or locks.
// Before the verdict, the run fails ("Unknown Error", 255); after it, the
// verdict stands, written here unless the console has written it, and a
// trap at the end (a preloaded library's destructor) cannot turn it wrong.
int reportRefusedCall(std::string_view call) {
    const std::int32_t known = verdict.load();
    const std::int32_t code = known == noVerdict ? Failure : known;
    if (!console_output::writeResult(code)) {
        // The console is writing it; a second at most, in case the trap
        // came from that very write.
        const timespec step{0, 1000 * 1000};
        for (int waited = 0; waited < 1000 && !lineWritten.load(); ++waited) {
            nanosleep(&step, nullptr);
        }
    }
    ReasonLine line;
    line.add(Reason::ConfinementTrapped, {call});
    console_output::writeCause(line.text());
    return code & 0xff;
}

// Any value but empty or 0 turns confinement off.
bool switchedOff() {
    const char* value = std::getenv("PORVANTA_NO_CONFINE");
    return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
}

}  // namespace

void noteVerdict(std::int32_t code) { verdict.store(code); }

bool claimResultLine() { return !lineClaimed.exchange(true); }

void resultLineWritten() { lineWritten.store(true); }

unsigned prepareToConfine(unsigned steps) {
    return platform::prepareProcess(reportRefusedCall, steps);
}

platform::ConfineOutcome confineToProbe(const platform::ProbeScope& scope, unsigned steps,
                                        const platform::OnWaitingThread& onWaitingThread) {
    return platform::confineProcess(scope, steps, onWaitingThread);
}

std::function<void(netprocess&)> prepareConfinement() {
    if (switchedOff()) {
        return {};
    }
    prepareToConfine();
    return [](netprocess& probe) {
        // The settings are only read while a probe runs; the worker checked
        // the port before its set-up.
        platform::ProbeScope scope;
        scope.remote = option::getRemote() == 1;
        scope.kind = option::getProtocol() == 0 ? platform::SocketKind::Stream
                                                : platform::SocketKind::Datagram;
        scope.port = static_cast<std::uint16_t>(option::getPort());
        // The waiting thread serves this during its wait (waitResult).
        confineToProbe(scope, platform::everyConfineStep,
                       [&probe](const std::function<void()>& step) { return probe.onWaitingThread(step); });
    };
}

}  // namespace porvanta
