// SPDX-License-Identifier: MIT
#pragma once

#include "platform/confine/confine.h"

namespace porvanta::platform {

// The Landlock ABI version the kernel offers; 0 where it has none (an old
// kernel, Landlock left out of the LSMs, an emulator that does not pass the
// calls on, a sandbox that refuses them).
int landlockAbi();

// A ruleset of no file access at all and, from ABI 4 on, TCP connect and
// bind to the scope's port only; its descriptor, or -1. UDP is outside
// Landlock: the system-call filter is what holds it.
int landlockRuleset(const ProbeScope& scope, int abi);

// Restricts the calling thread, and the threads it starts later, to the
// ruleset. Landlock holds the thread that calls it, not its siblings: each
// thread of the process takes the same ruleset itself. Needs
// no-new-privileges (or CAP_SYS_ADMIN). True when it took hold. Only a
// system call: safe in a signal handler.
bool restrictSelfByLandlock(int ruleset);

}  // namespace porvanta::platform
