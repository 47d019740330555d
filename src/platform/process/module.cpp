// SPDX-License-Identifier: MIT
#include "platform/process/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace porvanta::platform {

namespace {

std::string loaderError() {
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

}  // namespace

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
LoadedModule loadModule(const std::string& path) {
    LoadedModule loaded;
    loaded.handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (loaded.handle == nullptr) {
        loaded.error = loaderError();
        loaded.present = ::access(path.c_str(), F_OK) == 0;
    } else {
        loaded.present = true;
    }
    return loaded;
}

void* moduleSymbol(void* module, const char* name, std::string& error) {
    dlerror();  // forget an older error, so the words are this call's
    void* symbol = dlsym(module, name);
    if (symbol == nullptr) {
        error = loaderError();
    }
    return symbol;
}

}  // namespace porvanta::platform
