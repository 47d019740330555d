// SPDX-License-Identifier: MIT
#include "app/console.h"

#include <string>
#include <utility>

#include "app/cause_line.h"
#include "app/confinement.h"
#include "app/console_output.h"
#include "probe/netprocess.h"
#include "settings/option.h"
#include "settings/reason.h"

namespace porvanta {

namespace {

// A stopped worker ends within milliseconds, unless the system holds it in
// a name lookup.
constexpr int workerEndMilliseconds = 500;

}  // namespace

int runConsole() {
    // Once the worker has looked up the name or taken the port, the process
    // may do what the probe exchange needs and no more. Only here: the
    // dialog and the tests' own processes have more to do afterwards.
    ProbeHooks hooks;
    hooks.setUpDone = prepareConfinement();
    hooks.finished = noteVerdict;
    // Shared with the worker, which may outlive this wait and report late.
    const auto probe = netprocess::create(std::move(hooks));
    // The terminal is asked about before the worker starts: the confinement
    // after its set-up may forbid asking.
    console_output::learnStreams();
    const int seconds = option::getTimeout();
    drawLiveLine(*probe, seconds, seconds);
    const int code =
        probe->waitResult([&](int secondsLeft) { drawLiveLine(*probe, secondsLeft, seconds); });
    // The run has stopped its worker; what it still holds (attempts in
    // flight, a port) is let go of before the result is out and the process
    // ends, so that a script's next step finds the port free. A worker stuck
    // in a name lookup cannot be stopped, and is not waited for long.
    probe->awaitWorkerEnd(workerEndMilliseconds);
    noteVerdict(code);
    // The screen shows what it showed before there was a live line: the
    // result, and the cause below it.
    console_output::eraseLive();
    console_output::writeResult(code);
    if (const int error = probe->startError()) {
        // No worker ran: the refused thread is the cause.
        ReasonLine line;
        line.add(Reason::ThreadRefused, {std::to_string(error)});
        console_output::writeCause(line.text());
    } else {
        sayCause(code, *probe, seconds);
    }
    return code;
}

}  // namespace porvanta
