// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

// Makes sure standard input, output and error are open before the program
// opens anything of its own. Called first thing in main.
void openStandardStreams();

// Lets a write to a pipe whose reader has gone fail instead of ending the
// process by SIGPIPE: the exit status carries the result, and `| head` or a
// reader that quit must not change it. For the console run only.
void ignoreBrokenPipe();

}  // namespace porvanta
