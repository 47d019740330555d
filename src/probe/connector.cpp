// SPDX-License-Identifier: MIT
#include "probe/connector.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/net/socket.h"
#include "platform/net/stop_signal.h"
#include "platform/process/thread.h"
#include "probe/netprocess.h"
#include "settings/option.h"

namespace porvanta {

namespace {

using platform::SocketHandle;
using platform::SocketKind;
using Clock = std::chrono::steady_clock;

constexpr int retryMilliseconds = 500;
// The attempts overlap: one starts every 500 ms on a fresh socket, whatever
// the earlier ones wait for, so a firewall rule lifted while they wait is
// met by the next, not after the system's growing SYN back-off (1, 3, 7,
// 15, 31 s on Linux). Each of them but one is short-lived: the system sends
// its SYN once more after a second, and the connector gives it up before
// the system would send a third (two seconds after the first on Linux
// since 6.5, three before), so into silence that makes about four SYNs a
// second, and a path slower than 1.9 s there and back is left to the one
// that is not. That one, the oldest, is lasting: it keeps the system's
// whole back-off and is never given up, so a handshake slower than the
// short-lived ones can wait for (a satellite link, an overloaded VPN, a
// tarpit) still connects before the run's time is up.
constexpr int attemptLifeMilliseconds = 1900;
// So at most this many are in flight at once: the short-lived ones and the
// lasting one.
constexpr std::size_t mostInFlight =
    (attemptLifeMilliseconds + retryMilliseconds - 1) / retryMilliseconds + 1;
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

// The one place where every attempt's end passes, with its socket still
// open: the report reads the network's report of the end from it.
void attemptOver(netprocess& probe, SocketHandle socket, int error) {
    ProbeReport& report = probe.report();
    if (error == attemptReachedItself) {
        report.attemptEnded(ProbeReport::Outcome::Refused);  // nothing listens there
    } else if (error == attemptWrongAnswer) {
        report.attemptEnded(ProbeReport::Outcome::WrongAnswer);
    } else {
        report.attemptEnded(socket, error);
    }
    probe.attemptEnded(error);
}

// Ends one TCP attempt whose handshake has ended with `error` (0: it
// connected) and closes its socket. True when it reached the target.
bool streamAttemptOver(netprocess& probe, SocketHandle socket, int error) {
    if (error == 0 && talksToItself(socket)) {
        // Reset, not closed: a closed one would hold the port in TIME_WAIT
        // for a minute, and the server this probe may be waiting for could
        // not take it.
        attemptOver(probe, socket, attemptReachedItself);
        platform::abortSocket(socket);
        return false;
    }
    attemptOver(probe, socket, error);
    platform::closeSocket(socket);
    return error == 0;
}

struct Attempt {
    SocketHandle socket;
    bool lasting;
    Clock::time_point givenUpAt;  // not for the lasting one
};

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Ends a short-lived attempt whose time is up. Its handshake may have ended
// since the last wait, and the target then counts it as a connection: it is
// asked once, without waiting, so that the two sides never disagree. True
// when it reached the target.
bool giveUp(netprocess& probe, SocketHandle socket) {
    bool ended = false;
    if (platform::waitForConnects(&socket, 1, 0, &ended) == 0 && ended) {
        return streamAttemptOver(probe, socket, platform::connectOutcome(socket));
    }
    attemptOver(probe, socket, platform::timedOutError());
    platform::closeSocket(socket);
    return false;
}

// Attempts that overlap, each on a fresh socket (see attemptLifeMilliseconds
// above). A fresh socket for every attempt also spares the question of
// whether a socket may connect again after a failed connect, which systems
// answer differently. Returns the code to report.
int connectStream(netprocess& probe, const platform::Ipv4Endpoint& target) {
    Attempt inFlight[mostInFlight];
    std::size_t count = 0;
    int code = TimedOut;  // never reported: the loop ends only with a result
    auto nextStart = Clock::now();
    for (bool done = false; !done && !probe.stopped();) {
        auto now = Clock::now();
        // Those whose time is up go first, so that the start due now finds
        // their slots free.
        for (std::size_t index = count; index-- > 0;) {
            if (inFlight[index].lasting || inFlight[index].givenUpAt > now) {
                continue;
            }
            const SocketHandle socket = inFlight[index].socket;
            inFlight[index] = inFlight[--count];
            if (giveUp(probe, socket)) {
                code = Established;
                done = true;
                break;
            }
        }
        if (done) {
            break;
        }
        if (now >= nextStart) {
            nextStart = now + std::chrono::milliseconds(retryMilliseconds);
            if (count < mostInFlight) {
                bool lasting = true;
                for (std::size_t index = 0; index < count; ++index) {
                    lasting = lasting && !inFlight[index].lasting;
                }
                SocketHandle socket = platform::invalidSocket;
                if (const int error = platform::openConnecting(socket, lasting)) {
                    probe.report().failed("socket", error);
                    code = SocketError;
                    break;
                }
                probe.report().attemptStarted(socket);
                const int error = platform::startConnect(socket, target);
                if (platform::isConnectPending(error)) {
                    inFlight[count++] = {socket, lasting,
                                         now + std::chrono::milliseconds(attemptLifeMilliseconds)};
                } else if (streamAttemptOver(probe, socket, error)) {
                    code = Established;
                    break;
                }
            }
        }
        auto wakeAt = nextStart;
        for (std::size_t index = 0; index < count; ++index) {
            if (!inFlight[index].lasting) {
                wakeAt = std::min(wakeAt, inFlight[index].givenUpAt);
            }
        }
        const int wait = millisecondsUntil(wakeAt, now);
        if (count == 0) {
            probe.stopSignal().pause(wait);
            continue;
        }
        SocketHandle sockets[mostInFlight];
        bool ended[mostInFlight] = {};
        for (std::size_t index = 0; index < count; ++index) {
            sockets[index] = inFlight[index].socket;
        }
        if (platform::waitForConnects(sockets, count, wait, ended, probe.stopSignal().handle()) != 0) {
            // The wait itself failed (no memory, a signal): wait as planned.
            probe.stopSignal().pause(wait);
            continue;
        }
        // From the last, so that moving the last one into a gap never
        // skips an ended one.
        for (std::size_t index = count; index-- > 0;) {
            if (!ended[index]) {
                continue;
            }
            const SocketHandle socket = inFlight[index].socket;
            inFlight[index] = inFlight[--count];
            if (streamAttemptOver(probe, socket, platform::connectOutcome(socket))) {
                code = Established;
                done = true;
                break;
            }
        }
    }
    // Reset: one that has just reached a peer, or itself, would otherwise
    // stay on a port in TIME_WAIT.
    for (std::size_t index = 0; index < count; ++index) {
        platform::abortSocket(inFlight[index].socket);
    }
    return code;
}

// A datagram socket whose one peer is the target, so that the system drops
// whatever any other endpoint sends it from then on. Tried again every
// 500 ms while the connect fails (no route yet) or the socket got the
// target's own endpoint. Returns the code to report; Established only with
// the socket in `socket`.
int openExchange(const platform::Ipv4Endpoint& target, SocketHandle& socket,
                 ProbeReport& report, const platform::StopSignal& stop) {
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
        if (stop.pause(retryMilliseconds)) {
            return TimedOut;  // not reported: the run is over
        }
    }
}

// How many datagrams and error reports one look at the socket takes at most,
// so that a peer flooding it cannot keep the worker from sending again.
constexpr int waitingLimit = 64;

enum class Heard { Answer, WrongAnswer, Stranger };

// What one received datagram is. Only the target's own endpoint may answer:
// the system drops other senders only from the connect on, and whatever
// reached the port between its binding and the connect is still queued.
Heard judge(unsigned char reply, std::size_t received, const platform::DatagramEnds& ends,
            const platform::Ipv4Endpoint& target) {
    if (ends.remote != target) {
        return Heard::Stranger;
    }
    return received >= 1 && reply == probeByte ? Heard::Answer : Heard::WrongAnswer;
}

// Reads whatever already waits in the socket, without waiting: true when one
// of the datagrams is the target's answer. An answer can come after its
// second of silence and wait there while the next datagram went into a port
// that has closed since (a remote side closes once it has answered). The
// error report for that one is handed out before the answer, so a receive
// alone would never reach it. What else waits belongs to rounds that have
// ended already.
bool answerWaiting(netprocess& probe, SocketHandle socket, const platform::Ipv4Endpoint& target) {
    for (int taken = 0; taken < waitingLimit; ++taken) {
        unsigned char reply = 0;
        std::size_t received = 0;
        platform::DatagramEnds ends;
        const int error = platform::receiveWaiting(socket, &reply, 1, received, ends);
        if (error == 0 && judge(reply, received, ends, target) == Heard::Answer) {
            attemptOver(probe, socket, 0);
            return true;
        }
        if (platform::isNothingWaiting(error)) {
            return false;
        }
    }
    return false;
}

// Waits for the answer to the datagram just sent: true when the target's
// answer came. A datagram from anybody else is passed over and the wait
// goes on; the receive's own time-out bounds each wait.
bool awaitAnswer(netprocess& probe, SocketHandle socket, const platform::Ipv4Endpoint& target) {
    for (int taken = 0; taken < waitingLimit; ++taken) {
        unsigned char reply = 0;
        std::size_t received = 0;
        platform::DatagramEnds ends;
        if (!platform::waitReadable(socket, probe.stopSignal(), silenceMilliseconds)) {
            if (!probe.stopped()) {
                attemptOver(probe, socket, platform::timedOutError());
            }
            return false;
        }
        if (const int error = platform::receiveFrom(socket, &reply, 1, received, ends)) {
            attemptOver(probe, socket, error);
            return false;
        }
        switch (judge(reply, received, ends, target)) {
        case Heard::Answer:
            attemptOver(probe, socket, 0);
            return true;
        case Heard::WrongAnswer:
            attemptOver(probe, socket, attemptWrongAnswer);
            return false;
        case Heard::Stranger:
            break;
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
// endpoint sends neither ends the exchange nor counts as a wrong answer.
int exchangeDatagram(netprocess& probe, const platform::Ipv4Endpoint& target) {
    SocketHandle socket = platform::invalidSocket;
    if (const int code = openExchange(target, socket, probe.report(), probe.stopSignal());
        code != Established) {
        return code;
    }
    // Best effort, both: the first makes sure that a report of a closed port
    // ends the receive wherever the system would keep it back, without the
    // second a lost datagram is never sent again.
    platform::watchUnreachable(socket);
    platform::setReceiveTimeout(socket, silenceMilliseconds);
    // Before every datagram out and after every failed receive, what already
    // waits is read first.
    while (!answerWaiting(probe, socket, target)) {
        probe.report().attemptStarted(socket);
        if (const int error = platform::sendToPeer(socket, &probeByte, 1)) {
            attemptOver(probe, socket, error);
        } else if (awaitAnswer(probe, socket, target) || answerWaiting(probe, socket, target)) {
            break;
        }
        if (probe.stopSignal().pause(retryMilliseconds)) {
            break;  // not reported: the run is over
        }
    }
    platform::closeSocket(socket);
    return Established;
}

}  // namespace

void connectWorker(netprocess& probe) {
    ProbeReport& report = probe.report();
    const int port = option::getPort();
    const char* host = option::getHost();
    const int protocol = option::getProtocol();
    report.began(false, host, port, protocol);
    if (const int error = platform::startSockets()) {
        report.failed("WSAStartup", error);
        probe.finish(Failure);
        return;
    }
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
    if (protocol == 0 || protocol == 1) {
        const int code = protocol == 0 ? connectStream(probe, target) : exchangeDatagram(probe, target);
        if (!probe.stopped()) {
            probe.finish(code);
        }
    }
    platform::releaseSockets();
}

}  // namespace porvanta
