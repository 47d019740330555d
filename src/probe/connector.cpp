// SPDX-License-Identifier: MIT
#include "probe/connector.h"

#include <cstdint>

#include "platform/socket.h"
#include "platform/thread.h"
#include "probe/netprocess.h"
#include "settings/option.h"

namespace porvanta {

namespace {

using platform::SocketHandle;
using platform::SocketKind;

constexpr int retryMilliseconds = 500;
// How long a datagram's answer may take before the datagram counts as lost.
constexpr int silenceMilliseconds = 1000;
constexpr unsigned char probeByte = 0x63;

// A fresh socket for every attempt: after a failed connect some systems
// refuse to connect the same socket again, and a new one behaves alike
// everywhere. Returns the code to report.
int connectStream(const platform::Ipv4Endpoint& target) {
    for (;;) {
        SocketHandle socket = platform::invalidSocket;
        if (platform::openSocket(SocketKind::Stream, socket) != 0) {
            return SocketError;
        }
        const bool connected = platform::connectTo(socket, target) == 0;
        platform::closeSocket(socket);
        if (connected) {
            return Established;
        }
        platform::sleepMilliseconds(retryMilliseconds);
    }
}

// How many datagrams and error reports one look at the socket takes at most,
// so that a peer flooding it cannot keep the worker from sending again.
constexpr int waitingLimit = 64;

// Reads whatever already waits in the socket, without waiting: true when one
// of the datagrams holds the probe byte. An answer can come after its second
// of silence and wait there while the next datagram went into a port that has
// closed since (a remote side closes once it has answered). The error report
// for that one is handed out before the answer, so a receive alone would
// never reach it.
bool answerWaiting(SocketHandle socket) {
    for (int taken = 0; taken < waitingLimit; ++taken) {
        unsigned char reply = 0;
        std::size_t received = 0;
        platform::Ipv4Endpoint sender;
        const int error = platform::receiveWaiting(socket, &reply, 1, received, sender);
        if (error == 0 && received >= 1 && reply == probeByte) {
            return true;
        }
        if (platform::isNothingWaiting(error)) {
            return false;
        }
    }
    return false;
}

// One byte out, the same byte back from anybody. Every failure counts alike
// and sends again 500 ms later: a send the system refused (a firewall rule,
// a route not there yet), a receive that failed (the port was reported
// unreachable), a wrong answer, or a second of silence (the datagram or its
// answer was lost, or the unreachable report never came). A late answer to
// an earlier datagram counts as well, whenever it is found.
int exchangeDatagram(const platform::Ipv4Endpoint& target) {
    SocketHandle socket = platform::invalidSocket;
    if (platform::openSocket(SocketKind::Datagram, socket) != 0) {
        return SocketError;
    }
    // Best effort, both: without the first a closed port is merely silent,
    // without the second a lost datagram is never sent again.
    platform::watchUnreachable(socket);
    platform::setReceiveTimeout(socket, silenceMilliseconds);
    // Before every datagram out and after every failed receive, what already
    // waits is read first.
    while (!answerWaiting(socket)) {
        if (platform::sendTo(socket, &probeByte, 1, target) == 0) {
            unsigned char reply = 0;
            std::size_t received = 0;
            platform::Ipv4Endpoint sender;
            if (platform::receiveFrom(socket, &reply, 1, received, sender) == 0 &&
                received >= 1 && reply == probeByte) {
                break;
            }
            if (answerWaiting(socket)) {
                break;
            }
        }
        platform::sleepMilliseconds(retryMilliseconds);
    }
    platform::closeSocket(socket);
    return Established;
}

}  // namespace

void connectWorker(netprocess& probe) {
    if (platform::startSockets() != 0) {
        probe.finish(Failure);
        return;
    }
    const int port = option::getPort();
    const char* host = option::getHost();
    const int protocol = option::getProtocol();
    // These end without a report, so the attempt runs into its time-out.
    if (port <= 0 || port > 65535 || host[0] == '\0') {
        platform::releaseSockets();
        return;
    }
    platform::Ipv4Endpoint target;
    target.port = static_cast<std::uint16_t>(port);
    switch (platform::resolveIPv4(host, target.address)) {
    case platform::Resolution::NotFound:
        probe.finish(HostNotFound);
        platform::releaseSockets();
        return;
    case platform::Resolution::NotIPv4:
        probe.finish(NotIPv4);
        platform::releaseSockets();
        return;
    case platform::Resolution::Resolved:
        break;
    }
    probe.setUpDone();
    if (protocol == 0) {
        probe.finish(connectStream(target));
    } else if (protocol == 1) {
        probe.finish(exchangeDatagram(target));
    }
    platform::releaseSockets();
}

}  // namespace porvanta
