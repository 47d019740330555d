// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace porvanta::platform {

// The absolute path of the running program, or empty when it cannot be told.
std::string executablePath();

// A shared module as loading it went. A loaded module is never unloaded:
// threads it started may outlive its use.
struct LoadedModule {
    void* handle = nullptr;  // nullptr: it did not load
    bool present = false;    // a file is there, whether it loaded or not
    std::string error;       // the loader's own words when it did not load
};

LoadedModule loadModule(const std::string& path);

// nullptr when the module has no such symbol; error then has the loader's
// words for it.
void* moduleSymbol(void* module, const char* name, std::string& error);

}  // namespace porvanta::platform
