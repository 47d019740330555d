// SPDX-License-Identifier: MIT
// The two workers against the socket layer's fault seam and real loopback
// sockets. Every case that starts a worker thread also ends it, so no worker
// outlives its case and reads the settings of the next one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/faults.h"
#include "probe/connector.h"
#include "probe/listener.h"
#include "probe/netprocess.h"
#include "settings/option.h"
#include "support/ports.h"
#include "support/process.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;

class Workers : public ::testing::Test {
protected:
    void SetUp() override { option::reset(); }
    void TearDown() override {
        test::clearSocketFaults();
        option::reset();
    }

    static void settings(int remote, int protocol, int port, const char* host = "127.0.0.1") {
        option::setRemote(remote);
        option::setProtocol(protocol);
        option::setPort(port);
        option::setHost(host);
    }

    // Runs a worker that is expected to return by itself, on this thread.
    template <typename Worker>
    std::shared_ptr<netprocess> runToEnd(Worker worker) {
        auto probe = netprocess::create();
        worker(*probe);
        return probe;
    }

};

// True once `seen` holds, polled for a bounded time.
template <typename Seen>
bool until(Seen seen, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!seen()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Polls a probe whose worker runs on its own thread, for a bounded time.
bool finishes(const netprocess& probe, std::chrono::milliseconds limit = 5s) {
    return until([&] { return probe.getState() == netprocess::Finished; }, limit);
}

struct Unusable {
    const char* what;
    int protocol;
    int port;
    const char* host;
};

TEST_F(Workers, UnusableSettingsEndWithoutAReport) {
    const Unusable cases[] = {
        {"port 0", option::protocolTcp, 0, "127.0.0.1"},
        {"port -1", option::protocolUdp, -1, "127.0.0.1"},
        {"port 65536", option::protocolTcp, 65536, "127.0.0.1"},
        {"empty host", option::protocolTcp, 80, ""},
        {"protocol unset", option::protocolUnset, 80, "127.0.0.1"},
        {"protocol 2", 2, 80, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        settings(0, c.protocol, c.port, c.host);
        EXPECT_EQ(runToEnd(connectWorker)->getState(), netprocess::Pending) << "connector, " << c.what;
        if (c.host[0] != '\0') {
            settings(1, c.protocol, c.port);
            EXPECT_EQ(runToEnd(listenWorker)->getState(), netprocess::Pending) << "listener, " << c.what;
        }
    }
}

TEST_F(Workers, IPv6LiteralsAreNotIPv4AndNeverLookedUp) {
    // With lookups failing, only a host judged before any lookup can give
    // anything but HostNotFound.
    test::failResolution(true);
    for (const char* host : {"::1", "fe80::1", "::ffff:127.0.0.1", "2001:db8::7"}) {
        settings(0, option::protocolTcp, 80, host);
        const auto probe = runToEnd(connectWorker);
        EXPECT_EQ(probe->getResult(), NotIPv4) << host;
        EXPECT_EQ(probe->getState(), netprocess::Finished) << host;
    }
}

TEST_F(Workers, FailedLookupIsHostNotFoundForBothProtocols) {
    test::failResolution(true);
    for (int protocol : {option::protocolTcp, option::protocolUdp}) {
        settings(0, protocol, 80, "localhost");
        EXPECT_EQ(runToEnd(connectWorker)->getResult(), HostNotFound);
    }
}

TEST_F(Workers, RefusedSocketIsSocketErrorOnBothSides) {
    test::failSocketCreation(EMFILE);
    for (int protocol : {option::protocolTcp, option::protocolUdp}) {
        settings(0, protocol, 80);
        EXPECT_EQ(runToEnd(connectWorker)->getResult(), SocketError);
        settings(1, protocol, 80);
        EXPECT_EQ(runToEnd(listenWorker)->getResult(), SocketError);
    }
}

TEST_F(Workers, OnlyAddressInUseFromBindIsPortInUse) {
    const struct {
        int error;
        int code;
    } cases[] = {{EADDRINUSE, PortInUse}, {EACCES, Failure}, {EADDRNOTAVAIL, Failure}};
    for (const auto& c : cases) {
        test::failBind(c.error);
        for (int protocol : {option::protocolTcp, option::protocolUdp}) {
            settings(1, protocol, 80);
            EXPECT_EQ(runToEnd(listenWorker)->getResult(), c.code)
                << "error " << c.error << ", protocol " << protocol;
        }
    }
}

TEST_F(Workers, PortHeldByAnotherSocketIsPortInUse) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        test::HeldPort held(type);
        settings(1, type == SOCK_STREAM ? option::protocolTcp : option::protocolUdp, held.port());
        EXPECT_EQ(runToEnd(listenWorker)->getResult(), PortInUse) << "type " << type;
    }
}

// A fresh socket per attempt, since the listener may not be listening yet.
int connectLoopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// A TCP listener on the wildcard IPv6 address that takes IPv4 as well.
struct DualStackListener {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    int port = 0;
    DualStackListener() {
        const int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin6_port);
        }
    }
    ~DualStackListener() { close(fd); }
};

// Runs the listener on its own thread against a port that is meant to be
// held, so that one taking the port anyway fails the case instead of
// waiting for a connection.
void expectHeld(int port, const std::string& what) {
    auto probe = netprocess::create();
    probe->start();
    if (!finishes(*probe, 3s)) {
        ADD_FAILURE() << what << ": the listener took the port";
        close(connectLoopback(port));  // lets the worker end
    }
    EXPECT_EQ(probe->getResult(), PortInUse) << what;
    probe->stop();
}

// Runs the listener on its own thread against a port that it is meant to
// take, and lets a client in.
void expectTaken(int port, const std::string& what) {
    auto probe = netprocess::create();
    probe->start();
    const int client = connectLoopback(port);
    EXPECT_GE(client, 0) << what << ": listener result " << probe->getResult();
    EXPECT_TRUE(finishes(*probe)) << what;
    EXPECT_EQ(probe->getResult(), Established) << what;
    close(client);
    probe->stop();
}

// Holders that are not listening on the listener's own address, and holders
// beside connections in TIME_WAIT that the listener would step over on a
// port without them; its way past TIME_WAIT must let none of them slip past.
TEST_F(Workers, EveryKindOfHolderIsPortInUse) {
    const test::BoundPort bound(SOCK_STREAM, false);
    const test::BoundPort reusing(SOCK_STREAM, true);
    const DualStackListener dualStack;
    ASSERT_NE(dualStack.port, 0);
    const int besideTimeWait = test::portInTimeWait();
    ASSERT_NE(besideTimeWait, 0);
    const test::BoundPort listeningReusing(SOCK_STREAM, true, besideTimeWait);
    ASSERT_EQ(listen(listeningReusing.fd(), 4), 0);
    const struct {
        const char* what;
        int port;
    } holders[] = {{"bound, not listening", bound.port()},
                   {"bound with SO_REUSEADDR, not listening", reusing.port()},
                   {"listening on [::]", dualStack.port},
                   {"listening with SO_REUSEADDR beside TIME_WAIT", listeningReusing.port()}};
    for (const auto& holder : holders) {
        settings(1, option::protocolTcp, holder.port);
        expectHeld(holder.port, holder.what);
    }
}

// Linux lists sockets that are only bound in its socket diagnostics since
// 6.8; qemu-user passes no such netlink family on. Judged apart from the
// code under test, so that a fault there fails the case instead of
// skipping it.
bool kernelListsBoundOnlySockets() {
    if (test::underEmulator()) return false;
    utsname system{};
    int major = 0;
    int minor = 0;
    if (uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &major, &minor) != 2) {
        return false;
    }
    return major > 6 || (major == 6 && minor >= 8);
}

// The one holder that the TIME_WAIT entries beside it used to hide: bound
// with SO_REUSEADDR and not listening (yet), invisible in /proc/net/tcp.
TEST_F(Workers, BoundOnlyHolderBesideTimeWaitIsPortInUse) {
    if (!kernelListsBoundOnlySockets()) {
        GTEST_SKIP() << "the kernel does not list bound-only sockets (Linux before 6.8, or an "
                        "emulator): the hole the man page names in NOTES";
    }
    const int port = test::portInTimeWait();
    ASSERT_NE(port, 0);
    const test::BoundPort holder(SOCK_STREAM, true, port);
    settings(1, option::protocolTcp, port);
    expectHeld(port, "bound with SO_REUSEADDR beside TIME_WAIT");
}

// Where the kernel's socket diagnostics are missing or refuse, /proc/net/tcp
// still tells connections in TIME_WAIT from a listening holder.
TEST_F(Workers, WithoutSocketDiagnosticsTheProcTableJudgesTimeWait) {
    test::failSocketDiagnostics(EPROTONOSUPPORT);
    const int holderPort = test::portInTimeWait();
    const int freedPort = test::portInTimeWait();
    ASSERT_NE(holderPort, 0);
    ASSERT_NE(freedPort, 0);
    const test::BoundPort listening(SOCK_STREAM, true, holderPort);
    ASSERT_EQ(listen(listening.fd(), 4), 0);
    settings(1, option::protocolTcp, holderPort);
    expectHeld(holderPort, "listening with SO_REUSEADDR beside TIME_WAIT");

    settings(1, option::protocolTcp, freedPort);
    expectTaken(freedPort, "only TIME_WAIT on the port");
}

// Whether a plain bind of the wildcard address, without SO_REUSEADDR, fails
// on the port: the set-up's proof that something is left there.
bool plainBindFails(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool failed = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    close(fd);
    return failed;
}

// A connection on a free port whose accepted end is left closing, while the
// client keeps its end open and reads nothing, so that the state lasts. The
// listener that accepted it is gone; it had SO_REUSEADDR, as the remote
// side's listener has, unless told otherwise.
class ClosingConnection {
public:
    enum class End {
        FinWait2,       // closed: the client has acknowledged the FIN
        FinWait1,       // closed behind unsent data: the FIN cannot go out
        LastAck,        // the client closed first; closed behind unsent data
        FinWait2Owned,  // shut down for writing, but still open here
    };

    ClosingConnection(End end, bool reuse) {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        if (reuse) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), length);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        client_ = socket(AF_INET, SOCK_STREAM, 0);
        // Small buffers, so that a few kilobytes fill the client's window.
        const int small = 4096;
        setsockopt(client_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(client_, reinterpret_cast<sockaddr*>(&address), length);
        const int accepted = accept(listener, nullptr, nullptr);
        close(listener);
        if (end == End::LastAck) {
            shutdown(client_, SHUT_WR);
            char byte = 0;
            read(accepted, &byte, 1);  // the client's FIN
        }
        if (end == End::FinWait1 || end == End::LastAck) {
            setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            fcntl(accepted, F_SETFL, O_NONBLOCK);
            const std::string block(1024, 'x');
            for (int written = 0; written < 4096 && send(accepted, block.data(), block.size(), 0) > 0;) {
                ++written;
            }
        }
        if (end == End::FinWait2Owned) {
            shutdown(accepted, SHUT_WR);
            owned_ = accepted;
        } else {
            close(accepted);
        }
        // The closed or shut end in its state: FIN-WAIT-2 only once the
        // client's acknowledgement of the FIN has come.
        const int state = end == End::FinWait1 ? test::tcpFinWait1
                          : end == End::LastAck ? test::tcpLastAck
                                                : test::tcpFinWait2;
        settled_ = test::waitTcpState(port_, state);
    }
    ~ClosingConnection() {
        if (owned_ >= 0) close(owned_);
        close(client_);
    }
    ClosingConnection(const ClosingConnection&) = delete;
    ClosingConnection& operator=(const ClosingConnection&) = delete;
    int port() const { return port_; }
    // False when the closing end never showed its state.
    bool settled() const { return settled_; }

private:
    bool settled_ = false;
    int client_ = -1;
    int owned_ = -1;
    int port_ = 0;
};

// Closing connections that no process owns go away by themselves, as
// TIME_WAIT entries do, and do not hold the port; one that a process still
// owns does, and so does one left by a socket without SO_REUSEADDR, which
// the kernel itself refuses to step over.
TEST_F(Workers, ClosingConnectionsNobodyOwnsDoNotHoldThePort) {
    using End = ClosingConnection::End;
    const struct {
        const char* what;
        End end;
        bool reuse;
        int code;
    } cases[] = {
        {"FIN-WAIT-1", End::FinWait1, true, Established},
        {"LAST-ACK", End::LastAck, true, Established},
        {"FIN-WAIT-2, still owned", End::FinWait2Owned, true, PortInUse},
        {"FIN-WAIT-2, accepted without SO_REUSEADDR", End::FinWait2, false, PortInUse},
    };
    for (const bool diagnostics : {true, false}) {
        test::failSocketDiagnostics(diagnostics ? 0 : EPROTONOSUPPORT);
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (diagnostics ? "" : ", /proc table");
            const ClosingConnection closing(c.end, c.reuse);
            ASSERT_TRUE(closing.settled()) << what << ": the closing end is not in its state";
            ASSERT_TRUE(plainBindFails(closing.port())) << what << ": nothing left on the port";
            settings(1, option::protocolTcp, closing.port());
            if (c.code == Established) {
                expectTaken(closing.port(), what);
            } else {
                expectHeld(closing.port(), what);
            }
        }
    }
}

// What users meet: a remote run ends while its client still holds the
// connection open, which leaves the run's side in FIN-WAIT-2.
TEST_F(Workers, RemoteRunAfterOneWhoseClientStaysConnectedGetsThePort) {
    for (const bool diagnostics : {true, false}) {
        const std::string how = diagnostics ? "socket diagnostics" : "/proc table";
        test::failSocketDiagnostics(diagnostics ? 0 : EPROTONOSUPPORT);
        const int port = test::freePort(SOCK_STREAM);
        settings(1, option::protocolTcp, port);
        auto first = netprocess::create();
        first->start();
        const int staying = connectLoopback(port);
        ASSERT_GE(staying, 0) << how;
        ASSERT_TRUE(finishes(*first)) << how;
        EXPECT_EQ(first->getResult(), Established) << how;
        first->stop();
        char byte = 0;
        EXPECT_EQ(read(staying, &byte, 1), 0) << how << ": the first run closes its end";
        ASSERT_TRUE(plainBindFails(port)) << how << ": nothing left on the port";
        expectTaken(port, how + ", beside a connection in FIN-WAIT-2");
        close(staying);
    }
}

// IPv6 sockets that can never clash with an IPv4 wildcard bind must not
// turn a port that only TIME_WAIT entries hold into one in use. The /proc
// table cannot tell a v6-only socket on [::] from one that takes IPv4 too,
// so there that one still counts as a holder.
TEST_F(Workers, Ipv6SocketsApartFromIpv4AreNoHolders) {
    const struct {
        const char* what;
        const char* address;
        bool v6only;
        int withDiagnostics;
        int withProcTable;
    } cases[] = {
        {"listening on [::1]", "::1", false, Established, Established},
        {"listening on [::], v6-only", "::", true, Established, PortInUse},
    };
    for (const bool diagnostics : {true, false}) {
        // qemu-user passes no socket diagnostics on: both rounds would read
        // the /proc table.
        if (diagnostics && test::underEmulator()) continue;
        test::failSocketDiagnostics(diagnostics ? 0 : EPROTONOSUPPORT);
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (diagnostics ? "" : ", /proc table");
            const int port = test::portInTimeWait();
            ASSERT_NE(port, 0) << what;
            const int six = socket(AF_INET6, SOCK_STREAM, 0);
            const int v6only = c.v6only ? 1 : 0;
            setsockopt(six, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(static_cast<std::uint16_t>(port));
            inet_pton(AF_INET6, c.address, &address.sin6_addr);
            ASSERT_EQ(bind(six, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << what;
            ASSERT_EQ(listen(six, 1), 0) << what;
            settings(1, option::protocolTcp, port);
            if ((diagnostics ? c.withDiagnostics : c.withProcTable) == Established) {
                expectTaken(port, what);
            } else {
                expectHeld(port, what);
            }
            close(six);
        }
    }
}

// Two remote runs on one port left in TIME_WAIT, the first held between its
// bind and its listen: one gets the port, the other reports it in use. Where
// the kernel lists bound-only sockets the second sees the first at its bind;
// where it does not (the /proc table) both bind, and the first learns at its
// listen that the second listens already.
TEST_F(Workers, TwoRunsRacingForATimeWaitPortEndInOneHolderAndOnePortInUse) {
    for (const bool diagnostics : {true, false}) {
        const std::string how = diagnostics ? "socket diagnostics" : "/proc table";
        test::failSocketDiagnostics(diagnostics ? 0 : EPROTONOSUPPORT);
        const int port = test::portInTimeWait();
        ASSERT_NE(port, 0);
        settings(1, option::protocolTcp, port);
        test::holdNextListen();
        auto first = netprocess::create();
        first->start();
        for (int waited = 0; waited < 300 && !test::listenHeld(); ++waited) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(test::listenHeld()) << how << ": first result " << first->getResult();
        auto second = netprocess::create();
        second->start();
        // The second either reports at once or takes the port and listens.
        EXPECT_TRUE(until([&] { return second->getState() == netprocess::Finished || test::listensNow(port); }))
            << how << ": the second neither reported nor listened";
        test::releaseListen();
        // Then the first either learns that the second listens, or listens
        // itself; only then may a client come, or the second would end
        // before the first listens.
        EXPECT_TRUE(until([&] {
            return first->getState() == netprocess::Finished ||
                   (second->getState() == netprocess::Finished && test::listensNow(port));
        })) << how << ": the first neither reported nor listened";
        const int client = connectLoopback(port);
        EXPECT_GE(client, 0) << how;
        EXPECT_TRUE(finishes(*first)) << how;
        EXPECT_TRUE(finishes(*second)) << how;
        const int results[] = {first->getResult(), second->getResult()};
        EXPECT_EQ(std::count(std::begin(results), std::end(results), PortInUse), 1)
            << how << ": " << results[0] << ", " << results[1];
        EXPECT_EQ(std::count(std::begin(results), std::end(results), Established), 1)
            << how << ": " << results[0] << ", " << results[1];
        close(client);
        first->stop();
        second->stop();
    }
}

TEST_F(Workers, ConnectorReachesAnyListeningServerByNameOrAddress) {
    test::HeldPort server(SOCK_STREAM);
    for (const char* host : {"127.0.0.1", "localhost", "127.1"}) {
        settings(0, option::protocolTcp, server.port(), host);
        EXPECT_EQ(runToEnd(connectWorker)->getResult(), Established) << host;
    }
}

// The listener closes first, which leaves its side of the port in TIME_WAIT
// for a minute; the next remote run on that port must still get it.
TEST_F(Workers, ListenerTakesAPortLeftInTimeWait) {
    const int port = test::freePort(SOCK_STREAM);
    settings(1, option::protocolTcp, port);
    for (int round = 0; round < 3; ++round) {
        auto probe = netprocess::create();
        probe->start();
        const int client = connectLoopback(port);
        ASSERT_GE(client, 0) << "round " << round << ", listener result " << probe->getResult();
        char byte = 0;
        EXPECT_EQ(read(client, &byte, 1), 0) << "the listener closes the connection itself";
        close(client);
        ASSERT_TRUE(finishes(*probe));
        EXPECT_EQ(probe->getResult(), Established) << "round " << round;
        probe->stop();
    }
}

// A connection that fails while it waits in the queue is somebody else's
// trouble: the listener waits on and takes the next one.
TEST_F(Workers, ListenerAcceptsPastTransientErrors) {
    const int transient[] = {EINTR,     ECONNABORTED, EPROTO,       ENETDOWN,   ENOPROTOOPT,
                             EHOSTDOWN, ENONET,       EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH};
    for (const int error : transient) {
        const int port = test::freePort(SOCK_STREAM);
        settings(1, option::protocolTcp, port);
        test::failAccept(error, 2);
        auto probe = netprocess::create();
        probe->start();
        const int client = connectLoopback(port);
        ASSERT_GE(client, 0) << "error " << error << ", listener result " << probe->getResult();
        EXPECT_TRUE(finishes(*probe)) << "error " << error;
        EXPECT_EQ(probe->getResult(), Established) << "error " << error;
        close(client);
        probe->stop();
    }
    // Anything else is the listener's own failure.
    settings(1, option::protocolTcp, test::freePort(SOCK_STREAM));
    test::failAccept(EMFILE, 1);
    EXPECT_EQ(runToEnd(listenWorker)->getResult(), Failure);
}

// A handshake that takes about 3 s (a slow or distant path: the seam holds
// each connect back that long) still connects, through the oldest attempt,
// which is never given up. The short-lived ones started after it ran out
// of time on the way, each with the system's time-out; the ones still in
// flight are dropped with the first to connect.
TEST_F(Workers, SlowHandshakeStillConnectsThroughTheOldestAttempt) {
    const test::HeldPort server(SOCK_STREAM);
    settings(0, option::protocolTcp, server.port());
    test::holdConnects(3000);
    std::vector<int> errors;
    ProbeHooks hooks;
    hooks.attemptEnded = [&](int error) { errors.push_back(error); };
    auto probe = netprocess::create(hooks);
    const auto started = std::chrono::steady_clock::now();
    probe->start();
    ASSERT_TRUE(finishes(*probe, 8s));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(probe->getResult(), Established);
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 4500ms);
    // Started at 0.5 and 1 s, given up at 2.4 and 2.9 s.
    ASSERT_GE(errors.size(), 2u);
    EXPECT_LE(errors.size(), 3u);
    EXPECT_EQ(errors.back(), 0);
    for (std::size_t i = 0; i + 1 < errors.size(); ++i) EXPECT_EQ(errors[i], ETIMEDOUT) << i;
    probe->stop();
}

// Against a closed port, every attempt ends at once (refused), and the next
// one starts 500 ms after the one before: each passes its error, untouched,
// through the one hook.
TEST_F(Workers, RefusedAttemptsComeEveryHalfSecondWithTheirError) {
    const int port = test::freePort(SOCK_STREAM);
    settings(0, option::protocolTcp, port);
    std::vector<int> errors;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::atomic<bool> counting{true};
    ProbeHooks hooks;
    hooks.attemptEnded = [&](int error) {
        if (!counting) return;
        errors.push_back(error);
        times.push_back(std::chrono::steady_clock::now());
    };
    auto probe = netprocess::create(hooks);
    probe->start();
    std::this_thread::sleep_for(1800ms);
    counting = false;
    // A server on the port ends the worker within the case.
    const test::BoundPort server(SOCK_STREAM, true, port);
    ASSERT_EQ(listen(server.fd(), 4), 0);
    EXPECT_TRUE(finishes(*probe));
    probe->stop();
    ASSERT_GE(errors.size(), 3u);
    ASSERT_LE(errors.size(), 5u);
    for (const int error : errors) EXPECT_EQ(error, ECONNREFUSED);
    for (std::size_t i = 1; i < times.size(); ++i) {
        const auto gap = times[i] - times[i - 1];
        EXPECT_GE(gap, 400ms) << i;
        EXPECT_LT(gap, 700ms) << i;
    }
}

// The system drops other senders' datagrams only from the connect on; one
// holding the probe's byte that reached the port before (the seam widens
// that moment to 400 ms) still waits in the socket, and must not count as
// the target's answer. The target, which never answers by itself, then
// answers, and only that ends the probe.
TEST_F(Workers, DatagramQueuedBeforeTheConnectIsNoAnswer) {
    const test::HeldPort server(SOCK_DGRAM);
    settings(0, option::protocolUdp, server.port());
    test::widenDatagramConnect(400);
    auto probe = netprocess::create();
    probe->start();
    for (int waited = 0; waited < 300 && test::datagramPortBeforeConnect() == 0; ++waited) {
        std::this_thread::sleep_for(10ms);
    }
    const int probePort = test::datagramPortBeforeConnect();
    ASSERT_NE(probePort, 0);
    const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(probePort));
    for (int i = 0; i < 3; ++i) {
        sendto(stranger, "c", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(stranger);
    EXPECT_FALSE(finishes(*probe, 2s)) << "taken as the answer: " << probe->getResult();
    // The target's own answer ends it.
    char byte = 0;
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    pollfd waiting{server.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 3000), 1);
    ASSERT_EQ(recvfrom(server.fd(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&sender), &length), 1);
    sendto(server.fd(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&sender), length);
    EXPECT_TRUE(finishes(*probe));
    EXPECT_EQ(probe->getResult(), Established);
    probe->stop();
}

// A send the system refuses counts as a failed exchange: the next one
// follows 500 ms later, not after a receive that waits for an answer to a
// datagram that never left.
TEST_F(Workers, RefusedSendIsFollowedByAnotherHalfASecondLater) {
    for (const int error : {EPERM, ENETUNREACH}) {
        const test::HeldPort server(SOCK_DGRAM);
        settings(0, option::protocolUdp, server.port());
        test::failSend(error, 1);
        auto probe = netprocess::create();
        const auto started = std::chrono::steady_clock::now();
        probe->start();
        pollfd waiting{server.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&waiting, 1, 3000), 1) << "error " << error << ": nothing sent again";
        const auto gap = std::chrono::steady_clock::now() - started;
        EXPECT_GE(gap, 450ms) << "error " << error;
        EXPECT_LT(gap, 1000ms) << "error " << error;
        // Answer it, so that the worker ends within the case.
        char byte = 0;
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        ASSERT_EQ(recvfrom(server.fd(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&sender), &length), 1);
        sendto(server.fd(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&sender), length);
        EXPECT_TRUE(finishes(*probe)) << "error " << error;
        EXPECT_EQ(probe->getResult(), Established) << "error " << error;
        probe->stop();
    }
}

// Takes whatever waits on the socket without waiting: a connection queued
// on a listener, or datagrams.
void drain(int fd, int socketType) {
    for (int taken = 0; taken < 64; ++taken) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 0) != 1) return;
        if (socketType == SOCK_STREAM) {
            close(accept(fd, nullptr, nullptr));
        } else {
            char byte = 0;
            recv(fd, &byte, 1, 0);
        }
    }
}

// Whatever ended the run, its worker is gone within a second of the result:
// a listener's port is free for the next program, and a connector sends
// nothing more to its target (which a server started there later would
// otherwise take for a probe of its own). Each mode runs into its time-out:
// a listener nobody comes to, connects to a closed port, SYNs that a full
// accept queue drops (as a firewall would), datagrams into silence.
TEST_F(Workers, ARunThatEndsStopsItsWorker) {
    struct Target {
        int fd = -1;
        int port = 0;
    };
    // A listener with room for one connection, which a client fills.
    const auto dropping = [] {
        Target target;
        test::BoundPort bound(SOCK_STREAM, false);
        target.port = bound.port();
        target.fd = dup(bound.fd());
        listen(target.fd, 0);
        const int filler = connectLoopback(target.port);
        EXPECT_GE(filler, 0);
        return std::make_pair(target, filler);
    };
    const struct {
        const char* what;
        int remote;
        int protocol;
        int type;
        bool dropped;
    } cases[] = {
        {"remote tcp", 1, option::protocolTcp, SOCK_STREAM, false},
        {"remote udp", 1, option::protocolUdp, SOCK_DGRAM, false},
        {"local tcp, closed port", 0, option::protocolTcp, SOCK_STREAM, false},
        {"local tcp, dropped", 0, option::protocolTcp, SOCK_STREAM, true},
        {"local udp, silent port", 0, option::protocolUdp, SOCK_DGRAM, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Target target;
        int filler = -1;
        if (c.dropped) {
            std::tie(target, filler) = dropping();
        } else if (c.remote == 0 && c.type == SOCK_DGRAM) {
            test::BoundPort bound(SOCK_DGRAM, false);
            target = {dup(bound.fd()), bound.port()};
        } else {
            target.port = test::freePort(c.type);
        }
        settings(c.remote, c.protocol, target.port);
        option::setTimeout(1);
        auto probe = netprocess::create();
        ASSERT_EQ(probe->waitResult(), TimedOut);
        EXPECT_TRUE(probe->awaitWorkerEnd(1000)) << "the worker runs on";
        if (c.remote == 1) {
            const test::BoundPort again(c.type, false, target.port);
            EXPECT_GE(again.fd(), 0) << "the port is still held";
            continue;
        }
        if (target.fd < 0) {
            // The closed port: a server that comes after the run.
            test::BoundPort bound(SOCK_STREAM, false, target.port);
            target.fd = dup(bound.fd());
            ASSERT_EQ(listen(target.fd, 8), 0);
        }
        drain(target.fd, c.type);
        close(filler);
        pollfd heard{target.fd, POLLIN, 0};
        EXPECT_EQ(poll(&heard, 1, 1500), 0) << "the target still hears from the probe";
        close(target.fd);
    }
}

}  // namespace
}  // namespace porvanta
