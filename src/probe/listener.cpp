// SPDX-License-Identifier: MIT
#include "probe/listener.h"

#include <cstdint>

#include "platform/net/socket.h"
#include "platform/net/stop_signal.h"
#include "probe/netprocess.h"
#include "settings/option.h"

namespace porvanta {

namespace {

using platform::SocketHandle;
using platform::SocketKind;

// Another socket on the port is PortInUse whether the bind or the listen
// finds it: two runs may both bind a port left in TIME_WAIT, and the slower
// one learns at its listen that the other took it.
// The holder is looked up at once, while the process may still read the
// system's tables.
int takeFailure(ProbeReport& report, const char* call, int error, SocketKind kind,
                std::uint16_t port) {
    if (platform::isAddressInUse(error)) {
        report.portHeld(kind, port);
        return PortInUse;
    }
    report.failed(call, error);
    return Failure;
}

// Takes the port and accepts one connection from anybody. Nothing is read or
// written: the connection getting through is the whole answer.
int answerStream(netprocess& probe, SocketHandle socket, std::uint16_t port) {
    ProbeReport& report = probe.report();
    if (const int error = platform::bindAny(socket, SocketKind::Stream, port)) {
        return takeFailure(report, "bind", error, SocketKind::Stream, port);
    }
    if (const int error = platform::listenMax(socket)) {
        return takeFailure(report, "listen", error, SocketKind::Stream, port);
    }
    report.listening();
    probe.setUpDone();
    SocketHandle accepted = platform::invalidSocket;
    if (const int error = platform::acceptOne(socket, accepted, probe.stopSignal())) {
        if (probe.stopped()) {
            return TimedOut;  // not reported
        }
        report.failed("accept", error);
        return Failure;
    }
    platform::closeSocket(accepted);
    return Established;
}

// Takes the port and echoes the first byte of one datagram to its sender,
// from the address the datagram was sent to: a prober takes its answer only
// from the address it probed, and on a host with several addresses the
// system's own choice of source may be another one.
int answerDatagram(netprocess& probe, SocketHandle socket, std::uint16_t port) {
    ProbeReport& report = probe.report();
    if (const int error = platform::bindAny(socket, SocketKind::Datagram, port)) {
        return takeFailure(report, "bind", error, SocketKind::Datagram, port);
    }
    // Best effort: without it the answer leaves from the address the
    // system's routes pick, as any plain echo server's does.
    platform::watchDestination(socket);
    report.listening();
    probe.setUpDone();
    unsigned char byte = 0;
    std::size_t received = 0;
    platform::DatagramEnds ends;
    if (!platform::waitReadable(socket, probe.stopSignal(), -1)) {
        return TimedOut;  // stopped: not reported
    }
    if (const int error = platform::receiveFrom(socket, &byte, 1, received, ends)) {
        report.failed("recvfrom", error);
        return Failure;
    }
    if (received < 1) {
        report.emptyDatagram(ends.remote);
        return Failure;
    }
    platform::sendAnswer(socket, &byte, 1, ends);
    return Established;
}

}  // namespace

void listenWorker(netprocess& probe) {
    const int port = option::getPort();
    const int protocol = option::getProtocol();
    probe.report().began(true, "", port, protocol);
    if (port <= 0 || port > 65535) {
        return;  // no report: the attempt runs into its time-out
    }
    if (const int error = platform::startSockets()) {
        probe.report().failed("WSAStartup", error);
        probe.finish(Failure);
        return;
    }
    if (protocol == 0 || protocol == 1) {
        const SocketKind kind = protocol == 0 ? SocketKind::Stream : SocketKind::Datagram;
        SocketHandle socket = platform::invalidSocket;
        if (const int error = platform::openSocket(kind, socket)) {
            probe.report().failed("socket", error);
            probe.finish(SocketError);
        } else {
            const auto bound = static_cast<std::uint16_t>(port);
            const int code = kind == SocketKind::Stream ? answerStream(probe, socket, bound)
                                                        : answerDatagram(probe, socket, bound);
            // The port is let go of first: once stopped, the waiting side
            // waits for that, and a late result is not read.
            platform::closeSocket(socket);
            if (!probe.stopped()) {
                probe.finish(code);
            }
        }
    }
    platform::releaseSockets();
}

}  // namespace porvanta
