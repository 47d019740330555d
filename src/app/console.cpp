// SPDX-License-Identifier: MIT
#include "app/console.h"

#include <cstdio>
#include <utility>

#include "app/confinement.h"
#include "probe/netprocess.h"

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
        std::printf("%s", resultText(code));
        std::fflush(stdout);
        resultLineWritten();
    }
    return code;
}

}  // namespace porvanta
