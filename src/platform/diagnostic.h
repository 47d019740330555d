// SPDX-License-Identifier: MIT
#pragma once

#include <initializer_list>
#include <string_view>

namespace porvanta::platform {

// Writes one line to standard error: "porvanta: ", the parts, a line feed.
// Standard output carries only the result, so scripts that keep it still
// learn why a run was refused. The line goes out in a single write: lines
// of two threads never mix, nothing waits in a buffer, and a signal handler
// may call it, since it allocates nothing and takes no lock. Control bytes
// in the parts (a word from the command line) are shown as "?". A line longer
// than its buffer is cut; a failed write is ignored, as the status alone
// must carry the outcome then.
void writeDiagnostic(std::initializer_list<std::string_view> parts);

// Writes the text to standard output as it is, past any stdio buffer: for a
// result text where stdio may not be used, in a signal handler.
void writeStandardOutput(std::string_view text);

}  // namespace porvanta::platform
