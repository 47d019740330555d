// SPDX-License-Identifier: MIT
#pragma once

// Where tests lay faults over the socket layer: every socket implementation
// asks here first. The program links the seam that lets every call run
// (fault_seam_none.cpp); test programs link one that fails, holds or slows
// calls on demand.
#include <cstddef>

#include "platform/net/socket.h"

namespace porvanta::platform::seam {

// 0 lets the call run; any other value is the error it returns instead.
int socketCreationError();
int bindError();
// Before the listen itself, which a test may hold here.
int listenError();
// Counted off by the calls that take them; an accept takes its error as if
// the system had reported it, so a transient one is retried.
int acceptError();
int sendError();
// Not 0: the kernel's socket diagnostics count as missing.
int socketDiagnosticsError();
// True: every lookup reports the name as not found.
bool resolutionFails();

// Just before a connect asks the system (POSIX layer).
void beforeConnect(SocketHandle socket);
// What startConnect reports for a connect that the system began with error.
int connectStarted(SocketHandle socket, int error);
// The wait for the first of these connects to end, over the system's own.
int waitForConnects(const SocketHandle* sockets, std::size_t count, int milliseconds,
                    bool* ended, SocketHandle wake);

}  // namespace porvanta::platform::seam
