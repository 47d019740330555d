// SPDX-License-Identifier: MIT
#pragma once

// The faults a test lays over the platform layer, through the seam that
// test programs link in place of the program's (platform/net/fault_seam.h).
// Each stays set until changed or until clearSocketFaults().
#include <cstdint>

namespace porvanta::test {

// 0 lets the call run; any other value is returned as its error.
void failSocketCreation(int error);
void failBind(int error);
void failListen(int error);
// The next listen waits, with its socket bound, until releaseListen() (or
// ten seconds). listenHeld() tells whether one waits now.
void holdNextListen();
void releaseListen();
bool listenHeld();
// While set, the kernel's socket diagnostics count as missing: the table of
// TCP sockets is read the way kernels without them allow.
void failSocketDiagnostics(int error);
// The next `times` sends, or accepts, fail with the error before the system
// is asked. An accept takes the error as if the system had reported it, so a
// transient one is retried.
void failSend(int error, int times);
void failAccept(int error, int times);
// While above 0, a stream connect is seen to end no sooner than that many
// milliseconds after it began, as over a slow or distant path: its
// handshake is done, but waitForConnects holds it back until then.
void holdConnects(int milliseconds);
// While above 0, a datagram socket's connect (POSIX layer) first binds to a
// port of the system's choice, waits that many milliseconds and only then
// connects, so that a test can send into the port before the system drops
// other senders. datagramPortBeforeConnect() is that port (0: none yet).
void widenDatagramConnect(int milliseconds);
int datagramPortBeforeConnect();
// While set, every lookup reports the name as not found.
void failResolution(bool fail);
void clearSocketFaults();

// While set, starting a thread fails with EAGAIN as if the system had no
// threads left.
void failThreadCreation(bool fail);
// How many threads have been asked for, and how many held handles let go
// of, since the start: a test tells one from two, or none.
std::uint64_t threadsAskedFor();
std::uint64_t releasedThreadHandles();

}  // namespace porvanta::test
