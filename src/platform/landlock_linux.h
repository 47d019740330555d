// SPDX-License-Identifier: MIT
#pragma once

#include "platform/confine.h"

namespace porvanta::platform {

// The Landlock ABI version the kernel offers; 0 where it has none (an old
// kernel, Landlock left out of the LSMs, an emulator that does not pass the
// calls on, a sandbox that refuses them).
int landlockAbi();

// Restricts the calling thread, and the threads it starts later, to no file
// access at all and, from ABI 4 on, TCP connect and bind to the scope's port
// only. Landlock holds the thread that calls it, not its siblings: the
// worker calls it, and the waiting thread is held by the system-call filter.
// Needs no-new-privileges (or CAP_SYS_ADMIN). True when it took hold.
bool restrictByLandlock(const ProbeScope& scope, int abi);

}  // namespace porvanta::platform
