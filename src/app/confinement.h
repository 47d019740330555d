// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include "platform/confine.h"

namespace porvanta {

// What the console hands its worker as the step after set-up
// (ProbeHooks::setUpDone): confines the process to the probe the settings
// describe. Empty when PORVANTA_NO_CONFINE asks to run unconfined, for
// diagnosis.
std::function<void()> confinementAfterSetUp();

// Confines this process to a probe of that scope, with a refused call
// reported as the console reports it: "Unknown Error" on standard output,
// the call named on standard error, status 255. The console's step above,
// and a test's child process, come through here.
platform::ConfineOutcome confineToProbe(const platform::ProbeScope& scope,
                                        unsigned steps = platform::everyConfineStep);

}  // namespace porvanta
