// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace porvanta::platform {

// Tells whether the toolkit's plugin for a platform ("wayland", ...) loads.
using PluginCheck = std::function<bool(std::string_view platform)>;

// The platform a window can be shown on now, asked before the toolkit
// starts, because a toolkit that finds no usable display ends the whole
// process with a message of its own. nullopt: none (no display that
// answers, or no plugin for it). An empty name: leave the choice to the
// toolkit. Otherwise the name for the toolkit's QT_QPA_PLATFORM. A Wayland
// compositor counts only when the Wayland plugin loads; it is asked
// about only then.
std::optional<std::string> usablePlatform(const PluginCheck& pluginLoads);

}  // namespace porvanta::platform
