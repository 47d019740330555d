// SPDX-License-Identifier: MIT
#include "probe/listener.h"

#include <cstdint>

#include "platform/socket.h"
#include "probe/netprocess.h"
#include "settings/option.h"

namespace porvanta {

namespace {

using platform::SocketHandle;
using platform::SocketKind;

// Another socket on the port is PortInUse whether the bind or the listen
// finds it: two runs may both bind a port left in TIME_WAIT, and the slower
// one learns at its listen that the other took it.
int takeFailure(int error) { return platform::isAddressInUse(error) ? PortInUse : Failure; }

// Takes the port and accepts one connection from anybody. Nothing is read or
// written: the connection getting through is the whole answer.
int answerStream(netprocess& probe, SocketHandle socket, std::uint16_t port) {
    if (const int error = platform::bindAny(socket, SocketKind::Stream, port)) {
        return takeFailure(error);
    }
    if (const int error = platform::listenMax(socket)) {
        return takeFailure(error);
    }
    probe.setUpDone();
    SocketHandle accepted = platform::invalidSocket;
    if (platform::acceptOne(socket, accepted) != 0) {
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
    if (const int error = platform::bindAny(socket, SocketKind::Datagram, port)) {
        return takeFailure(error);
    }
    // Best effort: without it the answer leaves from the address the
    // system's routes pick, as any plain echo server's does.
    platform::watchDestination(socket);
    probe.setUpDone();
    unsigned char byte = 0;
    std::size_t received = 0;
    platform::DatagramEnds ends;
    if (platform::receiveFrom(socket, &byte, 1, received, ends) != 0 || received < 1) {
        return Failure;
    }
    platform::sendAnswer(socket, &byte, 1, ends);
    return Established;
}

}  // namespace

void listenWorker(netprocess& probe) {
    const int port = option::getPort();
    if (port <= 0 || port > 65535) {
        return;  // no report: the attempt runs into its time-out
    }
    if (platform::startSockets() != 0) {
        probe.finish(Failure);
        return;
    }
    const int protocol = option::getProtocol();
    if (protocol == 0 || protocol == 1) {
        const SocketKind kind = protocol == 0 ? SocketKind::Stream : SocketKind::Datagram;
        SocketHandle socket = platform::invalidSocket;
        if (platform::openSocket(kind, socket) != 0) {
            probe.finish(SocketError);
        } else {
            const auto bound = static_cast<std::uint16_t>(port);
            probe.finish(kind == SocketKind::Stream ? answerStream(probe, socket, bound)
                                                    : answerDatagram(probe, socket, bound));
            platform::closeSocket(socket);
        }
    }
    platform::releaseSockets();
}

}  // namespace porvanta
