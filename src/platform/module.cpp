// SPDX-License-Identifier: MIT
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace porvanta::platform {

std::string executablePath() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(path, static_cast<std::size_t>(length));
}

// Lazy binding: the dialog module pulls in the toolkit's libraries, and
// resolving every one of their symbols up front costs the dialog a visible
// part of its start-up for functions it never calls.
void* loadModule(const std::string& path) { return dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL); }

void* moduleSymbol(void* module, const char* name) { return dlsym(module, name); }

}  // namespace porvanta::platform
