// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

class netprocess;

// Says on standard error why the console probe ended as it did: one line
// for every result but Established, after the result line. waited is the
// number of seconds the run waited.
void sayCause(int code, const netprocess& probe, int waited);

// The terminal's live line while the probe runs: the seconds left first,
// then what the attempts met so far, then what the run waits for, so that
// a narrow terminal cuts the target before the countdown. Drawn only where
// standard error is a terminal. Both lines name only what the probe's
// report recorded, never the settings.
void drawLiveLine(const netprocess& probe, int secondsLeft, int secondsInAll);

}  // namespace porvanta
