// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

class netprocess;

// Says on standard error why the console probe ended as it did: one line
// for every result but Established, after the result line. waited is the
// number of seconds the run waited.
void sayCause(int code, const netprocess& probe, int waited);

// The terminal's live line while the probe runs: what it waits for, the
// seconds left, and what the attempts met so far. Drawn only where standard
// error is a terminal (asked once, before the probe starts); erased before
// the result line.
class LiveLine {
public:
    LiveLine();
    bool shown() const { return terminal_; }
    void draw(const netprocess& probe, int secondsLeft) const;
    void erase() const;

private:
    bool terminal_ = false;
    int width_ = 80;
};

}  // namespace porvanta
