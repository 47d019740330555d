// SPDX-License-Identifier: MIT
// The two workers against the socket layer's fault seam and real loopback
// sockets. Every case that starts a worker thread also ends it, so no worker
// outlives its case and reads the settings of the next one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>

#include "platform/socket_faults.h"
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
        platform::clearSocketFaults();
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

    // Polls a probe whose worker runs on its own thread, for a bounded time.
    static bool finishes(const netprocess& probe, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (probe.getState() != netprocess::Finished) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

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
    platform::failResolution(true);
    for (const char* host : {"::1", "fe80::1", "::ffff:127.0.0.1", "2001:db8::7"}) {
        settings(0, option::protocolTcp, 80, host);
        const auto probe = runToEnd(connectWorker);
        EXPECT_EQ(probe->getResult(), NotIPv4) << host;
        EXPECT_EQ(probe->getState(), netprocess::Finished) << host;
    }
}

TEST_F(Workers, FailedLookupIsHostNotFoundForBothProtocols) {
    platform::failResolution(true);
    for (int protocol : {option::protocolTcp, option::protocolUdp}) {
        settings(0, protocol, 80, "localhost");
        EXPECT_EQ(runToEnd(connectWorker)->getResult(), HostNotFound);
    }
}

TEST_F(Workers, RefusedSocketIsSocketErrorOnBothSides) {
    platform::failSocketCreation(EMFILE);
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
        platform::failBind(c.error);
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
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (probe->getState() != netprocess::Finished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (probe->getState() != netprocess::Finished) {
        ADD_FAILURE() << what << ": the listener took the port";
        close(connectLoopback(port));  // lets the worker end
    }
    EXPECT_EQ(probe->getResult(), PortInUse) << what;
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
    platform::failSocketDiagnostics(EPROTONOSUPPORT);
    const int holderPort = test::portInTimeWait();
    const int freedPort = test::portInTimeWait();
    ASSERT_NE(holderPort, 0);
    ASSERT_NE(freedPort, 0);
    const test::BoundPort listening(SOCK_STREAM, true, holderPort);
    ASSERT_EQ(listen(listening.fd(), 4), 0);
    settings(1, option::protocolTcp, holderPort);
    expectHeld(holderPort, "listening with SO_REUSEADDR beside TIME_WAIT");

    settings(1, option::protocolTcp, freedPort);
    auto probe = netprocess::create();
    probe->start();
    const int client = connectLoopback(freedPort);
    EXPECT_GE(client, 0) << "listener result " << probe->getResult();
    ASSERT_TRUE(finishes(*probe));
    EXPECT_EQ(probe->getResult(), Established) << "only TIME_WAIT on the port";
    close(client);
    probe->stop();
}

// Two remote runs on one port left in TIME_WAIT, the first held between its
// bind and its listen: one gets the port, the other reports it in use. Where
// the kernel lists bound-only sockets the second sees the first at its bind;
// where it does not (the /proc table) both bind, and the first learns at its
// listen that the second listens already.
TEST_F(Workers, TwoRunsRacingForATimeWaitPortEndInOneHolderAndOnePortInUse) {
    for (const bool diagnostics : {true, false}) {
        const std::string how = diagnostics ? "socket diagnostics" : "/proc table";
        platform::failSocketDiagnostics(diagnostics ? 0 : EPROTONOSUPPORT);
        const int port = test::portInTimeWait();
        ASSERT_NE(port, 0);
        settings(1, option::protocolTcp, port);
        platform::holdNextListen();
        auto first = netprocess::create();
        first->start();
        for (int waited = 0; waited < 300 && !platform::listenHeld(); ++waited) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(platform::listenHeld()) << how << ": first result " << first->getResult();
        auto second = netprocess::create();
        second->start();
        // The second either reports at once or takes the port and waits.
        std::this_thread::sleep_for(300ms);
        platform::releaseListen();
        // The first listens within a poll of the gate; only then may a
        // client come, or the second would end before the first listens.
        finishes(*first, 1s);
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
        platform::failAccept(error, 2);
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
    platform::failAccept(EMFILE, 1);
    EXPECT_EQ(runToEnd(listenWorker)->getResult(), Failure);
}

// A send the system refuses counts as a failed exchange: the next one
// follows 500 ms later, not after a receive that waits for an answer to a
// datagram that never left.
TEST_F(Workers, RefusedSendIsFollowedByAnotherHalfASecondLater) {
    for (const int error : {EPERM, ENETUNREACH}) {
        const test::HeldPort server(SOCK_DGRAM);
        settings(0, option::protocolUdp, server.port());
        platform::failSend(error, 1);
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

}  // namespace
}  // namespace porvanta
