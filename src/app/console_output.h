// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace porvanta {

// The one place that writes what a console run prints: the result line on
// standard output, then the cause line (or the reason of a trapped call) on
// standard error. It knows where the two streams go, asked once before the
// worker starts (the confinement after its set-up may forbid asking), so
// that a cause line never runs on from a result text that ends without a
// line feed, wherever both are read together. Safe in a signal handler.
namespace console_output {

// Asks where standard output and standard error go; where standard error
// is a terminal, an interrupt blanks the live line from now on.
void learnStreams();
bool errorIsTerminal();
bool outputIsTerminal();

// Writes the result text of the code to standard output, as it is, once:
// whoever claims the line first (the console, or the handler of a trapped
// call) writes it; false when the other one has claimed it.
bool writeResult(int code);

// The live line, on standard error's terminal only: drawn over the last
// drawing, cut to the terminal's width as it is now; blanked before the
// result, and by an interrupt or a termination request before the end.
void drawLive(std::string_view text);
void eraseLive();

// Writes one line "porvanta: " and the text to standard error, on a line of
// its own where a result text left one open in the same place.
void writeCause(std::string_view text);

}  // namespace console_output

}  // namespace porvanta
