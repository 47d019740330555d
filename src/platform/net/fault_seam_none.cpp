// SPDX-License-Identifier: MIT
// The seam the program links: every call runs as the system has it.
#include "platform/net/fault_seam.h"
#include "platform/net/socket_system.h"

namespace porvanta::platform::seam {

int socketCreationError() { return 0; }
int bindError() { return 0; }
int listenError() { return 0; }
int acceptError() { return 0; }
int sendError() { return 0; }
int socketDiagnosticsError() { return 0; }
bool resolutionFails() { return false; }

void beforeConnect(SocketHandle) {}
int connectStarted(SocketHandle, int error) { return error; }
int waitForConnects(const SocketHandle* sockets, std::size_t count, int milliseconds,
                    bool* ended, SocketHandle wake) {
    return pollConnects(sockets, count, milliseconds, ended, wake);
}

}  // namespace porvanta::platform::seam
