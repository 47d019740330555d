// SPDX-License-Identifier: MIT
// The connector's attempts over paths of their own: a link that delays every
// packet by a fixed time in each direction (delay_link, two TUN devices
// between the two hosts), and a port whose SYNs the target drops.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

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
// The two ends of the delayed link, apart from the hosts' veth pair.
constexpr const char* slowProber = "10.198.0.1";
constexpr const char* slowTarget = "10.198.0.2";
constexpr int firstPort = 5000;

class SlowPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::machineRoot()) SKIP_MISSING() << "network namespaces of its own need root";
        hosts_ = std::make_unique<TwoHosts>();
        ASSERT_TRUE(hosts_->ready()) << hosts_->error();
    }
    void TearDown() override {
        link_.reset();
        hosts_.reset();
    }

    // Joins the hosts by a link that holds each packet `oneWay` in each
    // direction.
    void delayLink(std::chrono::milliseconds oneWay) {
        link_ = std::make_unique<Process>(test::runnable(
            {PORVANTA_DELAY_LINK, hosts_->networkFile(TwoHosts::Host::Prober), "pvslow0",
             hosts_->networkFile(TwoHosts::Host::Target), "pvslow1",
             std::to_string(oneWay.count())}));
        // The devices are there once the link has made them.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (test::run(hosts_->onTarget({"ip", "link", "show", "pvslow1"}), 5s).status != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << link_->err();
            std::this_thread::sleep_for(50ms);
        }
        for (const auto& [side, device, own, peer] :
             {std::tuple{TwoHosts::Host::Prober, "pvslow0", slowProber, slowTarget},
              std::tuple{TwoHosts::Host::Target, "pvslow1", slowTarget, slowProber}}) {
            auto on = [&, side = side](std::vector<std::string> command) {
                return side == TwoHosts::Host::Prober ? hosts_->onProber(std::move(command))
                                                      : hosts_->onTarget(std::move(command));
            };
            ASSERT_EQ(test::run(on({"ip", "addr", "add", own, "peer", peer, "dev", device}), 10s).status, 0);
            ASSERT_EQ(test::run(on({"ip", "link", "set", device, "up"}), 10s).status, 0);
        }
    }

    // This program in remote mode on the target, and a probe of it from
    // the prober over the delayed link, both with -t15.
    struct Pair {
        std::unique_ptr<Process> remote;
        std::unique_ptr<Process> probe;
    };
    Pair pair(int port) const {
        const std::string portText = std::to_string(port);
        Pair p;
        p.remote = std::make_unique<Process>(
            hosts_->onTarget(test::porvanta({"-r", "tcp", portText, "-t15"})));
        EXPECT_TRUE(test::waitBound(port, SOCK_STREAM, p.remote->pid())) << p.remote->err();
        p.probe = std::make_unique<Process>(
            hosts_->onProber(test::porvanta({slowTarget, "tcp", portText, "-t15"})));
        return p;
    }

    std::unique_ptr<TwoHosts> hosts_;
    std::unique_ptr<Process> link_;
};

// A round trip longer than the short-lived attempts can wait for (3.8 s and
// 5 s, longer than the 4 s that every attempt used to be given up after) still connects within the run's time: the oldest attempt waits on,
// and both sides see the connection.
TEST_F(SlowPath, HandshakeSlowerThanTheShortAttemptsStillConnects) {
    for (const auto oneWay : {1900ms, 2500ms}) {
        SCOPED_TRACE(oneWay.count());
        delayLink(oneWay);
        // A port of its own: the first one's late packets may hold the other.
        auto p = pair(firstPort + (oneWay == 1900ms ? 0 : 1));
        ASSERT_TRUE(p.probe->wait(20s));
        ASSERT_TRUE(p.remote->wait(20s));
        EXPECT_EQ(p.probe->out(), established) << p.probe->err();
        EXPECT_EQ(p.remote->out(), established) << p.remote->err();
        EXPECT_GE(p.probe->elapsed(), 2 * oneWay - 200ms);
        // A fresh link for the next delay.
        link_.reset();
    }
}

// Where the short-lived attempts give up (1.9 s after their first SYN: a
// round trip of 1.9 s), a handshake ends at either end of an attempt's
// life, and may be seen by one side only. Twenty pairs side by
// side over one link: the two sides of each agree.
TEST_F(SlowPath, SidesAgreeWhereAttemptsGiveUp) {
    delayLink(950ms);
    constexpr int pairs = 20;
    std::vector<Pair> runs;
    for (int n = 0; n < pairs; ++n) runs.push_back(pair(firstPort + n));
    for (int n = 0; n < pairs; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(runs[n].probe->wait(25s));
        ASSERT_TRUE(runs[n].remote->wait(25s));
        EXPECT_EQ(runs[n].probe->out(), runs[n].remote->out())
            << runs[n].probe->err() << runs[n].remote->err();
        EXPECT_EQ(runs[n].probe->out(), established) << runs[n].probe->err();
    }
}

// Into silence, every attempt's SYNs count: the two new attempts a second
// and the system's retransmissions of each. The target counts the SYNs that
// reach a port it drops for a 10 s run.
TEST_F(SlowPath, IntoSilenceAboutFourSynsASecond) {
    ASSERT_TRUE(hosts_->addRule("tcp dport 5000 tcp flags & (syn | ack) == syn counter drop"));
    auto probe = std::make_unique<Process>(
        hosts_->onProber(test::porvanta({TwoHosts::targetAddress, "tcp", "5000", "-t10"})));
    ASSERT_TRUE(probe->wait(20s));
    EXPECT_EQ(probe->status(), 1) << probe->err();
    const long syns = hosts_->countedPackets();
    // 20 attempts of two SYNs each at most, and the oldest one's back-off
    // (since Linux 6.5: 0, 1, 2, 3, 4, 6 and 10 s); the system's own
    // retransmissions of every attempt made nearly twice as many.
    EXPECT_GE(syns, 20);
    EXPECT_LE(syns, 47);
}

}  // namespace
}  // namespace porvanta
