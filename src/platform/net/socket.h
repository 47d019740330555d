// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

// Every socket call of the program goes through here, so the probe workers
// stay free of system headers and #ifdefs. One implementation per socket API
// (Berkeley sockets, Winsock) sits beside this header; CMake picks one.
//
// Calls that can fail return 0 on success and otherwise the platform's own
// error code (errno, or the Winsock error), untouched, so the caller can
// decide what it means.
namespace porvanta::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle invalidSocket = -1;

enum class SocketKind { Stream, Datagram };

class StopSignal;

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// Where one received datagram came from, and the local address it was sent
// to (0 where the system did not say: see watchDestination).
struct DatagramEnds {
    Ipv4Endpoint remote;
    std::uint32_t localAddress = 0;
};

enum class Resolution {
    Resolved,  // address holds the first IPv4 address
    NotFound,  // the name did not resolve, for whatever reason
    NotIPv4,   // the host is an IPv6 literal; nothing was looked up
};

// Why a name did not resolve, as far as the resolver says.
enum class LookupFailure {
    None,
    NoSuchName,    // the name does not exist (or the query was malformed: FORMERR reads alike)
    NoIPv4,        // the name exists, with no address at all
    OnlyIPv6,      // the name exists, with IPv6 addresses only
    NoAnswer,      // the resolver did not answer, refused or failed (a temporary failure)
    NotAName,      // no valid host name, so no name server was asked
    Unresolvable,  // any other failure, or no lookup was allowed
};

// What ended one attempt (a connect, or a datagram and its answer), as far
// as the system can tell from the error and the network's report.
enum class AttemptEnd {
    Reached,
    Refused,              // a reset, or a report that the port is closed
    NoAnswer,             // nothing came back in time
    HostUnreachable,      // no answer on the host's network (ARP), or a router's report
    NetworkUnreachable,   // no route, here or at a router
    Prohibited,           // a report that a firewall rejects it
    RefusedHere,          // this computer's own firewall refused to send it
    PortUnreachable,      // a report that the port is closed, where a closed port would reset
    ProtocolUnreachable,  // a report that the protocol is not taken there
    TimeExceeded,         // its time to live ran out on the way
    OtherReport,          // a report of another kind (NetworkReport says which)
    Other,                // any other error
    // Where the system's error alone is all there is (Winsock), a firewall's
    // administratively-prohibited report reads as one of the two kinds of
    // unreachable, and cannot be told from it.
    HostUnreachableOrProhibited,
    NetworkUnreachableOrProhibited,
};

// The network's report that ended an attempt, where the system keeps one:
// who sent it and its own kind, so that a router's report can be told from
// the host's. Not seen where the attempt ended without one (a reset,
// silence) or the system keeps none.
struct NetworkReport {
    bool seen = false;
    bool fromHere = false;       // sent by this computer, from the attempt's own address
    std::uint32_t sender = 0;    // its source address, in host byte order
    unsigned char type = 0;      // ICMP type and code
    unsigned char code = 0;
};

// Start and release of the socket library, once per worker run. Empty where
// the system needs no such thing.
int startSockets();
void releaseSockets();

int openSocket(SocketKind kind, SocketHandle& socket);
void closeSocket(SocketHandle socket);
// Closes a connected stream socket with a reset instead of the closing
// handshake, so that nothing of it stays on its port (no TIME_WAIT).
void abortSocket(SocketHandle socket);

// Binds to the wildcard IPv4 address. A stream socket bound here is meant to
// listen; a port whose only sockets are connections in TIME_WAIT counts as
// free for it (see the source for how each system gets there).
int bindAny(SocketHandle socket, SocketKind kind, std::uint16_t port);
int listenMax(SocketHandle socket);
// Waits for one connection. A connection that failed while it waited in the
// queue (aborted by its client, a network that went away) is not this
// listener's failure: the wait goes on for the next one. A raised stop
// signal ends the wait with an error (stop_signal.h).
int acceptOne(SocketHandle socket, SocketHandle& accepted, const StopSignal& stop);
// Connects a stream socket, or gives a datagram socket its one peer: the
// system then drops datagrams from every other endpoint.
int connectTo(SocketHandle socket, const Ipv4Endpoint& target);
// A stream socket for connects that overlap: its connect never waits.
// startConnect begins the handshake and waitForConnects sees it end, so one
// thread can keep several attempts going at once. Unless `lasting`, the
// system sends the handshake's first packet once more at most (best
// effort): an attempt that is given up after a few seconds anyway would
// otherwise add the system's own retransmissions to the ones that follow
// it, and flood a silent path.
int openConnecting(SocketHandle& socket, bool lasting);
// Begins the connect of a socket from openConnecting: 0 when it connected at
// once, an error that isConnectPending knows while the handshake goes on,
// otherwise the connect's own error.
int startConnect(SocketHandle socket, const Ipv4Endpoint& target);
bool isConnectPending(int error);
// Waits at most `milliseconds` until the handshake of at least one of the
// sockets has ended, and marks in ended[] which have; a raised stop signal
// (stop_signal.h), whose handle is `wake`, ends the wait early with none
// marked. Returns 0, or the error of the wait itself (nothing is marked
// then).
int waitForConnects(const SocketHandle* sockets, std::size_t count, int milliseconds, bool* ended,
                    SocketHandle wake = invalidSocket);
// How an ended handshake went: 0 when the socket is connected, otherwise the
// error the system gave the connect.
int connectOutcome(SocketHandle socket);
// The system's error for a connect that got no answer in time: what an
// attempt whose time ran out ends with.
int timedOutError();

// The socket's own end (bound, or chosen by the system at connect) and the
// end it is connected to.
int localEndpoint(SocketHandle socket, Ipv4Endpoint& local);
int peerEndpoint(SocketHandle socket, Ipv4Endpoint& peer);

// Asks that a pending receive on this datagram socket fail when the network
// reports the destination unreachable. Some systems do so by default.
int watchUnreachable(SocketHandle socket);

// Bounds every later receive on the socket: one that waits that long with
// nothing fails with the platform's time-out error.
int setReceiveTimeout(SocketHandle socket, int milliseconds);

// Asks that every datagram received on this socket from now on carry the
// local address it was sent to (DatagramEnds::localAddress), so that an
// answer can leave from the address the question went to.
int watchDestination(SocketHandle socket);

int sendTo(SocketHandle socket, const void* data, std::size_t size, const Ipv4Endpoint& target);
// Sends one datagram to the peer of a connected datagram socket.
int sendToPeer(SocketHandle socket, const void* data, std::size_t size);
// Answers the datagram that came along `ends`: sends to its sender, from the
// local address it was sent to where the receive learnt it (otherwise from
// the address the system's routes pick).
int sendAnswer(SocketHandle socket, const void* data, std::size_t size, const DatagramEnds& ends);
// Blocks until one datagram arrives (or the receive time-out passes); received
// is its length, cut to capacity.
int receiveFrom(SocketHandle socket, void* data, std::size_t capacity, std::size_t& received,
                DatagramEnds& ends);
// The same for a datagram, or an error report, that is already there: never
// waits. When nothing is there the error is one that isNothingWaiting knows.
int receiveWaiting(SocketHandle socket, void* data, std::size_t capacity, std::size_t& received,
                   DatagramEnds& ends);
bool isNothingWaiting(int error);

// The system's IPv4 resolver: a name or a dotted address. why, when given,
// learns why a name did not resolve; telling "no IPv4 address" apart from
// "only IPv6 addresses" asks the resolver once more, on that failure only.
Resolution resolveIPv4(const char* host, std::uint32_t& address, LookupFailure* why = nullptr);

// What ended an attempt on this socket with this error (0: it got
// through). Where the system keeps the network's reports for the socket
// (watchUnreachable), it takes them off and reads the last, which `report`
// (when given) learns.
AttemptEnd attemptEnd(SocketHandle socket, int error, NetworkReport* report = nullptr);

// A socket that holds a port, as the system's tables show it.
struct PortHolder {
    // Closing: a connection that no process owns any more, on its way out.
    enum class Use { Listening, Bound, Connected, Closing };
    Use use = Use::Bound;
    char address[48] = {};  // its local address, as text
    char peer[64] = {};     // a connected or closing one's far end, "address:port"
    // A closing one's TCP state as ss names it ("TIME-WAIT"); it ends within
    // a minute where minuteAtMost is set (TIME-WAIT, and FIN-WAIT-2 with no
    // owner, which the kernel ends after tcp_fin_timeout).
    const char* closingState = "";
    bool minuteAtMost = false;
    long pid = 0;           // 0: its process cannot be seen from here
    char name[64] = {};     // the process's name, where pid is not 0
    int others = 0;         // further sockets on the port
};

// Looks for the socket that keeps a wildcard IPv4 bind of this kind from
// the port; false when the tables show none (or cannot be read). Reads
// the system's tables (and, on Linux, /proc), so it belongs before any
// confinement.
bool findPortHolder(SocketKind kind, std::uint16_t port, PortHolder& holder);

// A hint for the error of a failed set-up call (socket, bind, listen...)
// that has a well-known cause, or None.
enum class ErrorHint { None, PrivilegedPort, TooManyFiles, LocalFirewall, AddressUnavailable, ReservedPort };
ErrorHint errorHint(int error);

bool isAddressInUse(int error);

}  // namespace porvanta::platform
