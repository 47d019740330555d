// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

class netprocess;

// Local mode: reaches the target host and port, retrying until it succeeds,
// and reports through probe.finish(). Runs on the probe's worker thread.
//
// Every attempt that ends is passed once to probe.attemptEnded(error):
// 0 when it reached the target; the platform's error, as the system gave it,
// when it failed (for a TCP attempt whose time ran out, the platform's
// time-out error; for a UDP datagram left unanswered, the same); or one of the marks below for an end that has no error
// of its own.
void connectWorker(netprocess& probe);

// The system gave the attempt's socket the target's own endpoint, so it
// reached itself, which proves nothing about the port.
inline constexpr int attemptReachedItself = -1;
// The target answered a datagram with another byte than the probe's.
inline constexpr int attemptWrongAnswer = -2;

}  // namespace porvanta
