// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QWidget>

namespace porvanta::dialog {

// The name the desktop entry gives the program's icon in the icon theme.
inline constexpr const char* iconThemeName = "porvanta";

// The program's icon at the sizes task bars and docks ask a window for:
// from the desktop's icon theme, so a theme's own version wins, or else
// the copy built into the module (Qt reads the installed SVG only where
// its SVG plugin is installed).
QIcon programIcon();

// Gives the program's windows that icon once `window` has been drawn for
// the first time. Looking it up reads the icon themes (over a thousand file
// calls) and loads an image plugin or two, which would otherwise delay the
// dialog's first appearance by a fifth; task bars and docks take the icon
// whenever it comes.
void setProgramIconOnceDrawn(QWidget& window);

}  // namespace porvanta::dialog
