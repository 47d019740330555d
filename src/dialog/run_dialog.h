// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

// Printed when the dialog cannot be shown; the program then ends with -1.
inline constexpr const char* toolkitErrorText = "init: MFC error\n";

// Per-process start-up of the dialog toolkit that the console path needs.
// The console never loads the toolkit itself, so there is nothing to do here
// until a dialog is actually asked for.
bool initialiseToolkit();

// Opens the test dialog and returns the exit status: 0 once the dialog has
// been closed, -1 (after printing toolkitErrorText) when it cannot be shown.
int runDialog();

}  // namespace porvanta
