// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace porvanta::test {

// How long a desktop's part (an X server, a compositor, a window manager,
// the program) may take to start, or once told to, to end. Sanitized, on a
// two-core machine at a load of 17, the program alone took seven seconds to
// end, and a cold start in a fresh root takes seconds too; the waits end as
// soon as the part is there.
inline constexpr std::chrono::seconds desktopStepLimit{90};

// The settings, as env(1) words, of a sanitizer build's program on a
// desktop, whose leak check at exit must skip the leaks of the system
// libraries that `suppressions` names. Qt's threads are detached: the last
// may still be on its way out as that check starts and reads the thread's
// dynamic thread-local blocks, whose sizes the sanitizer takes from a header
// that is its own allocator's there; the check then crashes ("Tracer caught
// signal 11"). Unwatched, those blocks are still scanned, as heap blocks
// that the thread's descriptor reaches. Builds without a sanitizer ignore
// all this.
std::vector<std::string> leakCheckEnv(const char* suppressions);

}  // namespace porvanta::test
