// A prober and a target on two hosts of their own (network namespaces joined
// by a veth pair), with the target's firewall opening, rejecting, dropping or
// lifting in the middle of a probe.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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
    void SetUp() override {
        hosts_ = std::make_unique<TwoHosts>();
        if (!hosts_->ready()) GTEST_SKIP() << hosts_->error();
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

TEST_F(AcrossHosts, DroppedPortTimesOut) {
    for (const char* protocol : {"tcp", "udp"}) {
        ASSERT_TRUE(hosts_->clearRules());
        ASSERT_TRUE(hosts_->addRule(std::string(protocol) + " dport " + portText + " counter drop"));
        auto prober = probe(protocol, "-t3");
        expectEnd(*prober, timedOut, 1);
        if (std::string(protocol) == "udp") {
            // Nothing came back, so the one datagram is still awaited.
            EXPECT_EQ(hosts_->countedPackets(), 1);
        }
    }
}

// TCP under a dropping firewall gets through with the kernel's next SYN once
// the rule is gone. UDP needs the firewall to have rejected: a dropped
// datagram leaves the prober waiting for an answer that never comes.
TEST_F(AcrossHosts, FirewallLiftedPartWayIsEstablished) {
    const struct {
        const char* protocol;
        int type;
        const char* rule;
    } cases[] = {{"tcp", SOCK_STREAM, "drop"}, {"udp", SOCK_DGRAM, "reject"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(hosts_->clearRules());
        ASSERT_TRUE(hosts_->addRule(std::string(c.protocol) + " dport " + portText + " " + c.rule));
        auto target = remote(c.protocol, c.type);
        auto prober = probe(c.protocol, "-t10");
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(hosts_->clearRules());
        expectEnd(*prober, established, 0);
        expectEnd(*target, established, 0);
        EXPECT_LT(prober->elapsed(), 7s) << c.protocol;
    }
}

}  // namespace
}  // namespace porvanta
