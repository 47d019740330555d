// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

// The text shown when the command line is refused.
extern const char* const usageText;

// Prints usageText to standard output. argv0 is accepted for the caller's
// convenience; the text names the program the same way however it was run.
void printUsage(const char* argv0);

}  // namespace porvanta
