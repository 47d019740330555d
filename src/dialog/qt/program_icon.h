// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>

namespace porvanta::dialog {

// The name the desktop entry gives the program's icon in the icon theme.
inline constexpr const char* iconThemeName = "porvanta";

// The program's icon at the sizes task bars and docks ask a window for:
// from the desktop's icon theme, so a theme's own version wins, or else
// the copy built into the module (Qt reads the installed SVG only where
// its SVG plugin is installed).
QIcon programIcon();

}  // namespace porvanta::dialog
