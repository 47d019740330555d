// SPDX-License-Identifier: MIT
#include "platform/process/display.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace porvanta::platform {

namespace {

// Asks libxcb, the library the toolkit itself uses, so the answer covers
// the display name, the transport and the authorisation alike. It is loaded
// only here, which keeps it out of every console run.
bool xServerReachable() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return false;
    }
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr) {
        return false;
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    if (connect == nullptr || hasError == nullptr) {
        return false;
    }
    int screen = 0;
    void* connection = connect(display, &screen);
    // The connection stays open for the life of the process. An X server
    // with no other client resets when the last one leaves, and the
    // toolkit's own connection, coming right after, would meet the reset
    // and end the process.
    return connection != nullptr && hasError(connection) == 0;
}

bool waylandReachable() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0') {
        return false;
    }
    std::string path = name;
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0') {
            return false;
        }
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool reachable =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return reachable;
}

}  // namespace

PlatformChoice usablePlatform(const PluginCheck& pluginLoads) {
    using Outcome = PlatformChoice::Outcome;
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen == nullptr || *chosen == '\0') {
        const bool wayland = waylandReachable();
        if (xServerReachable()) {
            // A desktop with both: the toolkit picks, unless the Wayland
            // plugin it might pick is not there.
            return {Outcome::Usable, wayland && !pluginLoads("wayland") ? "xcb" : ""};
        }
        if (!wayland) {
            return {Outcome::NoDisplay, {}};
        }
        // Wayland alone: without its plugin the toolkit would try X.
        if (!pluginLoads("wayland")) {
            return {Outcome::PluginMissing, "wayland"};
        }
        return {Outcome::Usable, "wayland"};
    }
    // "name:options" names the platform before the colon.
    const std::string_view platform = std::string_view(chosen).substr(0, std::string_view(chosen).find(':'));
    if (platform == "offscreen" || platform == "minimal") {
        return {Outcome::Usable, {}};
    }
    if (platform == "xcb") {
        return {xServerReachable() ? Outcome::Usable : Outcome::NoXServer, {}};
    }
    if (platform == "wayland" || platform.starts_with("wayland-")) {
        if (!waylandReachable()) {
            return {Outcome::NoCompositor, {}};
        }
        if (!pluginLoads(platform)) {
            return {Outcome::PluginMissing, std::string(platform)};
        }
        return {Outcome::Usable, {}};
    }
    // A platform we cannot check might abort the process; refuse it here.
    return {Outcome::UnknownPlatform, std::string(platform)};
}

}  // namespace porvanta::platform
