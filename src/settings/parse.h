// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

inline constexpr int parseUsable = 0;
inline constexpr int parseRefused = -1;

// Fills the settings from the program's arguments (argv[0] is skipped) and
// judges the line. Lower-cases the arguments it examines, in place. Prints
// nothing; the caller shows the usage text on parseRefused.
//
// Two choices of ours beyond the plain walk:
//  - "tcp" or "udp" as the last argument has no port after it: the line is
//    refused (unless -i is given, where the dialog lets the user finish it).
//  - A host longer than option::hostMaxLength cannot be a real host name:
//    the line is refused rather than probing a silently shortened name
//    (again unless -i is given; the dialog then shows the cut text).
int parse(int argc, char** argv);

}  // namespace porvanta
