// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

// One probe with the current settings; prints its result text and returns
// its code, which becomes the exit status.
int runConsole();

}  // namespace porvanta
