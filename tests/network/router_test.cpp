// SPDX-License-Identifier: MIT
// A prober and a target on two networks of their own, with a router between
// them (three network namespaces), so that a report of the network can come
// from the target, from the router, or from the prober itself, and each
// must be told for what it is.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/needs.h"
#include "support/process.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;
using test::Process;

// prober 10.198.1.1 -- .1.254 router .2.254 -- 10.198.2.1 target, each
// with an nftables table of its own; the names carry this process's pid.
// The target forwards, back to the router, what is not its own.
class RoutedHosts {
public:
    RoutedHosts() {
        const std::string id = std::to_string(getpid());
        for (const char* role : {"prober", "router", "target"}) {
            names_.push_back(std::string("pvr") + role + id);
        }
        ok_ = step({"ip", "netns", "add", names_[0]}) && step({"ip", "netns", "add", names_[1]}) &&
              step({"ip", "netns", "add", names_[2]}) &&
              step({"ip", "-n", names_[0], "link", "add", "p0", "type", "veth", "peer", "name", "r0",
                    "netns", names_[1]}) &&
              step({"ip", "-n", names_[1], "link", "add", "r1", "type", "veth", "peer", "name", "t0",
                    "netns", names_[2]}) &&
              address(0, "10.198.1.1/24", "p0") && address(1, "10.198.1.254/24", "r0") &&
              address(1, "10.198.2.254/24", "r1") && address(2, "10.198.2.1/24", "t0") &&
              step(on(0, {"ip", "route", "add", "default", "via", "10.198.1.254"})) &&
              step(on(2, {"ip", "route", "add", "default", "via", "10.198.2.254"})) &&
              // The kernel's own ICMP rate limit is per destination, so the
              // cases running side by side would take each other's reports;
              // the one case about rate limits sets its own with nft.
              step(on(1, {"sysctl", "-qw", "net.ipv4.ip_forward=1", "net.ipv4.icmp_ratelimit=0"})) &&
              step(on(2, {"sysctl", "-qw", "net.ipv4.icmp_ratelimit=0", "net.ipv4.ip_forward=1"})) &&
              // A network that the router sends to the target and the
              // target back to the router: a routing loop.
              step(on(1, {"ip", "route", "add", "10.198.3.0/24", "via", "10.198.2.1"})) &&
              table(0, "output") &&
              table(1, "forward") && table(2, "input");
    }
    ~RoutedHosts() {
        for (const auto& name : names_) test::run({"ip", "netns", "del", name}, 10s);
    }
    RoutedHosts(const RoutedHosts&) = delete;
    RoutedHosts& operator=(const RoutedHosts&) = delete;

    bool ready() const { return ok_; }
    const std::string& error() const { return error_; }
    // A rule for the prober's output chain, the router's forward chain or
    // the target's input chain.
    bool rule(std::size_t host, const std::string& text) const {
        return test::run(on(host, {"nft", "add rule inet porvanta_route c " + text}), 20s).status == 0;
    }
    std::vector<std::string> onProber(std::vector<std::string> command) const {
        return on(0, std::move(command));
    }

private:
    std::vector<std::string> on(std::size_t host, std::vector<std::string> command) const {
        command.insert(command.begin(), {"ip", "netns", "exec", names_[host]});
        return command;
    }
    bool address(std::size_t host, const char* cidr, const char* device) {
        return step({"ip", "-n", names_[host], "addr", "add", cidr, "dev", device}) &&
               step({"ip", "-n", names_[host], "link", "set", device, "up"}) &&
               step({"ip", "-n", names_[host], "link", "set", "lo", "up"});
    }
    bool table(std::size_t host, const char* hook) {
        return step(on(host, {"nft", std::string("add table inet porvanta_route; add chain inet "
                                                 "porvanta_route c { type filter hook ") +
                                         hook + " priority 0; policy accept; }"}));
    }
    bool step(const std::vector<std::string>& command) {
        const auto r = test::run(command, 20s);
        if (r.ended && r.status == 0) return true;
        error_ = command[0] + " " + command[1] + "...: " + r.err;
        return false;
    }

    std::vector<std::string> names_;
    std::string error_;
    bool ok_ = false;
};

// Where a case's rule goes; Loop: no rule, the probe goes to the network
// that loops.
enum Host { Prober, Router, Target, Loop };

// Every report of the network is worded as what it is and by whom it was
// sent: a router's reject (plain, protocol unreachable, admin-prohibited,
// host and network unreachable) names the router and blames the way, the
// target's own ICMP reject is not taken for a reset, this computer's own
// output chain is named as such, and rejects rate-limited to one a second
// are told as rejects whose later reports did not come; a routing loop is
// told by its time-exceeded reports. Each case has a port of its own, and
// all run side by side.
TEST(ThroughARouter, EveryReportIsWordedAsWhoSentIt) {
    if (!test::machineRoot()) SKIP_MISSING() << "network namespaces of its own need root";
    REQUIRE_TOOLS("ip", "nft", "sysctl");
    RoutedHosts hosts;
    ASSERT_TRUE(hosts.ready()) << hosts.error();
    struct Case {
        const char* what;
        Host host;
        std::string rule;
        const char* protocol;
        const char* port;
        const char* timeout;
        std::string cause;  // a regular expression for all of standard error
    };
    // What may follow the kinds met: an attempt still under way at the end,
    // and the words for the silence beside rejects.
    const std::string tcpUnanswered = "(, then no answer to (1 attempt|[0-9]+ attempts))?";
    const std::string udpUnanswered = "(, then no answer to (1 datagram|[0-9]+ datagrams))?";
    const std::string rateLimited =
        "; the unanswered ones were most likely rejected too, their reports rate-limited on the "
        "way, rather than dropped";
    const std::string times = "(once|[0-9]+ times)";
    const std::string fromRouter = " from 10\\.198\\.1\\.254";
    const Case cases[] = {
        {"router's plain reject, TCP", Router, "tcp dport 5001 reject", "tcp", "5001", "-t3",
         "porvanta: 10\\.198\\.2\\.1 tcp 5001: port unreachable " + times + fromRouter + tcpUnanswered +
             " in 3 s: a firewall on the way rejects them before they reach the host(" + rateLimited +
             ")?\n"},
        {"router's plain reject, UDP", Router, "udp dport 5001 reject", "udp", "5001", "-t3",
         "porvanta: 10\\.198\\.2\\.1 udp 5001: [0-9]+ datagrams sent in 3 s, port unreachable " + times +
             fromRouter + udpUnanswered + ": a firewall on the way rejects them before they reach the "
             "host(" + rateLimited + ")?\n"},
        {"router's protocol unreachable", Router, "tcp dport 5002 reject with icmp type prot-unreachable",
         "tcp", "5002", "-t3",
         "porvanta: 10\\.198\\.2\\.1 tcp 5002: protocol unreachable " + times + fromRouter +
             tcpUnanswered + " in 3 s: a firewall on the way rejects them before they reach the host(" +
             rateLimited + ")?\n"},
        {"router's admin-prohibited", Router, "tcp dport 5003 reject with icmp type admin-prohibited",
         "tcp", "5003", "-t3",
         "porvanta: 10\\.198\\.2\\.1 tcp 5003: administratively prohibited " + times + fromRouter +
             tcpUnanswered + " in 3 s: a firewall on the way rejects them(" + rateLimited + ")?\n"},
        {"router's host unreachable", Router, "tcp dport 5004 reject with icmp type host-unreachable",
         "tcp", "5004", "-t3",
         "porvanta: 10\\.198\\.2\\.1 tcp 5004: host unreachable " + times + fromRouter + tcpUnanswered +
             " in 3 s: a router on the way cannot reach the host\n"},
        {"router's network unreachable", Router, "tcp dport 5005 reject with icmp type net-unreachable",
         "tcp", "5005", "-t3",
         "porvanta: 10\\.198\\.2\\.1 tcp 5005: network unreachable " + times + fromRouter +
             tcpUnanswered + " in 3 s: a router on the way has no route to the host's network(" +
             rateLimited + ")?\n"},
        // One reject a second, the rest dropped: the silence is told as
        // rejects whose reports did not come, not as drops.
        {"router's rejects rate-limited", Router,
         "tcp dport 5006 limit rate 1/second burst 1 packets reject; add rule inet porvanta_route c "
         "tcp dport 5006 drop",
         "tcp", "5006", "-t5",
         "porvanta: 10\\.198\\.2\\.1 tcp 5006: port unreachable " + times + fromRouter +
             ", then no answer to (1 attempt|[0-9]+ attempts) in 5 s: a firewall on the way rejects them "
             "before they reach the host" + rateLimited + "\n"},
        {"the target's own ICMP reject", Target, "tcp dport 5007 reject", "tcp", "5007", "-t3",
         "porvanta: 10\\.198\\.2\\.1 tcp 5007: port unreachable " + times + tcpUnanswered +
             " in 3 s: a firewall at the host rejects them \\(a port where nothing listens answers TCP "
             "with a reset instead\\)(" + rateLimited + ")?\n"},
        {"this computer's output chain, TCP", Prober, "tcp dport 5008 reject", "tcp", "5008", "-t3",
         "porvanta: 10\\.198\\.2\\.1 tcp 5008: refused by this computer's firewall " + times +
             tcpUnanswered + " in 3 s: a firewall rule on this computer rejects them on their way out\n"},
        {"this computer's output chain, UDP", Prober, "udp dport 5008 reject", "udp", "5008", "-t3",
         "porvanta: 10\\.198\\.2\\.1 udp 5008: [0-9]+ datagrams sent in 3 s, refused by this computer's "
         "firewall " + times + udpUnanswered + ": a firewall rule on this computer rejects them on "
         "their way out\n"},
        {"a routing loop", Loop, "", "tcp", "5009", "-t3",
         "porvanta: 10\\.198\\.3\\.1 tcp 5009: time to live exceeded " + times +
             " from 10\\.198\\.(1\\.254|2\\.1)" + tcpUnanswered +
             " in 3 s: their time to live ran out on the way, most likely in a routing loop\n"},
    };
    for (const auto& c : cases) {
        if (!c.rule.empty()) {
            ASSERT_TRUE(hosts.rule(c.host, c.rule)) << c.what;
        }
    }
    std::vector<std::unique_ptr<Process>> runs;
    for (const auto& c : cases) {
        runs.push_back(std::make_unique<Process>(hosts.onProber(test::porvanta(
            {c.host == Loop ? "10.198.3.1" : "10.198.2.1", c.protocol, c.port, c.timeout}))));
    }
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const Case& c = cases[index];
        Process& p = *runs[index];
        ASSERT_TRUE(p.wait(30s)) << c.what;
        EXPECT_EQ(p.out(), "Connection Timed Out\n") << c.what;
        EXPECT_EQ(p.status(), 1) << c.what;
        EXPECT_TRUE(std::regex_match(p.err(), std::regex(c.cause))) << c.what << ": " << p.err();
    }
}

}  // namespace
}  // namespace porvanta
