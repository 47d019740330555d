// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "settings/reason.h"

namespace porvanta {

inline constexpr int parseUsable = 0;
inline constexpr int parseRefused = -1;

// What the user should hear about a command line, said by the caller
// through sayReason: why a refused line was refused, with the word at
// fault, or which word a usable line took as its host when that may not be
// the one meant (a later word replaced it, or it looks like an option).
// No reason: nothing to say, as for a usable line that reads plainly or an
// empty line, which asks for the usage text and nothing else.
struct CommandLineNote {
    std::optional<Reason> reason;
    std::string first;
    std::string second;

    void say() const;
};

// Fills the settings from the program's arguments (argv[0] is skipped) and
// judges the line. Lower-cases the arguments it examines, in place. Prints
// nothing; the caller shows the usage text on parseRefused, and says the
// note.
//
// Choices of ours beyond the plain walk:
//  - The port word must be decimal digits alone with a value from 1 to
//    65535, and the word after -t digits alone: "tcp https", "tcp 0",
//    "tcp 8443x", "tcp -t3" and "-t5s" are refused with a reason that names
//    the word, instead of probing port 0 (or 8443) until the time-out. The
//    check of the port word waits for the end of the walk, like the other
//    checks that -i overrides.
//  - "tcp" or "udp" as the last argument has no port after it: the line is
//    refused (unless -i is given, where the dialog lets the user finish it).
//  - A host longer than option::hostMaxLength cannot be a real host name:
//    the line is refused rather than probing a silently shortened name
//    (again unless -i is given; the dialog then shows the cut text).
int parse(int argc, char** argv, CommandLineNote& note);
int parse(int argc, char** argv);

}  // namespace porvanta
