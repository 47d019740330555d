// SPDX-License-Identifier: MIT
// A prober and a target on two hosts of their own (network namespaces joined
// by a veth pair), with the target's firewall opening, rejecting, dropping or
// lifting in the middle of a probe.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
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
const std::string timedOut = "Connection Timed Out\n";
// Inside a namespace of our own every port is free.
constexpr int port = 5000;
const std::string portText = std::to_string(port);

// A name server of the test's own, on 127.0.0.1:5300 in a host's network,
// for the answers dnsmasq gives only by passing them on: each question is
// answered with FORMERR where the name holds "formerr", SERVFAIL otherwise.
// It serves until it is destroyed (a minute at most).
class AnswerCodeServer {
public:
    explicit AnswerCodeServer(const std::string& network) {
        std::promise<bool> bound;
        ready_ = bound.get_future();
        thread_ = std::thread([this, network, promise = std::move(bound)]() mutable {
            serve(network, promise);
        });
    }
    ~AnswerCodeServer() {
        stop_ = true;
        thread_.join();
    }
    AnswerCodeServer(const AnswerCodeServer&) = delete;
    AnswerCodeServer& operator=(const AnswerCodeServer&) = delete;
    bool ready() { return ready_.wait_for(10s) == std::future_status::ready && ready_.get(); }

private:
    void serve(const std::string& network, std::promise<bool>& bound) {
        const int file = open(network.c_str(), O_RDONLY | O_CLOEXEC);
        const bool joined = file >= 0 && setns(file, CLONE_NEWNET) == 0;
        if (file >= 0) close(file);
        const int server = joined ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(5300);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok =
            server >= 0 && bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        bound.set_value(ok);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (ok && !stop_ && std::chrono::steady_clock::now() < end) {
            pollfd ready{server, POLLIN, 0};
            if (poll(&ready, 1, 100) != 1) continue;
            unsigned char query[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t size = recvfrom(server, query, sizeof query, 0,
                                          reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 12) continue;
            const bool formerr = std::string(reinterpret_cast<char*>(query), static_cast<std::size_t>(size))
                                     .find("formerr") != std::string::npos;
            query[2] |= 0x80;                      // an answer
            query[3] = 0x80 | (formerr ? 1 : 2);  // recursion available; FORMERR or SERVFAIL
            sendto(server, query, static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&from),
                   length);
        }
        if (server >= 0) close(server);
    }

    std::atomic<bool> stop_{false};
    std::future<bool> ready_;
    std::thread thread_;
};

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
    // This program in remote mode on the target, once it holds the port;
    // or, with untilBound false, at once.
    std::unique_ptr<Process> remote(const char* protocol, int type, bool untilBound = true) const {
        auto p = std::make_unique<Process>(
            hosts_->onTarget(test::porvanta({"-r", protocol, portText, "-t15"})));
        if (untilBound) {
            EXPECT_TRUE(test::waitBound(port, type, p->pid()));
        }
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
            // Not waited for: a datagram that arrives as it binds is answered
            // and the port let go of within milliseconds, before any look.
            target = remote(c.protocol, c.type, false);
        } else {
            std::this_thread::sleep_for(1500ms);
            ASSERT_TRUE(hosts_->clearRules());
        }
        expectEnd(*prober, established, 0);
        expectEnd(*target, established, 0);
        EXPECT_LT(prober->elapsed(), 7500ms) << c.protocol << ", " << c.what;
    }
}

// The bytes waiting in the receive queue of a UDP port in the network of a
// process (/proc/PID/net shows that process's network), -1 when nothing
// holds the port: a file read, quick enough to time the datagrams that
// reach a stopped remote side to a few milliseconds, where a look at an nft
// counter takes a process of its own.
long queuedOnUdpPort(pid_t holder, int onPort) {
    std::ifstream table("/proc/" + std::to_string(holder) + "/net/udp");
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, ":%04X", onPort);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues;  // queues: tx:rx, in hex
        fields >> slot >> local >> peer >> state >> queues;
        if (local.ends_with(hexPort) && queues.find(':') != std::string::npos) {
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return -1;
}

// A remote side that stops for a while (a loaded or suspended host) answers
// the first of the datagrams queued for it when it goes on, and then closes
// its port. The answer is timed to reach the prober while it pauses before
// sending again, so that datagram goes into the closed port and its
// unreachable report comes before the answer that waits in the socket.
//
// Once the remote side goes on, its answer is taken at the prober's next
// look (at once while it waits for an answer, else when its 500 ms pause
// ends) and reported at its next whole-second tick: 1.5 s at most, and a
// look missed would cost a round more (a second of silence and a pause).
// Timed from the moment the remote side goes on, not from the prober's
// start, which also holds its start-up, slow under a sanitizer on a loaded
// machine.
TEST_F(AcrossHosts, StoppedAndContinuedRemoteSideIsEstablishedOnBothSides) {
    auto target = remote("udp", SOCK_DGRAM);
    ASSERT_EQ(kill(target->pid(), SIGSTOP), 0);
    auto prober = probe("udp", "-t8");
    // The prober sends at 0 and about 1.5 s, waits a second for each answer
    // and pauses 500 ms after it; the answer should come in the middle of
    // the pause after the second datagram. Each datagram that reaches the
    // stopped remote side adds to its queue.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    long queued = 0;
    int arrived = 0;
    while (arrived < 2 && std::chrono::steady_clock::now() < deadline) {
        if (const long now = queuedOnUdpPort(target->pid(), port); now > queued) {
            queued = now;
            ++arrived;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(arrived, 2);
    std::this_thread::sleep_for(1250ms);
    ASSERT_EQ(kill(target->pid(), SIGCONT), 0);
    const auto continued = std::chrono::steady_clock::now();
    ASSERT_TRUE(prober->wait(20s));
    const auto taken = std::chrono::steady_clock::now() - continued;
    expectEnd(*prober, established, 0);
    expectEnd(*target, established, 0);
    EXPECT_LT(taken, 3s);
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

// Every verdict but success comes with one line on standard error that
// says what the run met, against what the kernel really does: firewall
// rules of each kind on the target, a host that never answers ARP, closed
// and silent UDP ports, a port held by another process (seen, and unseen
// by an unprivileged user), a privileged port, no descriptors left, and
// names that a resolver on the target (dnsmasq) knows nothing of, knows
// with IPv6 only, or leaves unanswered. Independent cases run side by
// side, each on a port of its own.
TEST_F(AcrossHosts, EveryVerdictButSuccessSaysItsCause) {
    REQUIRE_TOOLS("dnsmasq", "setpriv", "nc");
    const std::string target = TwoHosts::targetAddress;
    // Rules of the target for the local cases, one port each.
    for (const char* rule : {"tcp dport 5001 reject with tcp reset", "tcp dport 5002 drop",
                             "tcp dport 5003 reject with icmp type admin-prohibited",
                             "udp dport 5005 drop",
                             "tcp dport 5011 limit rate 1/second burst 1 packets reject with icmp type "
                             "admin-prohibited",
                             "tcp dport 5011 drop"}) {
        ASSERT_TRUE(hosts_->addRule(rule)) << rule;
    }
    // A network beside the veth's own on the prober, where nobody answers ARP.
    ASSERT_EQ(test::run(hosts_->onProber({"ip", "addr", "add", "10.199.1.1/24", "dev", "v0"})).status, 0);
    // The target's name server knows the test domain only: no other name
    // there exists, and v6only.test has an IPv6 address alone. Two domains
    // it passes on to a server of the test's own, whose failure answers it
    // hands back. It logs every question it gets.
    AnswerCodeServer failing(hosts_->networkFile(TwoHosts::Host::Target));
    ASSERT_TRUE(failing.ready());
    Process dns(hosts_->onTarget({"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                  "--no-resolv", "--no-hosts", "--user=root", "--bind-interfaces",
                                  "--listen-address=" + target, "--port=53", "--pid-file=",
                                  "--local=/test/", "--host-record=v6only.test,fd00::1",
                                  "--server=/formerr.example/127.0.0.1#5300",
                                  "--server=/servfail.example/127.0.0.1#5300", "--log-queries",
                                  "--log-facility=-"}));
    ASSERT_TRUE(test::waitBound(53, SOCK_DGRAM, dns.pid())) << dns.err();
    // Holders of the target's ports, in processes of their own.
    Process tcpHolder(hosts_->onTarget({"nc", "-l", "5007"}));
    Process udpHolder(hosts_->onTarget({"nc", "-u", "-l", "5008"}));
    ASSERT_TRUE(test::waitBound(5007, SOCK_STREAM, tcpHolder.pid()));
    ASSERT_TRUE(test::waitBound(5008, SOCK_DGRAM, udpHolder.pid()));

    // The prober's lookups ask the target's name server, and give up on it
    // after a second: a resolv.conf of the test's own in the prober's
    // mount namespace (ip netns exec makes one).
    char folder[] = "/tmp/porvanta-dns-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string resolvConf = std::string(folder) + "/resolv.conf";
    std::ofstream(resolvConf) << "nameserver " << target << "\noptions timeout:1 attempts:1\n";
    // And a hosts file that gives one name an IPv6 address alone.
    const std::string hostsFile = std::string(folder) + "/hosts";
    std::ofstream(hostsFile) << "127.0.0.1 localhost\nfd00::2 v6hosts.test\n";
    const auto lookingUp = [&](std::vector<std::string> args) {
        std::vector<std::string> line = {"sh", "-c",
                                         "mount --bind \"$0\" /etc/resolv.conf && mount --bind \"$1\" "
                                         "/etc/hosts && shift && exec \"$@\"",
                                         resolvConf, hostsFile};
        const auto program = test::porvanta(std::move(args));
        line.insert(line.end(), program.begin(), program.end());
        return hosts_->onProber(line);
    };
    // The target's own user nobody, with the usual first unprivileged port.
    const auto asNobody = [&](std::vector<std::string> args) {
        std::vector<std::string> line = {
            "sh", "-c",
            "sysctl -qw net.ipv4.ip_unprivileged_port_start=1024 && exec setpriv --reuid=65534 "
            "--regid=65534 --clear-groups --inh-caps=-all \"$@\"",
            "sh"};
        const auto program = test::porvanta(std::move(args));
        line.insert(line.end(), program.begin(), program.end());
        return hosts_->onTarget(line);
    };
    Process::Options noFiles;
    noFiles.socketError = EMFILE;

    struct Case {
        const char* what;
        std::vector<std::string> line;
        Process::Options options;
        std::string out;
        int status;
        std::string cause;  // a regular expression for all of standard error
    };
    const Case cases[] = {
        {"TCP reset", hosts_->onProber(test::porvanta({target, "tcp", "5001", "-t3"})), {}, timedOut, 1,
         "porvanta: 10\\.199\\.0\\.2 tcp 5001: refused [0-9]+ times in 3 s: the host answers, but "
         "nothing listens there or a firewall rejects\n"},
        {"TCP dropped", hosts_->onProber(test::porvanta({target, "tcp", "5002", "-t3"})), {}, timedOut, 1,
         "porvanta: 10\\.199\\.0\\.2 tcp 5002: no answer to (1 attempt|[0-9]+ attempts) in 3 s: a "
         "firewall drops them, or the host is down\n"},
        // The target's ICMP rate limit may keep back the reports for later
        // attempts, which then wait on unanswered.
        {"TCP admin-prohibited", hosts_->onProber(test::porvanta({target, "tcp", "5003", "-t3"})), {},
         timedOut, 1,
         "porvanta: 10\\.199\\.0\\.2 tcp 5003: administratively prohibited (once|[0-9]+ times)(, "
         "then no answer to (1 attempt|[0-9]+ attempts))? in 3 s: the host's firewall rejects them"
         "(; the unanswered ones were most likely rejected too, their reports rate-limited on the "
         "way, rather than dropped)?\n"},
        // One reject a second, the rest dropped: the silence is told as
        // rejects whose reports did not come, not as drops.
        {"TCP rejects rate-limited", hosts_->onProber(test::porvanta({target, "tcp", "5011", "-t5"})), {},
         timedOut, 1,
         "porvanta: 10\\.199\\.0\\.2 tcp 5011: administratively prohibited (once|[0-9]+ times), then "
         "no answer to (1 attempt|[0-9]+ attempts) in 5 s: the host's firewall rejects them; the "
         "unanswered ones were most likely rejected too, their reports rate-limited on the way, "
         "rather than dropped\n"},
        {"no ARP answer", hosts_->onProber(test::porvanta({"10.199.1.2", "tcp", "5006", "-t6"})), {},
         timedOut, 1,
         // The first attempts may be given up before the system has given
         // up asking for the address.
         "porvanta: 10\\.199\\.1\\.2 tcp 5006: (no answer to (1 attempt|[0-9]+ attempts), then )?"
         "host unreachable (once|[0-9]+ times)(, then no answer to (1 attempt|[0-9]+ attempts))? in "
         "6 s: the host does not answer on its own network \\(ARP\\), or a router cannot reach it\n"},
        {"closed UDP port", hosts_->onProber(test::porvanta({target, "udp", "5004", "-t3"})), {}, timedOut, 1,
         "porvanta: 10\\.199\\.0\\.2 udp 5004: [0-9]+ datagrams sent in 3 s, port unreachable [0-9]+ "
         "times(, then no answer to (1 datagram|[0-9]+ datagrams))?: the host answers, but nothing "
         "listens there or a firewall rejects(; the unanswered ones were most likely rejected too, "
         "their reports rate-limited on the way, rather than dropped)?\n"},
        {"silent UDP port", hosts_->onProber(test::porvanta({target, "udp", "5005", "-t3"})), {}, timedOut, 1,
         "porvanta: 10\\.199\\.0\\.2 udp 5005: [0-9] datagrams sent in 3 s, no answer to [0-9] "
         "datagrams: an ordinary UDP service answers only its own protocol, so the far end needs "
         "porvanta -r; or a firewall drops them, or the host is down\n"},
        {"TCP holder", hosts_->onTarget(test::porvanta({"-r", "tcp", "5007", "-t3"})), {},
         "Failed:Port in Use\n", 2,
         "porvanta: tcp port 5007 is held by nc \\(pid " + std::to_string(tcpHolder.pid()) +
             "\\), listening on 0\\.0\\.0\\.0\n"},
        {"UDP holder", hosts_->onTarget(test::porvanta({"-r", "udp", "5008", "-t3"})), {},
         "Failed:Port in Use\n", 2,
         "porvanta: udp port 5008 is held by nc \\(pid " + std::to_string(udpHolder.pid()) +
             "\\), bound to 0\\.0\\.0\\.0\n"},
        {"holder unseen by nobody", asNobody({"-r", "tcp", "5007", "-t3"}), {}, "Failed:Port in Use\n", 2,
         "porvanta: tcp port 5007 is held by a process this user cannot see, listening on "
         "0\\.0\\.0\\.0\n"},
        {"low port as nobody", asNobody({"-r", "tcp", "80", "-t3"}), {}, "Unknown Error\n", 255,
         "porvanta: bind for tcp port 80 failed: Permission denied; ports below 1024 need root, "
         "CAP_NET_BIND_SERVICE, or a lower net\\.ipv4\\.ip_unprivileged_port_start\n"},
        // ip netns exec would meet the refused sockets first; nothing leaves.
        {"no descriptors", test::porvanta({"127.0.0.1", "tcp", "5009", "-t3"}), noFiles,
         "Create socket error", 5,
         "porvanta: socket for tcp port 5009 failed: Too many open files; raise the limit on open "
         "files \\(ulimit -n\\)\n"},
        {"no such name", lookingUp({"nosuch.test", "tcp", "5010", "-t5"}), {}, "Hostname is not found", 3,
         "porvanta: nosuch\\.test: no such name; the name servers say it does not exist, or "
         "rejected the query as malformed\n"},
        // The C library reports FORMERR as it reports NXDOMAIN.
        {"malformed query", lookingUp({"a.formerr.example", "tcp", "5010", "-t5"}), {},
         "Hostname is not found", 3,
         "porvanta: a\\.formerr\\.example: no such name; the name servers say it does not exist, "
         "or rejected the query as malformed\n"},
        // And SERVFAIL, after the name server's own retries, as silence.
        {"server failure", lookingUp({"a.servfail.example", "tcp", "5010", "-t5"}), {},
         "Hostname is not found", 3,
         "porvanta: a\\.servfail\\.example: the name servers did not answer, refused or reported "
         "a server failure \\(a temporary failure\\); [^\n]*\n"},
        {"host and port in one word", lookingUp({"db:5432", "tcp", "5010", "-t5"}), {},
         "Hostname is not found", 3,
         "porvanta: db:5432: give the host alone[^\n]*\nporvanta: db:5432: not a valid host name "
         "[^\n]*\n"},
        {"IPv6 only", lookingUp({"v6only.test", "udp", "5010", "-t5"}), {}, "Hostname is not found", 3,
         "porvanta: v6only\\.test: the name has IPv6 addresses only, and this program probes IPv4\n"},
        // Words the C library looks up nowhere: no name server is blamed.
        {"IPv6 in brackets", lookingUp({"[::1]", "tcp", "5010", "-t5"}), {}, "Not a IPv4 address", 4,
         "porvanta: \\[::1\\]: an IPv6 address; this program probes IPv4 only\n"},
        {"no address, no name", lookingUp({"256.1.1.1", "tcp", "5010", "-t5"}), {}, "Hostname is not found", 3,
         "porvanta: 256\\.1\\.1\\.1: not a valid host name \\(letters, digits, hyphens and dots\\), so no "
         "name server was asked\n"},
        {"an option's word", lookingUp({"-v", "tcp", "5010", "-t5"}), {}, "Hostname is not found", 3,
         "porvanta: taking -v as the host[^\n]*\nporvanta: -v: not a valid host name [^\n]*\n"},
        // Outside the test domain the name server, with no upstream, refuses.
        {"refused", lookingUp({"nosuch.example", "tcp", "5010", "-t5"}), {}, "Hostname is not found", 3,
         "porvanta: nosuch\\.example: the name servers did not answer, refused or reported a server "
         "failure \\(a temporary failure\\); [^\n]*\n"},
        {"IPv6 in the hosts file alone", lookingUp({"v6hosts.test", "tcp", "5010", "-t5"}), {},
         "Hostname is not found", 3,
         "porvanta: v6hosts\\.test: the name has IPv6 addresses only, and this program probes IPv4\n"},
    };
    const auto check = [](const Case& c, Process& p) {
        ASSERT_TRUE(p.wait(30s)) << c.what;
        EXPECT_EQ(p.out(), c.out) << c.what;
        EXPECT_EQ(p.status(), c.status) << c.what;
        EXPECT_TRUE(std::regex_match(p.err(), std::regex(c.cause))) << c.what << ": " << p.err();
    };
    std::vector<std::unique_ptr<Process>> runs;
    for (const auto& c : cases) runs.push_back(std::make_unique<Process>(c.line, c.options));
    for (std::size_t index = 0; index < runs.size(); ++index) check(cases[index], *runs[index]);

    // A name server that has stopped answering: the lookup gives up after
    // its second.
    ASSERT_EQ(kill(dns.pid(), SIGSTOP), 0);
    const Case silent = {"silent name server", lookingUp({"nosuch.test", "tcp", "5010", "-t5"}), {},
                         "Hostname is not found", 3,
                         "porvanta: nosuch\\.test: the name servers did not answer, refused or reported "
                         "a server failure \\(a temporary failure\\); try again later, or check which "
                         "name servers this computer uses\n"};
    Process stopped(silent.line);
    check(silent, stopped);
    kill(dns.pid(), SIGCONT);
    // The words the C library looks up nowhere never reached the name
    // server; the others did.
    kill(dns.pid(), SIGTERM);
    ASSERT_TRUE(dns.wait(10s));
    EXPECT_NE(dns.err().find("query[A] nosuch.test "), std::string::npos) << dns.err();
    EXPECT_NE(dns.err().find("query[A] a.formerr.example "), std::string::npos) << dns.err();
    for (const char* word : {"256.1.1.1", "db:5432", "] -v ", "[::1]"}) {
        EXPECT_EQ(dns.err().find(word), std::string::npos) << word << " was asked: " << dns.err();
    }
    std::remove(resolvConf.c_str());
    std::remove(hostsFile.c_str());
    rmdir(folder);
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
