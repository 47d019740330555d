// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

// Makes sure standard input, output and error are open before the program
// opens anything of its own. Called first thing in main.
void openStandardStreams();

}  // namespace porvanta
