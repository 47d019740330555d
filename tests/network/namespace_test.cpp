// SPDX-License-Identifier: MIT
// A prober and a target on two hosts of their own (network namespaces joined
// by a veth pair), with the target's firewall opening, rejecting, dropping or
// lifting in the middle of a probe.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/needs.h"
#include "support/ports.h"
#include "support/process.h"
#include "two_hosts.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::TwoHosts;

const std::string established = "Connection Established\n";
const std::string timedOut = "Connection Timed Out\n";
// Inside a namespace of our own every port is free.
constexpr int port = 5000;
const std::string portText = std::to_string(port);

class AcrossHosts : public ::testing::Test {
protected:
    // Without root, skipped; as root, a machine that cannot make the hosts
    // (no network namespaces, no nftables) fails every test.
    void SetUp() override {
        if (!test::machineRoot()) SKIP_MISSING() << "network namespaces of its own need root";
        hosts_ = std::make_unique<TwoHosts>();
        ASSERT_TRUE(hosts_->ready()) << hosts_->error();
    }
    void TearDown() override { hosts_.reset(); }

    std::unique_ptr<Process> probe(const char* protocol, const char* timeout) const {
        return std::make_unique<Process>(hosts_->onProber(
            test::porvanta({TwoHosts::targetAddress, protocol, portText, timeout})));
    }
    // This program in remote mode on the target, once it holds the port.
    std::unique_ptr<Process> remote(const char* protocol, int type) const {
        auto p = std::make_unique<Process>(
            hosts_->onTarget(test::porvanta({"-r", protocol, portText, "-t15"})));
        EXPECT_TRUE(test::waitBound(port, type, p->pid()));
        return p;
    }
    std::unique_ptr<Process> probeOn(int onPort, const char* timeout) const {
        return std::make_unique<Process>(hosts_->onProber(
            test::porvanta({TwoHosts::targetAddress, "tcp", std::to_string(onPort), timeout})));
    }
    std::unique_ptr<Process> remoteOn(int onPort, const char* timeout) const {
        auto p = std::make_unique<Process>(
            hosts_->onTarget(test::porvanta({"-r", "tcp", std::to_string(onPort), timeout})));
        EXPECT_TRUE(test::waitBound(onPort, SOCK_STREAM, p->pid())) << p->err();
        return p;
    }
    static void expectEnd(Process& p, const std::string& out, int status) {
        ASSERT_TRUE(p.wait(20s));
        EXPECT_EQ(p.out(), out);
        EXPECT_EQ(p.status(), status);
    }

    std::unique_ptr<TwoHosts> hosts_;
};

TEST_F(AcrossHosts, OpenPortIsEstablished) {
    for (const auto& [protocol, type] : {std::pair{"tcp", SOCK_STREAM}, std::pair{"udp", SOCK_DGRAM}}) {
        auto target = remote(protocol, type);
        auto prober = probe(protocol, "-t5");
        expectEnd(*prober, established, 0);
        expectEnd(*target, established, 0);
    }
}

// A rejected connection is tried again every 500 ms, so a three-second probe
// knocks several times before it gives up.
TEST_F(AcrossHosts, RejectedTcpPortIsRetriedUntilTheTimeOut) {
    ASSERT_TRUE(hosts_->addRule("tcp dport " + portText + " counter reject with tcp reset"));
    auto prober = probe("tcp", "-t3");
    expectEnd(*prober, timedOut, 1);
    EXPECT_GE(hosts_->countedPackets(), 4);
}

// Rejected datagrams come back as port-unreachable reports, each of which
// makes the prober send again. The target's ICMP rate limit may swallow some
// reports, so only a second datagram is certain.
TEST_F(AcrossHosts, RejectedUdpPortIsRetriedUntilTheTimeOut) {
    ASSERT_TRUE(hosts_->addRule("udp dport " + portText + " counter reject"));
    auto prober = probe("udp", "-t3");
    expectEnd(*prober, timedOut, 1);
    EXPECT_GE(hosts_->countedPackets(), 2);
}

// A dropped datagram counts as lost after a second of silence and goes out
// again 500 ms later: about every 1.5 s, until the time-out.
TEST_F(AcrossHosts, DroppedPortTimesOut) {
    const struct {
        const char* protocol;
        const char* timeout;
        long fewest;  // datagrams the target's rule counts; -1: not counted
        long most;
    } cases[] = {{"tcp", "-t3", -1, -1}, {"udp", "-t6", 4, 5}};
    for (const auto& c : cases) {
        ASSERT_TRUE(hosts_->clearRules());
        ASSERT_TRUE(hosts_->addRule(std::string(c.protocol) + " dport " + portText + " counter drop"));
        auto prober = probe(c.protocol, c.timeout);
        expectEnd(*prober, timedOut, 1);
        if (c.fewest >= 0) {
            EXPECT_GE(hosts_->countedPackets(), c.fewest) << c.protocol;
            EXPECT_LE(hosts_->countedPackets(), c.most) << c.protocol;
        }
    }
}

// Whatever kept the probe from getting through (a rule on either host that
// drops or rejects, a remote side that is not there yet on a host that
// answers nothing about its closed ports), both ends report success once
// it is gone. TCP has the kernel's next SYN; UDP sends again after a
// refused send, a rejection or a second of silence.
TEST_F(AcrossHosts, FirewallLiftedPartWayIsEstablished) {
    using Host = TwoHosts::Host;
    using Chain = TwoHosts::Chain;
    const struct {
        const char* what;
        const char* protocol;
        int type;
        Host host;
        Chain chain;
        std::string rule;
        bool remoteLate;  // false: the rule is lifted after 1.5 s
    } cases[] = {
        {"target drops", "tcp", SOCK_STREAM, Host::Target, Chain::Input, "tcp dport " + portText + " drop", false},
        {"target rejects", "udp", SOCK_DGRAM, Host::Target, Chain::Input, "udp dport " + portText + " reject", false},
        {"target drops", "udp", SOCK_DGRAM, Host::Target, Chain::Input, "udp dport " + portText + " drop", false},
        {"prober's send refused", "udp", SOCK_DGRAM, Host::Prober, Chain::Output, "udp dport " + portText + " drop", false},
        {"remote side 3 s late on a silent host", "udp", SOCK_DGRAM, Host::Target, Chain::Output,
         "icmp type destination-unreachable drop", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(hosts_->clearRules());
        ASSERT_TRUE(hosts_->addRule(c.rule, c.host, c.chain)) << c.what;
        std::unique_ptr<Process> target;
        if (!c.remoteLate) target = remote(c.protocol, c.type);
        auto prober = probe(c.protocol, "-t10");
        if (c.remoteLate) {
            std::this_thread::sleep_for(3s);
            target = remote(c.protocol, c.type);
        } else {
            std::this_thread::sleep_for(1500ms);
            ASSERT_TRUE(hosts_->clearRules());
        }
        expectEnd(*prober, established, 0);
        expectEnd(*target, established, 0);
        EXPECT_LT(prober->elapsed(), 7500ms) << c.protocol << ", " << c.what;
    }
}

// A remote side that stops for a while (a loaded or suspended host) answers
// the first of the datagrams queued for it when it goes on, and then closes
// its port. The answer is timed to reach the prober while it pauses before
// sending again, so that datagram goes into the closed port and its
// unreachable report comes before the answer that waits in the socket.
TEST_F(AcrossHosts, StoppedAndContinuedRemoteSideIsEstablishedOnBothSides) {
    ASSERT_TRUE(hosts_->addRule("udp dport " + portText + " counter"));
    auto target = remote("udp", SOCK_DGRAM);
    ASSERT_EQ(kill(target->pid(), SIGSTOP), 0);
    auto prober = probe("udp", "-t8");
    // The prober sends at 0 and about 1.5 s, waits a second for each answer
    // and pauses 500 ms after it; the answer should come in the middle of
    // the pause after the second datagram.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (hosts_->countedPackets() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(hosts_->countedPackets(), 2);
    std::this_thread::sleep_for(1250ms);
    ASSERT_EQ(kill(target->pid(), SIGCONT), 0);
    expectEnd(*target, established, 0);
    expectEnd(*prober, established, 0);
    EXPECT_LT(prober->elapsed(), 5s);
}

// A SYN scan leaves half-open connections that never reach the accept
// queue; the remote side waits on and answers the real probe after it.
TEST_F(AcrossHosts, HalfOpenScanDoesNotEndTheRemoteSide) {
    REQUIRE_TOOLS("nmap");
    auto target = remote("tcp", SOCK_STREAM);
    const auto scan = test::run(
        hosts_->onProber({"nmap", "-sS", "-Pn", "-n", "-p", portText, TwoHosts::targetAddress}), 60s);
    ASSERT_TRUE(scan.ended);
    EXPECT_NE(scan.out.find(portText + "/tcp open"), std::string::npos) << scan.out << scan.err;
    EXPECT_FALSE(target->wait(1500ms)) << "the scan ended the remote side: " << target->out();
    auto prober = probe("tcp", "-t5");
    expectEnd(*prober, established, 0);
    expectEnd(*target, established, 0);
}

// A thread of this process in the host's network, running `work` there:
// a thread may change its network namespace alone. False when it could not
// join it.
bool inNetworkOf(const std::string& file, const std::function<void()>& work) {
    bool joined = false;
    std::thread worker([&] {
        const int network = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        joined = network >= 0 && setns(network, CLONE_NEWNET) == 0;
        if (network >= 0) close(network);
        if (joined) work();
    });
    worker.join();
    return joined;
}

// While the target drops the SYNs, one connect would follow the kernel's
// back-off (a SYN at 1, 3, 7, 15 and 31 s) and see a lifted rule up to 11 s
// late; attempts that start every 500 ms on fresh sockets meet it at the
// next one. The two lifts run side by side, on two ports, so the 20 s case
// costs its own wait and no more.
TEST_F(AcrossHosts, DropLiftedLateIsEstablishedWithinTwoSecondsOfTheLift) {
    ASSERT_TRUE(hosts_->addRule("tcp dport { 5000, 5001 } drop"));
    const struct {
        int port;
        std::chrono::seconds liftAt;
        std::string left;  // the rule that stays after the lift
    } cases[] = {{5000, 5s, "tcp dport 5001 drop"}, {5001, 20s, ""}};
    std::unique_ptr<Process> remotes[2];
    std::unique_ptr<Process> probers[2];
    for (int i = 0; i < 2; ++i) remotes[i] = remoteOn(cases[i].port, "-t40");
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) probers[i] = probeOn(cases[i].port, "-t40");
    for (int i = 0; i < 2; ++i) {
        const std::string what = "lift at " + std::to_string(cases[i].liftAt.count()) + " s";
        std::this_thread::sleep_until(started + cases[i].liftAt);
        ASSERT_TRUE(hosts_->replaceRules(cases[i].left)) << what;
        // Waited for here, since a run's time is taken when it is seen to end.
        ASSERT_TRUE(probers[i]->wait(10s)) << what;
        EXPECT_EQ(probers[i]->out(), established) << what;
        EXPECT_GE(probers[i]->elapsed(), cases[i].liftAt - 500ms) << what << ": the rule did not hold";
        EXPECT_LT(probers[i]->elapsed(), cases[i].liftAt + 2500ms) << what;
        expectEnd(*remotes[i], established, 0);
    }
}

// Datagrams that hold the probe's own byte, flooded from another port of the
// target into the one port that the prober's system hands out: the ones
// that reach the probe's socket between its binding and its connect wait in
// it, and only their sender tells them from an answer. Nothing answers on
// the target's port, so every run must time out.
TEST_F(AcrossHosts, UdpFloodIntoTheOnlyOutgoingPortIsNoAnswer) {
    const auto range = test::run(
        hosts_->onProber({"sysctl", "-qw", "net.ipv4.ip_local_port_range=40000 40000"}), 20s);
    ASSERT_EQ(range.status, 0) << range.err;
    ASSERT_TRUE(hosts_->addRule("udp dport " + portText + " drop"));
    std::atomic<bool> done{false};
    bool joined = false;
    std::thread flooder([&] {
        joined = inNetworkOf(hosts_->networkFile(TwoHosts::Host::Target), [&] {
            const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_port = htons(port + 1);
            inet_pton(AF_INET, TwoHosts::targetAddress, &from.sin_addr);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(40000);
            inet_pton(AF_INET, TwoHosts::proberAddress, &to.sin_addr);
            bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from);
            const auto until = std::chrono::steady_clock::now() + 60s;
            // Bursts with a breath between them: a flood, but one that
            // leaves the other tests that run beside this one a processor.
            while (!done && std::chrono::steady_clock::now() < until) {
                for (int burst = 0; burst < 64; ++burst) {
                    sendto(sender, "c", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                }
                std::this_thread::sleep_for(200us);
            }
            close(sender);
        });
    });
    for (int round = 0; round < 5; ++round) {
        auto prober = probe("udp", "-t1");
        ASSERT_TRUE(prober->wait(20s));
        EXPECT_EQ(prober->out(), timedOut) << "round " << round;
    }
    done = true;
    flooder.join();
    EXPECT_TRUE(joined) << "the flood never ran";
}

// Go, Node and Java servers listen on [::] taking IPv4 too, with
// SO_REUSEADDR. A connection such a server accepted on ::1 (a health check
// to localhost) or on a global IPv6 address, and closed first, stays in the
// listener's entry for the port in TIME_WAIT, or in FIN-WAIT-2 while its
// client keeps its end open, and stands in an IPv4 wildcard bind's way
// although nobody owns it. The remote side must still get the port.
TEST_F(AcrossHosts, DualStackServersClosedConnectionsOnIpv6LeaveThePortFree) {
    const auto global = test::run(
        hosts_->onTarget({"ip", "addr", "add", "2001:db8::2/64", "dev", "v1", "nodad"}), 20s);
    ASSERT_EQ(global.status, 0) << global.err;
    const struct {
        const char* address;
        bool clientCloses;  // false: its end stays open, this side in FIN-WAIT-2
        const char* state;
    } cases[] = {{"::1", true, "TIME-WAIT"},
                 {"::1", false, "FIN-WAIT-2"},
                 {"2001:db8::2", true, "TIME-WAIT"},
                 {"2001:db8::2", false, "FIN-WAIT-2"}};
    int onPort = port;
    for (const auto& c : cases) {
        const std::string what = std::string(c.address) + ", " + c.state;
        ++onPort;
        int client = -1;
        ASSERT_TRUE(inNetworkOf(hosts_->networkFile(TwoHosts::Host::Target), [&] {
            const int listener = socket(AF_INET6, SOCK_STREAM, 0);
            const int off = 0;
            const int on = 1;
            setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(static_cast<std::uint16_t>(onPort));
            address.sin6_addr = in6addr_any;
            bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
            listen(listener, 4);
            client = socket(AF_INET6, SOCK_STREAM, 0);
            inet_pton(AF_INET6, c.address, &address.sin6_addr);
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            close(accept(listener, nullptr, nullptr));
            if (c.clientCloses) {
                char byte = 0;
                read(client, &byte, 1);  // this side's FIN
                close(client);
                client = -1;
            }
            close(listener);
        })) << what;
        std::this_thread::sleep_for(100ms);
        const auto left = test::run(
            hosts_->onTarget({"ss", "-Htan", "sport = :" + std::to_string(onPort)}), 20s);
        EXPECT_NE(left.out.find(c.state), std::string::npos) << what << ": " << left.out;
        auto target = remoteOn(onPort, "-t10");
        auto prober = probeOn(onPort, "-t5");
        expectEnd(*prober, established, 0);
        expectEnd(*target, established, 0);
        EXPECT_EQ(target->err(), "") << what;
        if (client >= 0) close(client);
    }
}

}  // namespace
}  // namespace porvanta
