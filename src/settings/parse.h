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
    std::string third;

    void say() const;
};

// Fills the settings from the program's arguments (argv[0] is skipped) and
// judges the line; lower-cases the words it examines, in place, and prints
// nothing. Beyond the plain walk it refuses, naming the word, what would
// otherwise probe something the user did not mean: a port word that is not
// digits alone from 1 to 65535 ("tcp https", "tcp 0", "tcp 8443x"), a -t
// word that is not digits alone, "tcp" or "udp" with no port after it, and
// a host too long to be a real name. The checks that -i overrides wait for
// the end of the walk: the dialog lets the user finish the line instead.
int parse(int argc, char** argv, CommandLineNote& note);
int parse(int argc, char** argv);

}  // namespace porvanta
