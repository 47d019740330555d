// SPDX-License-Identifier: MIT
// A prober and a target on two hosts of their own (network namespaces joined
// by a veth pair), with the target's firewall opening, rejecting, dropping or
// lifting in the middle of a probe.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <csignal>

#include <chrono>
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

}  // namespace
}  // namespace porvanta
