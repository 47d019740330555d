// SPDX-License-Identifier: MIT
#include "app/console.h"

#include <string>
#include <utility>

#include "app/confinement.h"
#include "platform/diagnostic.h"
#include "probe/netprocess.h"
#include "settings/reason.h"

namespace porvanta {

int runConsole() {
    // Once the worker has looked up the name or taken the port, the process
    // may do what the probe exchange needs and no more. Only here: the
    // dialog and the tests' own processes have more to do afterwards.
    ProbeHooks hooks;
    hooks.setUpDone = prepareConfinement();
    hooks.finished = noteVerdict;
    // Shared with the worker, which may outlive this wait and report late.
    const auto probe = netprocess::create(std::move(hooks));
    const int code = probe->waitResult();
    noteVerdict(code);
    if (claimResultLine()) {
        // In one write, past stdio: the bytes printf("%s") and fflush would
        // write, without stdio's buffer or its formatting code in memory.
        platform::writeStandardOutput(resultText(code));
        resultLineWritten();
    }
    if (const int error = probe->startError()) {
        sayReason(Reason::ThreadRefused, std::to_string(error));
    }
    return code;
}

}  // namespace porvanta
