// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

// The program: toolkit start-up, the command line, then the dialog or one
// console probe. Returns the exit status.
int runMain(int argc, char** argv);

}  // namespace porvanta
