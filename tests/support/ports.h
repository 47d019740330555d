// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta::test {

// A port free for both protocols now, that neither the system (for port 0
// or a connect's own end) nor another test program hands out while this
// program runs. socketType (SOCK_STREAM or SOCK_DGRAM) only matters where
// no such port is left: then it is one the system hands out for port 0.
int freePort(int socketType);

// A TCP listener on 127.0.0.1 held by the test process itself.
class HeldPort {
public:
    explicit HeldPort(int socketType);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return port_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A socket bound to the wildcard IPv4 address on a port the system chose
// (or on `port`), neither listening nor connected: a holder as a careless
// program leaves one. reuse sets SO_REUSEADDR before the bind.
class BoundPort {
public:
    BoundPort(int socketType, bool reuse, int port = 0);
    ~BoundPort();
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;
    int port() const { return port_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Leaves connections in TIME_WAIT on a free TCP port and returns it (0 when
// that failed): a listener on the wildcard address with SO_REUSEADDR, as
// this program's remote side is, accepts `count` connections and closes its
// end of each first. The kernel lets a later bind with SO_REUSEADDR step
// over them.
int portInTimeWait(int count = 2);

// Waits until some socket of the type holds the port: a TCP socket in the
// LISTEN state, or any bound UDP socket. It reads the socket tables of the
// network namespace that process `pid` lives in (0: this process's), so a
// server inside another namespace can be watched without entering it.
bool waitBound(int port, int socketType, int pid = 0, int limitMilliseconds = 5000);

// TCP states as the kernel's socket tables number them.
inline constexpr int tcpFinWait1 = 0x04;
inline constexpr int tcpFinWait2 = 0x05;
inline constexpr int tcpLastAck = 0x09;
inline constexpr int tcpListen = 0x0A;

// Waits until a TCP socket of this process's network namespace whose local
// port is `port` is in `state`; closed sockets that no process owns count.
bool waitTcpState(int port, int state, int limitMilliseconds = 5000);

// True when a TCP socket of this process's network namespace listens on
// the port now.
bool listensNow(int port);

}  // namespace porvanta::test
