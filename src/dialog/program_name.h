// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace porvanta::dialog {

// The title of the dialog's message boxes: the program's file name without
// directory or extension ("C:\tools\porvanta.exe" gives "porvanta").
std::string programName(std::string_view path);

}  // namespace porvanta::dialog
