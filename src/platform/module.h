// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace porvanta::platform {

// The absolute path of the running program, or empty when it cannot be told.
std::string executablePath();

// Loads a shared module; nullptr when it is missing or does not load. A
// loaded module is never unloaded: threads it started may outlive its use.
void* loadModule(const std::string& path);

void* moduleSymbol(void* module, const char* name);

}  // namespace porvanta::platform
