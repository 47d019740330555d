// SPDX-License-Identifier: MIT
#include "app/confinement.h"

#include <cstdlib>
#include <string_view>

#include "platform/diagnostic.h"
#include "probe/result_code.h"
#include "settings/option.h"
#include "settings/reason.h"

namespace porvanta {

namespace {

// In the signal handler of a refused call: nothing here allocates or locks.
void reportRefusedCall(std::string_view call) {
    platform::writeStandardOutput(resultText(Failure));
    sayReason(Reason::ConfinementTrapped, call);
}

// Any value but empty or 0 turns confinement off.
bool switchedOff() {
    const char* value = std::getenv("PORVANTA_NO_CONFINE");
    return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
}

}  // namespace

platform::ConfineOutcome confineToProbe(const platform::ProbeScope& scope, unsigned steps) {
    return platform::confineProcess(scope, reportRefusedCall, steps);
}

std::function<void()> confinementAfterSetUp() {
    if (switchedOff()) {
        return {};
    }
    return [] {
        // The settings are only read while a probe runs; the worker checked
        // the port before its set-up.
        platform::ProbeScope scope;
        scope.remote = option::getRemote() == 1;
        scope.kind = option::getProtocol() == 0 ? platform::SocketKind::Stream
                                                : platform::SocketKind::Datagram;
        scope.port = static_cast<std::uint16_t>(option::getPort());
        confineToProbe(scope);
    };
}

}  // namespace porvanta
