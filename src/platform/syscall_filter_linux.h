// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "platform/confine.h"

namespace porvanta::platform {

// Loads the allow-list of system calls for every thread of the process.
// A call outside it raises SIGSYS in the thread that made it, whose handler
// the caller has set. False when the kernel or an emulator refuses the
// filter, or it could not be built; nothing is loaded then.
bool loadSystemCallFilter(const ProbeScope& scope);

// The name of a system call of this architecture, from a table filled when
// the filter was built, or nullptr. Safe in a signal handler.
const char* systemCallName(int number);

// The audit architecture the filter was built for (AUDIT_ARCH_*): a call
// of another ABI (a 32-bit one on a 64-bit kernel) has other numbers.
std::uint32_t filterArchitecture();

}  // namespace porvanta::platform
