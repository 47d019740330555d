// SPDX-License-Identifier: MIT
// A Linux build without the system-call filter (PORVANTA_SYSTEM_CALL_FILTER
// off, for a target without libseccomp): confine_linux.cpp never asks for
// the filter there (systemCallFilterBuilt), and these only keep it linking.
#include "platform/syscall_filter_linux.h"

namespace porvanta::platform {

bool loadSystemCallFilter(const ProbeScope&) { return false; }

const char* systemCallName(int) { return nullptr; }

std::uint32_t filterArchitecture() { return 0; }

}  // namespace porvanta::platform
