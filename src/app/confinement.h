// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>

#include "platform/confine/confine.h"

namespace porvanta {

class netprocess;

// Before the console starts its worker: takes what holds the whole process
// from then on (no-new-privileges, the handler of trapped calls) and
// returns the worker's step after set-up (ProbeHooks::setUpDone), which
// confines the process to the probe the settings describe. Does nothing
// and returns an empty step when PORVANTA_NO_CONFINE asks to run
// unconfined, for diagnosis.
std::function<void(netprocess&)> prepareConfinement();

// The same two steps for a test's child process, with a trapped call
// reported as the console reports it.
unsigned prepareToConfine(unsigned steps = platform::everyConfineStep);
platform::ConfineOutcome confineToProbe(const platform::ProbeScope& scope,
                                        unsigned steps = platform::everyConfineStep,
                                        const platform::OnWaitingThread& onWaitingThread = {});

// The console's verdict, as soon as there is one (ProbeHooks::finished,
// then the wait's own). A trapped call after it ends the run with that
// verdict and its status, not as a failure.
void noteVerdict(std::int32_t code);

// The result line is written once, by the console or by the handler of a
// trapped call, whichever comes first: true for the one that may write it,
// which says so once it has (resultLineWritten), so that the other does
// not end the process in the middle of it.
bool claimResultLine();
void resultLineWritten();

}  // namespace porvanta
