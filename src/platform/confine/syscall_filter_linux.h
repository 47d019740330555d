// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/confine/confine.h"

namespace porvanta::platform {

// How a loaded filter treats a call that means something is wrong.
enum class RefusedCallEnd {
    Trap,   // SIGSYS in the thread that made it, whose handler the caller has set
    Error,  // EPERM, for when some thread blocks SIGSYS and would die of it unheard
};

// Loads the program the build made for the scope (syscall_filter_rules.h)
// for every thread of the process, with seccomp(2) and TSYNC. False when
// the kernel or an emulator refuses it, or the build has none for its
// architecture; nothing is loaded then.
bool loadSystemCallFilter(const ProbeScope& scope, RefusedCallEnd end = RefusedCallEnd::Trap);

// The name of a system call of this architecture, from the table the build
// made with the program, or nullptr. Safe in a signal handler.
const char* systemCallName(int number);

// The audit architecture of the embedded programs (AUDIT_ARCH_*): a call
// of another ABI (a 32-bit one on a 64-bit kernel) has other numbers.
std::uint32_t filterArchitecture();

// The embedded program for a scope as the build made it, before the loader
// puts the process's id in, as (code, jt, jf, k) quadruples; for the test
// that compares it with what libseccomp makes of the rules now. Length 0
// where the build has no program for its architecture.
struct FilterInstruction {
    std::uint16_t code;
    std::uint8_t jt;
    std::uint8_t jf;
    std::uint32_t k;
};
std::size_t embeddedFilter(const ProbeScope& scope, const FilterInstruction*& program);

}  // namespace porvanta::platform
