// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace porvanta::platform {

// Tells whether the toolkit's plugin for a platform ("wayland", ...) loads.
using PluginCheck = std::function<bool(std::string_view platform)>;

// Where a window can be shown now, or why it cannot.
struct PlatformChoice {
    enum class Outcome {
        Usable,           // name: empty (the toolkit picks) or the QT_QPA_PLATFORM to set
        NoDisplay,        // no X server answers and no Wayland compositor does
        NoXServer,        // QT_QPA_PLATFORM asks for X, and none answers
        NoCompositor,     // QT_QPA_PLATFORM asks for Wayland, and none answers
        UnknownPlatform,  // name: what QT_QPA_PLATFORM names, not a platform we can vouch for
        PluginMissing,    // name: the platform whose plugin does not load
    };
    Outcome outcome;
    std::string name;
};

// Asked before the toolkit starts, because a toolkit that finds no usable
// display ends the whole process with a message of its own. A Wayland
// compositor counts only when the Wayland plugin loads; it is asked about
// only then.
PlatformChoice usablePlatform(const PluginCheck& pluginLoads);

}  // namespace porvanta::platform
