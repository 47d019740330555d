#pragma once

namespace porvanta::platform {

// True when a window could be shown now: the toolkit is told to draw
// off screen, or an X server (or a Wayland compositor) accepts a connection.
// Asked before the toolkit starts, because a toolkit that finds no display
// ends the whole process with a message of its own.
bool displayReachable();

}  // namespace porvanta::platform
