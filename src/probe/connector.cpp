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

// The system gave the socket the target's own endpoint: with nothing on a
// local target port, a stream socket then connects to itself (a simultaneous
// open), and a datagram socket hears its own byte. Whatever it gets proves
// nothing about the port.
bool talksToItself(SocketHandle socket) {
    platform::Ipv4Endpoint local;
    platform::Ipv4Endpoint peer;
    return platform::localEndpoint(socket, local) == 0 &&
           platform::peerEndpoint(socket, peer) == 0 && local == peer;
}

// A fresh socket for every attempt: after a failed connect some systems
// refuse to connect the same socket again, and a new one behaves alike
// everywhere. Returns the code to report.
int connectStream(const platform::Ipv4Endpoint& target, ProbeReport& report) {
    for (;;) {
        SocketHandle socket = platform::invalidSocket;
        if (const int error = platform::openSocket(SocketKind::Stream, socket)) {
            report.failed("socket", error);
            return SocketError;
        }
        report.attemptStarted(socket);
        const int error = platform::connectTo(socket, target);
        report.attemptEnded(socket, error);
        bool connected = error == 0;
        if (connected && talksToItself(socket)) {
            // Nothing listens there: as good as refused.
            report.attemptEnded(ProbeReport::Outcome::Refused);
            // A failed attempt. Reset, not closed: a closed one would hold
            // the port in TIME_WAIT for a minute, and the server this probe
            // may be waiting for could not take it.
            platform::abortSocket(socket);
            connected = false;
        } else {
            platform::closeSocket(socket);
        }
        if (connected) {
            return Established;
        }
        platform::sleepMilliseconds(retryMilliseconds);
    }
}

// A datagram socket whose one peer is the target, so that the system drops
// whatever any other endpoint sends it: a byte from anybody else would
// otherwise count as the answer. Tried again every 500 ms while the connect
// fails (no route yet) or the socket got the target's own endpoint. Returns
// the code to report; Established only with the socket in `socket`.
int openExchange(const platform::Ipv4Endpoint& target, SocketHandle& socket,
                 ProbeReport& report) {
    for (;;) {
        if (const int error = platform::openSocket(SocketKind::Datagram, socket)) {
            report.failed("socket", error);
            return SocketError;
        }
        const int error = platform::connectTo(socket, target);
        if (error == 0 && !talksToItself(socket)) {
            return Established;
        }
        if (error != 0) {
            report.attemptEnded(socket, error);  // no route: no datagram went out
        }
        platform::closeSocket(socket);
        socket = platform::invalidSocket;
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
        platform::DatagramEnds ends;
        const int error = platform::receiveWaiting(socket, &reply, 1, received, ends);
        if (error == 0 && received >= 1 && reply == probeByte) {
            return true;
        }
        if (platform::isNothingWaiting(error)) {
            return false;
        }
    }
    return false;
}

// One byte out, the same byte back from the target. Every failure counts
// alike and sends again 500 ms later: a send the system refused (a firewall
// rule, a route not there yet), a receive that failed (the port was reported
// unreachable), a wrong answer, or a second of silence (the datagram or its
// answer was lost, or the unreachable report never came). A late answer to
// an earlier datagram counts as well, whenever it is found. What any other
// endpoint sends never reaches the socket, so it neither ends the exchange
// nor counts as a wrong answer.
int exchangeDatagram(const platform::Ipv4Endpoint& target, ProbeReport& report) {
    SocketHandle socket = platform::invalidSocket;
    if (const int code = openExchange(target, socket, report); code != Established) {
        return code;
    }
    // Best effort, both: the first makes sure that a report of a closed port
    // ends the receive wherever the system would keep it back, without the
    // second a lost datagram is never sent again.
    platform::watchUnreachable(socket);
    platform::setReceiveTimeout(socket, silenceMilliseconds);
    // Before every datagram out and after every failed receive, what already
    // waits is read first.
    while (!answerWaiting(socket)) {
        report.attemptStarted(socket);
        if (const int sendError = platform::sendToPeer(socket, &probeByte, 1)) {
            report.attemptEnded(socket, sendError);
        } else {
            unsigned char reply = 0;
            std::size_t received = 0;
            platform::DatagramEnds ends;
            const int error = platform::receiveFrom(socket, &reply, 1, received, ends);
            if (error == 0 && received >= 1 && reply == probeByte) {
                break;
            }
            if (error != 0) {
                report.attemptEnded(socket, error);
            } else {
                report.attemptEnded(ProbeReport::Outcome::WrongAnswer);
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
    ProbeReport& report = probe.report();
    if (const int error = platform::startSockets()) {
        report.failed("WSAStartup", error);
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
    report.lookingUp();
    platform::LookupFailure why = platform::LookupFailure::None;
    switch (platform::resolveIPv4(host, target.address, &why)) {
    case platform::Resolution::NotFound:
        report.lookupFailed(why);
        probe.finish(HostNotFound);
        platform::releaseSockets();
        return;
    case platform::Resolution::NotIPv4:
        probe.finish(NotIPv4);
        platform::releaseSockets();
        return;
    case platform::Resolution::Resolved:
        report.resolved(target.address);
        break;
    }
    probe.setUpDone();
    if (protocol == 0) {
        probe.finish(connectStream(target, report));
    } else if (protocol == 1) {
        probe.finish(exchangeDatagram(target, report));
    }
    platform::releaseSockets();
}

}  // namespace porvanta
