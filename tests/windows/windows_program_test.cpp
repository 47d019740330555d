// SPDX-License-Identifier: MIT
// porvanta.exe end to end under Wine: against itself, against the Linux
// build and ordinary Linux peers on loopback, a held port, and the exit
// statuses. This program runs on Linux and starts the Windows program through
// the Wine wrapper; the test run puts everything in one network namespace
// with only loopback, the wineserver included.
//
// Where Wine is known to differ from Windows (a UDP probe of a closed port
// sees 10060 rather than 10054; a failed lookup without a DNS server gives
// 11002), the cases below assert only what both agree on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "settings/usage.h"
#include "support/needs.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/reason_line.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;
using test::Process;

// What porvanta.exe prints, as it reaches a pipe: its C library writes
// standard output in text mode, so every line feed arrives as CR LF.
std::string windowsText(std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.insert(at, 1, '\r');
    }
    return text;
}

const std::string established = "Connection Established\n";
const std::string portInUse = "Failed:Port in Use\n";

struct Protocol {
    const char* name;
    int type;
};
const Protocol protocols[] = {{"tcp", SOCK_STREAM}, {"udp", SOCK_DGRAM}};

// porvanta.exe through the Wine wrapper, with arguments.
std::vector<std::string> windows(std::vector<std::string> args) {
    args.insert(args.begin(), {PORVANTA_WINE_RUN, PORVANTA_WINDOWS_PROGRAM});
    return args;
}

// The Linux build of the program.
std::vector<std::string> linux(std::vector<std::string> args) { return test::porvanta(std::move(args)); }

using Build = std::vector<std::string> (*)(std::vector<std::string>);

// Waits for a run of the given build and checks what it printed and its status.
void expectEnd(Process& p, Build build, const std::string& out, int status,
               const std::string& what) {
    ASSERT_TRUE(p.wait(30s)) << what << ": still running";
    EXPECT_EQ(p.out(), build == windows ? windowsText(out) : out) << what;
    EXPECT_EQ(p.status(), status) << what;
}

// A remote-mode run (of either build) that has taken its port.
std::unique_ptr<Process> remoteSide(Build build, const Protocol& protocol, int port) {
    auto p = std::make_unique<Process>(build({"-r", protocol.name, std::to_string(port), "-t20"}));
    EXPECT_TRUE(test::waitBound(port, protocol.type, 0, 15000)) << protocol.name << " " << port;
    return p;
}

struct Pairing {
    const char* what;
    Build remote;
    Build local;
};

// Every pairing of the two builds in the two modes, over both protocols.
TEST(WindowsProgram, ReachesItselfAndTheLinuxBuildInBothModes) {
    const Pairing pairings[] = {
        {"windows -r, windows local", windows, windows},
        {"windows -r, linux local", windows, linux},
        {"linux -r, windows local", linux, windows},
    };
    for (const auto& pairing : pairings) {
        for (const auto& protocol : protocols) {
            const std::string what = std::string(pairing.what) + " " + protocol.name;
            const int port = test::freePort(protocol.type);
            auto remote = remoteSide(pairing.remote, protocol, port);
            Process local(pairing.local({"127.0.0.1", protocol.name, std::to_string(port), "-t20"}));
            expectEnd(local, pairing.local, established, 0, what + ": local");
            expectEnd(*remote, pairing.remote, established, 0, what + ": remote");
        }
    }
}

// A probe sent to 127.0.0.2, which is not the address the system answers
// from by itself: porvanta.exe takes its answer only from the address it
// probed, and the Linux remote side answers from there. porvanta.exe's own
// remote side answers through WSASendMsg with IP_PKTINFO, which Wine passes
// on without the control message: its side is left to the Winsock tests
// and to Windows itself.
TEST(WindowsProgram, ProbeToAnotherAddressIsEstablishedOnBothSides) {
    for (const auto& protocol : protocols) {
        const int port = test::freePort(protocol.type);
        auto remote = remoteSide(linux, protocol, port);
        Process local(windows({"127.0.0.2", protocol.name, std::to_string(port), "-t20"}));
        expectEnd(local, windows, established, 0, std::string("local ") + protocol.name);
        expectEnd(*remote, linux, established, 0, std::string("remote ") + protocol.name);
    }
}

TEST(WindowsProgram, LocalModeIsAnsweredByOrdinaryLinuxServers) {
    REQUIRE_TOOLS("nc", "socat");
    const int tcpPort = test::freePort(SOCK_STREAM);
    Process server({"nc", "-l", "127.0.0.1", std::to_string(tcpPort)});
    ASSERT_TRUE(test::waitBound(tcpPort, SOCK_STREAM, server.pid()));
    Process tcp(windows({"localhost", "tcp", std::to_string(tcpPort), "-t20"}));
    expectEnd(tcp, windows, established, 0, "against nc -l");

    const int udpPort = test::freePort(SOCK_DGRAM);
    Process echo({"socat", "-T20", "UDP4-LISTEN:" + std::to_string(udpPort) + ",bind=127.0.0.1",
                  "PIPE"});
    ASSERT_TRUE(test::waitBound(udpPort, SOCK_DGRAM, echo.pid()));
    Process udp(windows({"127.0.0.1", "udp", std::to_string(udpPort), "-t20"}));
    expectEnd(udp, windows, established, 0, "against a socat echo");
}

TEST(WindowsProgram, RemoteModeAnswersAnyClient) {
    REQUIRE_TOOLS("nc");
    const int tcpPort = test::freePort(SOCK_STREAM);
    auto tcp = remoteSide(windows, protocols[0], tcpPort);
    const auto client = test::run({"nc", "-z", "127.0.0.1", std::to_string(tcpPort)}, 10s);
    EXPECT_EQ(client.status, 0);
    expectEnd(*tcp, windows, established, 0, "tcp remote, nc -z");

    // A plain datagram socket: its byte comes back unchanged.
    const int udpPort = test::freePort(SOCK_DGRAM);
    auto udp = remoteSide(windows, protocols[1], udpPort);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(udpPort));
    const char sent = 'x';
    ASSERT_EQ(sendto(fd, &sent, 1, 0, reinterpret_cast<sockaddr*>(&target), sizeof target), 1);
    char reply[4] = {};
    EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 1);
    EXPECT_EQ(reply[0], 'x');
    close(fd);
    expectEnd(*udp, windows, established, 0, "udp remote, plain socket");
}

// Winsock's WSAEADDRINUSE (10048) under the hood: reported at the first
// poll, long before the time-out, whoever holds the port.
TEST(WindowsProgram, HeldPortIsReportedAsInUse) {
    for (const auto& protocol : protocols) {
        test::HeldPort linuxHolder(protocol.type);
        const auto r = test::run(windows({"-r", protocol.name, std::to_string(linuxHolder.port()),
                                          "-t20"}),
                                 30s);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.out, windowsText(portInUse)) << protocol.name << " held by a Linux socket";
        EXPECT_EQ(r.status, 2) << protocol.name << " held by a Linux socket";
        EXPECT_LT(r.elapsed, 10s) << protocol.name;

        const int port = test::freePort(protocol.type);
        auto windowsHolder = remoteSide(windows, protocol, port);
        const auto second = test::run(windows({"-r", protocol.name, std::to_string(port), "-t20"}), 30s);
        ASSERT_TRUE(second.ended);
        EXPECT_EQ(second.out, windowsText(portInUse)) << protocol.name << " held by porvanta.exe";
        EXPECT_EQ(second.status, 2) << protocol.name << " held by porvanta.exe";
        // The holder, from the system's tables, on the error stream.
        const std::string held = std::string("porvanta: ") + protocol.name + " port " +
                                 std::to_string(port) + " is held by ";
        EXPECT_EQ(second.err.rfind(held, 0), 0u) << second.err;
        EXPECT_EQ(second.err.find('\n'), second.err.size() - 1) << second.err;
        windowsHolder->kill();
    }
}

// Wine reports no unreachable port, so before the remote side exists the
// probe hears nothing at all: only its second of silence (a receive
// time-out through Winsock) makes it send again. A plain socket takes the
// first datagram, proving it went out, and then the remote side takes over.
TEST(WindowsProgram, UdpProbeStartedBeforeItsRemoteSideIsFound) {
    const int port = test::freePort(SOCK_DGRAM);
    // Close-on-exec, or porvanta.exe would inherit it and keep the port.
    const int early = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(bind(early, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{15, 0};
    setsockopt(early, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    Process local(windows({"127.0.0.1", "udp", std::to_string(port), "-t20"}));
    char byte = 0;
    const auto first = recv(early, &byte, 1, 0);
    close(early);
    ASSERT_EQ(first, 1) << "no datagram from porvanta.exe";
    auto remote = remoteSide(linux, protocols[1], port);
    expectEnd(local, windows, established, 0, "udp local, remote side late");
    expectEnd(*remote, linux, established, 0, "udp remote, started late");
}

// Started with no standard output at all, the result line goes nowhere:
// never into the probe's connection.
TEST(WindowsProgram, ClosedStandardOutputNeverReachesTheServer) {
    const int port = test::freePort(SOCK_STREAM);
    Process server({"nc", "-l", "127.0.0.1", std::to_string(port)});
    ASSERT_TRUE(test::waitBound(port, SOCK_STREAM, server.pid()));
    std::vector<std::string> line = {"sh", "-c", "exec \"$0\" \"$@\" >&-"};
    const auto program = windows({"127.0.0.1", "tcp", std::to_string(port), "-t3"});
    line.insert(line.end(), program.begin(), program.end());
    const auto r = test::run(line, 30s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(server.wait(10s)) << "nc still waits for its client";
    EXPECT_EQ(server.out(), "");
}

// A host of the test's own beside this one: a network namespace joined to
// this one by a veth pair, ours at 10.197.0.1 and the target at
// 10.197.0.2, its input chain rejecting as given. Wine makes its sockets in
// the wineserver, which runs in this namespace, so porvanta.exe probes from
// here.
class RejectingTarget {
public:
    static constexpr const char* address = "10.197.0.2";

    explicit RejectingTarget(const std::vector<std::string>& rules)
        : name_("pvwinetarget" + std::to_string(getpid())), link_("pvw" + std::to_string(getpid())) {
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", name_},
            {"ip", "link", "add", link_, "type", "veth", "peer", "name", "v1", "netns", name_},
            {"ip", "addr", "add", "10.197.0.1/30", "dev", link_},
            {"ip", "link", "set", link_, "up"},
            {"ip", "-n", name_, "addr", "add", std::string(address) + "/30", "dev", "v1"},
            {"ip", "-n", name_, "link", "set", "v1", "up"},
            {"ip", "netns", "exec", name_, "nft", "add table inet porvanta_probe"},
            {"ip", "netns", "exec", name_, "nft",
             "add chain inet porvanta_probe input { type filter hook input priority 0; policy accept; }"},
        };
        for (const auto& step : steps) {
            if (!run(step)) return;
        }
        for (const auto& rule : rules) {
            if (!run({"ip", "netns", "exec", name_, "nft", "add rule inet porvanta_probe input " + rule})) return;
        }
    }
    // Deleting the namespace takes the veth pair with it, our end too.
    ~RejectingTarget() { test::run({"ip", "netns", "del", name_}, 10s); }
    RejectingTarget(const RejectingTarget&) = delete;
    RejectingTarget& operator=(const RejectingTarget&) = delete;

    const std::string& error() const { return error_; }

private:
    bool run(const std::vector<std::string>& step) {
        const auto r = test::run(step, 20s);
        if (r.ended && r.status == 0) return true;
        error_ = step[0] + " " + step[1] + " " + step[2] + "...: " + r.err;
        return false;
    }

    std::string name_;
    std::string link_;
    std::string error_;
};

// Winsock has only the error to go by, and a firewall's administratively-
// prohibited report comes as unreachable: WSAEHOSTUNREACH, as from a host
// that never answers ARP (host and communication prohibited), or
// WSAENETUNREACH (network prohibited). The line names the reject beside
// the other causes and claims none of them alone. Rejects come at most a
// few a second, so later attempts may go unanswered.
TEST(WindowsProgram, AFirewallsRejectIsNamedBesideUnreachable) {
    if (!test::machineRoot()) SKIP_MISSING() << "a network namespace of its own needs root";
    REQUIRE_TOOLS("ip", "nft");
    const RejectingTarget target({"tcp dport 5003 reject with icmp type admin-prohibited",
                                  "tcp dport 5004 reject with icmp type net-prohibited"});
    ASSERT_EQ(target.error(), "");
    const std::string unanswered = "no answer to (1 attempt|[0-9]+ attempts)";
    const struct {
        const char* port;
        std::string cause;
    } cases[] = {
        {"5003", "host unreachable (once|[0-9]+ times)(, then " + unanswered +
                     ")? in 2 s: the host does not answer on its own network \\(ARP\\), a router cannot "
                     "reach it, or a firewall on the way rejects them \\(Windows does not say which\\)"},
        {"5004", "network unreachable (once|[0-9]+ times)(, then " + unanswered +
                     ")? in 2 s: no route leads to its network, from here or from a router on the way, "
                     "or a firewall on the way rejects them \\(Windows does not say which\\)(; the "
                     "unanswered ones were most likely rejected too, their reports rate-limited on the "
                     "way, rather than dropped)?"},
    };
    std::vector<std::unique_ptr<Process>> probes;
    for (const auto& c : cases) {
        probes.push_back(std::make_unique<Process>(windows({RejectingTarget::address, "tcp", c.port, "-t2"})));
    }
    for (std::size_t index = 0; index < probes.size(); ++index) {
        SCOPED_TRACE(cases[index].port);
        expectEnd(*probes[index], windows, "Connection Timed Out\n", 1, "rejected");
        EXPECT_TRUE(std::regex_match(probes[index]->err(),
                                     std::regex(std::string("porvanta: 10\\.197\\.0\\.2 tcp ") + cases[index].port +
                                                ": " + cases[index].cause + "\r\n")))
            << probes[index]->err();
    }
}

struct ExitCase {
    std::vector<std::string> args;
    std::string out;
    int status;  // as a caller sees it: the low eight bits
};

TEST(WindowsProgram, ExitStatusesAsACallerSeesThem) {
    const std::string closedPort = std::to_string(test::freePort(SOCK_STREAM));
    const ExitCase cases[] = {
        {{}, usageText, 255},  // -1 arrives as 255
        {{"-i", "-t0"}, usageText, 255},
        {{"127.0.0.1", "tcp", closedPort, "-t2"}, "Connection Timed Out\n", 1},
        {{"nosuchhost.invalid", "tcp", "80", "-t20"}, "Hostname is not found", 3},
        {{"::1", "udp", "80", "-t20"}, "Not a IPv4 address", 4},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        const auto r = test::run(windows(c.args), 30s);
        ASSERT_TRUE(r.ended) << what;
        EXPECT_EQ(r.out, windowsText(c.out)) << what;
        EXPECT_EQ(r.status, c.status) << what;
    }
}

// Reasons reach standard error through the C library's own descriptor 2,
// in text mode as the result does: a refused line, and a probe whose host
// a later word replaced, which then runs as written.
TEST(WindowsProgram, SaysWhyOnStandardError) {
    const auto refused = test::run(windows({"host", "sctp", "80"}), 30s);
    ASSERT_TRUE(refused.ended);
    EXPECT_EQ(refused.out, windowsText(usageText));
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.err, windowsText(test::reasonLine(Reason::ProtocolUnknown, "sctp")));

    const test::HeldPort server(SOCK_STREAM);
    const auto replaced = test::run(
        windows({"no-such-host.invalid", "127.0.0.1", "tcp", std::to_string(server.port()), "-t10"}),
        30s);
    ASSERT_TRUE(replaced.ended);
    EXPECT_EQ(replaced.out, windowsText(established));
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(replaced.err, windowsText(test::reasonLine(Reason::HostReplaced, "127.0.0.1",
                                                         "no-such-host.invalid")));
}

}  // namespace
}  // namespace porvanta
