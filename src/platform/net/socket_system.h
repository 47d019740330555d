// SPDX-License-Identifier: MIT
#pragma once

// The system's socket headers and what both socket implementations build
// from them. Only the socket layer's own files include this; the one choice
// between the two APIs' headers is made here.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/net/socket.h"

namespace porvanta::platform {

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint);
Ipv4Endpoint fromSockaddr(const sockaddr_in& address);

// The system's own wait behind waitForConnects (socket_connects.cpp), over
// which the fault seam may lay its own.
// A readable `wake` (a stop signal's handle) ends it early.
int pollConnects(const SocketHandle* sockets, std::size_t count, int milliseconds, bool* ended,
                 SocketHandle wake = invalidSocket);
// The error with which a connect that goes on in the background returns.
int pendingConnectError();

#ifndef _WIN32
// True when the kernel lists at least one TCP socket on this local port that
// an IPv4 wildcard bind can clash with, and every such socket is closing
// with no process owning it (see tcp_tally.h).
bool onlyClosingOn(std::uint16_t port);
#endif

}  // namespace porvanta::platform
