// SPDX-License-Identifier: MIT
// Runs that need a network of their own: each happens inside a fresh
// network namespace holding only a loopback interface (unshare -n), where
// the configured resolver cannot be reached and where the test may narrow
// the range of ports the system hands out, or add firewall rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "support/needs.h"
#include "support/process.h"
#include "support/reason_line.h"
#include "program_end.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;

test::RunResult isolated(const std::vector<std::string>& args) {
    auto line = test::porvanta(args);
    line.insert(line.begin(), {"unshare", "-n", "--"});
    return test::run(line, 20s);
}

class Isolated : public ::testing::Test {
protected:
    // Without root, skipped; as root (also of a user namespace of its
    // own, which may make network namespaces), a failure to make one fails.
    void SetUp() override {
        if (::geteuid() != 0) SKIP_MISSING() << "a network namespace of its own needs root";
        const auto r = test::run({"unshare", "-n", "--", "true"});
        ASSERT_EQ(r.status, 0) << "cannot make a network namespace: " << r.err;
    }
};

TEST_F(Isolated, UnresolvableNameIsHostNotFound) {
    for (const char* protocol : {"tcp", "udp"}) {
        const auto r = isolated({"no-such-host.invalid", protocol, "80", "-t5"});
        EXPECT_EQ(r.out, "Hostname is not found") << protocol;
        EXPECT_EQ(r.status, 3) << protocol;
        EXPECT_LT(r.elapsed, 4s) << protocol << ": no retry";
    }
}

TEST_F(Isolated, IPv6LiteralIsNotAnIPv4Address) {
    for (const char* host : {"::1", "fe80::1", "::FFFF:127.0.0.1"}) {
        const auto r = isolated({host, "tcp", "80", "-t5"});
        EXPECT_EQ(r.out, "Not a IPv4 address") << host;
        EXPECT_EQ(r.status, 4) << host;
    }
}

TEST_F(Isolated, MalformedAddressIsHostNotFound) {
    // Neither IPv6 nor dotted IPv4: the name goes to the resolver and fails.
    for (const char* host : {"1.2.3.4:80", "256.1.1.1", ":::"}) {
        const auto r = isolated({host, "udp", "80", "-t5"});
        EXPECT_EQ(r.out, "Hostname is not found") << host;
        EXPECT_EQ(r.status, 3) << host;
    }
}

// The set-up of a namespace of the test's own: loopback up, and the system's
// ports for outgoing sockets (its local port range) only these.
std::string ownPorts(const std::string& range) {
    return "ip link set lo up && sysctl -qw net.ipv4.ip_local_port_range='" + range + "'";
}

// Runs a shell script in a namespace of its own; "$@" in it runs the program.
test::RunResult isolatedScript(const std::string& script, std::chrono::seconds limit = 30s) {
    std::vector<std::string> line = {"unshare", "-n", "--", "sh", "-c", script, "sh"};
    const auto program = test::porvanta({});
    line.insert(line.end(), program.begin(), program.end());
    return test::run(line, limit);
}

// With nothing on a local port, a probe whose socket the system gives that
// very port connects to itself (TCP's simultaneous open) or hears its own
// byte (UDP). Here every outgoing socket gets it. The probe must take that
// for a failed attempt, and try on until the time-out or a real server
// comes; and what it leaves behind must not keep a server from the port.
//
// The late server comes once the probe's sockets can no longer get its port.
// Each attempt that gets it holds it from its connect until it is reset, a
// millisecond or so, longer when the worker waits for a core; the attempts
// start every 500 ms, and a server that simply came 1.5 s in met one of them
// often enough to fail its bind. So at 1.5 s the outgoing range loses the
// target's port, and the server binds once no socket of the probe is left
// on it (as ss shows, looked at for a few seconds at most).
TEST_F(Isolated, ProbeNeverTakesItsOwnSocketForThePeer) {
    REQUIRE_TOOLS("ip", "sysctl", "ss");
    const struct {
        const char* what;
        const char* range;
        const char* script;  // PROTOCOL stands for the protocol
        std::string out;
    } cases[] = {
        {"every outgoing socket on the target port", "45000 45000",
         "\"$@\" 127.0.0.1 PROTOCOL 45000 -t3; echo \"local $?\"; "
         "\"$@\" -r PROTOCOL 45000 -t1; echo \"remote $?\"",
         "Connection Timed Out\nlocal 1\nConnection Timed Out\nremote 1\n"},
        {"a server that comes after the first attempts", "45000 45001",
         "(sleep 1.5; sysctl -qw net.ipv4.ip_local_port_range='45001 45001' && "
         "timeout 5 sh -c 'while ss -Hantu sport = :45000 | grep -q .; do sleep 0.05; done' && "
         "exec \"$@\" -r PROTOCOL 45000 -t8 >/dev/null) & remote=$!; "
         "\"$@\" 127.0.0.1 PROTOCOL 45000 -t8; echo \"local $?\"; "
         "wait $remote; echo \"remote $?\"",
         "Connection Established\nlocal 0\nremote 0\n"},
    };
    for (const char* protocol : {"tcp", "udp"}) {
        for (const auto& c : cases) {
            std::string script = c.script;
            for (auto at = script.find("PROTOCOL"); at != std::string::npos; at = script.find("PROTOCOL")) {
                script.replace(at, 8, protocol);
            }
            const auto r = isolatedScript(ownPorts(c.range) + " && { " + script + "; }");
            EXPECT_EQ(r.out, c.out) << protocol << ", " << c.what << ": " << r.err;
        }
    }
}

// A run that ends leaves nothing on the probe's port, not even a connection
// of its own in TIME_WAIT: with every outgoing socket on the target port,
// an attempt may reach itself just as the run ends, and it is reset, not
// closed, before the result is out and the process ends. Looked at by ss
// the moment each run has ended.
TEST_F(Isolated, NothingOfARunIsLeftOnTheProbesPort) {
    REQUIRE_TOOLS("ip", "sysctl", "ss");
    const std::string script =
        ownPorts("45000 45000") +
        " && for round in $(seq 20); do \"$@\" 127.0.0.1 tcp 45000 -t1 >/dev/null 2>&1; "
        "ss -Htan '( sport = :45000 or dport = :45000 )' | sed \"s/^/round $round: /\"; done";
    const auto r = isolatedScript(script, 90s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// Datagrams to every port of the outgoing range, from another address and
// from the target's port on another address, to one's own socket.
void sprayFrom(const char* address, int sourcePort, int lowest, int highest) {
    const int sprayer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(static_cast<std::uint16_t>(sourcePort));
    inet_pton(AF_INET, address, &from.sin_addr);
    if (sprayer >= 0 && bind(sprayer, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
        for (int port = lowest; port <= highest; ++port) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(sprayer, "c", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
    close(sprayer);
}

// Whoever can send to the probe's port must not answer for the target: with
// the target's port dropped by a firewall, datagrams holding the probe's own
// byte, sprayed from 127.0.0.9 over every port the probe's socket can have,
// leave the probe timing out.
TEST_F(Isolated, UdpAnswerFromAnyoneButTheTargetIsIgnored) {
    REQUIRE_TOOLS("ip", "sysctl", "nft");
    const std::string script =
        ownPorts("40000 40031") +
        " && nft add table ip spray && nft add chain ip spray input '{ type filter hook input "
        "priority 0; }' && nft add rule ip spray input udp dport 5000 drop && exec \"$@\" "
        "127.0.0.1 udp 5000 -t4";
    std::vector<std::string> line = {"unshare", "-n", "--", "sh", "-c", script, "sh"};
    const auto program = test::porvanta({});
    line.insert(line.end(), program.begin(), program.end());
    test::Process probe(line);
    // The sprayer joins the probe's network once it has one of its own; a
    // thread may change its network namespace alone.
    std::atomic<bool> done{false};
    std::string trouble;
    std::thread sprayer([&] {
        char own[64] = {};
        char theirs[64] = {};
        const std::string path = "/proc/" + std::to_string(probe.pid()) + "/ns/net";
        readlink("/proc/thread-self/ns/net", own, sizeof own - 1);
        for (int waited = 0; waited < 500 && !done; ++waited) {
            if (readlink(path.c_str(), theirs, sizeof theirs - 1) > 0 && std::string(theirs) != own) break;
            std::this_thread::sleep_for(10ms);
        }
        const int network = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (std::string(theirs) == own || network < 0 || setns(network, CLONE_NEWNET) != 0) {
            trouble = "cannot join the probe's network namespace";
            if (network >= 0) close(network);
            return;
        }
        close(network);
        for (int round = 0; round < 120 && !done; ++round) {
            sprayFrom("127.0.0.9", 0, 40000, 40031);
            sprayFrom("127.0.0.9", 5000, 40000, 40031);
            std::this_thread::sleep_for(50ms);
        }
    });
    const bool ended = probe.wait(20s);
    done = true;
    sprayer.join();
    ASSERT_TRUE(ended);
    ASSERT_EQ(trouble, "");
    EXPECT_EQ(probe.out(), "Connection Timed Out\n") << probe.err();
    EXPECT_EQ(probe.status(), 1);
}

// Wherever standard output and standard error are read together (2>&1 into
// a pipe or a file, a terminal), a cause line starts on a line of its own,
// also after a result text without a line feed; standard output alone is
// byte for byte the result text, whatever the sink.
TEST_F(Isolated, CauseLineStartsALineOfItsOwnInEverySink) {
    REQUIRE_TOOLS("script");
    struct Run {
        const char* what;
        std::string args;
        std::string out;
        int status;
        test::Process::Options options;
    };
    test::Process::Options noSockets;
    noSockets.socketError = EMFILE;
    const Run runs[] = {
        {"timed out", "127.0.0.1 tcp 5000 -t1", "Connection Timed Out\n", 1, {}},
        {"no such name", "no-such-host.invalid tcp 80 -t5", "Hostname is not found", 3, {}},
        {"IPv6", "::1 tcp 80 -t5", "Not a IPv4 address", 4, {}},
        {"no socket", "127.0.0.1 tcp 5000 -t5", "Create socket error", 5, noSockets},
    };
    // Each sink as a shell line; "$@" is the program with its words.
    const struct {
        const char* what;
        const char* script;
        bool merged;
        bool terminal;
    } sinks[] = {
        {"two pipes", "exec \"$@\"", false, false},
        {"one pipe", "exec \"$@\" 2>&1", true, false},
        {"one file", "f=$(mktemp) && \"$@\" >\"$f\" 2>&1; s=$?; cat \"$f\"; rm -f \"$f\"; exit $s",
         true, false},
        // script gives both streams one pseudo-terminal and copies it out.
        {"a terminal", "exec script -qefc \"$*\" /dev/null", true, true},
    };
    const std::vector<std::string> program = test::porvanta({});
    for (const auto& run : runs) {
        // The refused socket comes from a seccomp filter, which qemu-user
        // does not let a program set.
        if (run.options.socketError != 0 && test::underEmulator()) {
            continue;
        }
        for (const auto& sink : sinks) {
            std::vector<std::string> line = {"unshare", "-n", "--", "sh", "-c", sink.script, "sh"};
            line.insert(line.end(), program.begin(), program.end());
            for (std::size_t at = 0, next = 0; next != std::string::npos; at = next + 1) {
                next = run.args.find(' ', at);
                line.push_back(run.args.substr(at, next - at));
            }
            const std::string label = std::string(run.what) + ", " + sink.what;
            test::Process p(line, run.options);
            ASSERT_TRUE(p.wait(20s)) << label;
            EXPECT_EQ(p.status(), run.status) << label << ": " << p.out() << p.err();
            if (!sink.merged) {
                EXPECT_EQ(p.out(), run.out) << label;
                EXPECT_TRUE(std::regex_match(p.err(), std::regex("porvanta: [^\r\n]*\n"))) << label << ": " << p.err();
                continue;
            }
            // A terminal writes each line feed as CR LF, and shows the live
            // line (blanked, then the cursor back at its start) before it.
            std::string text = run.out;
            std::string feed = "\n";
            std::string seen = p.out();
            if (sink.terminal) {
                text = std::regex_replace(text, std::regex("\n"), "\r\n");
                feed = "\r\n";
                const auto start = seen.find(text);
                ASSERT_NE(start, std::string::npos) << label << ": " << seen;
                EXPECT_EQ(seen.substr(0, start).find('\n'), std::string::npos) << label << ": " << seen;
                seen.erase(0, start);
            }
            ASSERT_EQ(seen.substr(0, text.size()), text) << label << ": " << seen;
            seen.erase(0, text.size());
            if (text.back() != '\n') {
                ASSERT_EQ(seen.substr(0, feed.size()), feed) << label << ": the cause ran on: " << p.out();
                seen.erase(0, feed.size());
            }
            EXPECT_TRUE(std::regex_match(seen, std::regex("porvanta: [^\r\n]*" + feed)))
                << label << ": " << p.out();
        }
    }
}

// Words from other tools' habits that this program takes as the host: the
// probe runs as written, and one line says which word became the host and
// which it replaced. Nothing listens in the namespace, and "5" or "2222"
// read as addresses that only loopback could reach, so no packet leaves.
TEST_F(Isolated, StrayWordTakenAsTheHostIsNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"127.0.0.1", "tcp", "2222", "-w", "5", "-t2"}, "Connection Timed Out\n", 1,
         test::reasonLine(Reason::HostReplaced, "5", "127.0.0.1 and -w")},
        {{"127.0.0.1", "2222", "tcp", "2222", "-t2"}, "Connection Timed Out\n", 1,
         test::reasonLine(Reason::HostReplaced, "2222", "127.0.0.1")},
        {{"localhost", "tcp", "5555", "-v", "-t5"}, "Hostname is not found", 3,
         test::reasonLine(Reason::HostLooksLikeOptionReplaced, "-v", "localhost")},
        {{"-x", "udp", "7", "-t5"}, "Hostname is not found", 3,
         test::reasonLine(Reason::HostLooksLikeOption, "-x")},
        // Named as typed, though the lookup is of the lower-cased word.
        {{"LocalHost", "tcp", "5555", "-V", "-t5"}, "Hostname is not found", 3,
         test::reasonLine(Reason::HostLooksLikeOptionReplaced, "-V", "LocalHost")},
        // A URL or host:port is looked up whole, and not found: the line
        // before says what was meant.
        {{"http://db:5432", "tcp", "5432", "-t5"}, "Hostname is not found", 3,
         test::reasonLine(Reason::PortAfterColon, "http://db:5432", "db tcp 5432")},
        {{"db:5432", "udp", "53", "-t5"}, "Hostname is not found", 3,
         test::reasonLine(Reason::PortAfterColon, "db:5432", "db udp 53")},
    };
    for (const auto& c : cases) {
        const std::string line = c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3];
        const auto r = isolated(c.args);
        EXPECT_EQ(r.out, c.out) << line;
        EXPECT_EQ(r.status, c.status) << line;
        // The line about the host, then the run's cause.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << line;
        test::expectCauseLine(r.err.substr(std::min(c.err.size(), r.err.size())), c.status, line);
    }
}

}  // namespace
}  // namespace porvanta
