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
// freshLine: a line feed goes first, for a terminal whose cursor a result
// text without one has left in the middle of a line.
void writeDiagnostic(std::initializer_list<std::string_view> parts, bool freshLine = false);

// The live line of standard error's terminal: "porvanta: " and the parts,
// cut to fit in one column less than the terminal has now (asked at each
// call: the window may have been resized), from the start of the line and
// padded with blanks over whatever the line showed before, without a line
// feed; one write. Control bytes in the parts are shown as "?", as above.
void writeLiveLine(std::initializer_list<std::string_view> parts);
// Blanks the live line, if one is shown, and leaves the cursor at its start.
void eraseLiveLine();
// From now on, an interrupt or a termination request (SIGINT, SIGTERM;
// Ctrl-C or Ctrl-Break on Windows) blanks a shown live line before it ends
// the process as it would have.
void eraseLiveLineOnInterrupt();

// Whether standard error (descriptor 2), or standard output, is a terminal.
// Asked before any confinement, which may forbid asking.
bool standardErrorIsTerminal();
bool standardOutputIsTerminal();

// Whether standard output and standard error reach one place: the same
// terminal, file or pipe (2>&1, a journal, a CI log), where the bytes of the
// two streams follow each other in one text.
bool standardStreamsShareAPlace();

// The system's own message for an error code (errno, or a Winsock or
// Win32 error), without a final full stop or line end.
std::string_view systemMessage(int error, char (&buffer)[256]);

// Writes the text to standard output as it is, past any stdio buffer: for a
// result text where stdio may not be used, in a signal handler.
void writeStandardOutput(std::string_view text);

}  // namespace porvanta::platform
