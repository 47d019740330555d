// SPDX-License-Identifier: MIT
// The real program end to end on loopback: pairs of it, and against the
// ordinary peers a user would meet (nc, socat, a plain socket).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/needs.h"
#include "support/ports.h"
#include "support/process.h"
#include "program_end.h"
#include "udp_peer.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;
using test::established;
using test::expectEnd;
using test::porvanta;
using test::Process;

struct Protocol {
    const char* name;
    int type;
};
const Protocol protocols[] = {{"tcp", SOCK_STREAM}, {"udp", SOCK_DGRAM}};

// A remote-mode run that has taken its port.
std::unique_ptr<Process> remoteSide(const Protocol& protocol, int port, const char* timeout = "-t10") {
    auto p = std::make_unique<Process>(porvanta({"-r", protocol.name, std::to_string(port), timeout}));
    EXPECT_TRUE(test::waitBound(port, protocol.type, p->pid())) << protocol.name << " " << port;
    return p;
}

// The remote side takes the port on all of its addresses. A probe sent to
// one that is not the system's first choice of source (127.0.0.2 here) must
// be answered from it too, or the prober, which takes answers only from
// where it sent, would never hear one.
TEST(Loopback, TwoCopiesReachEachOtherAtEveryAddress) {
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        for (const auto& protocol : protocols) {
            const std::string what = std::string(protocol.name) + " to " + address;
            const int port = test::freePort(protocol.type);
            auto remote = remoteSide(protocol, port);
            Process local(porvanta({address, protocol.name, std::to_string(port), "-t10"}));
            expectEnd(local, established, 0, "local " + what);
            expectEnd(*remote, established, 0, "remote " + what);
        }
    }
}

TEST(Loopback, LocalModeIsAnsweredByOrdinaryServers) {
    REQUIRE_TOOLS("nc", "socat");
    const int tcpPort = test::freePort(SOCK_STREAM);
    Process server({"nc", "-l", "127.0.0.1", std::to_string(tcpPort)});
    ASSERT_TRUE(test::waitBound(tcpPort, SOCK_STREAM, server.pid()));
    Process tcp(porvanta({"127.0.0.1", "tcp", std::to_string(tcpPort), "-t5"}));
    expectEnd(tcp, established, 0, "against nc -l");

    const int udpPort = test::freePort(SOCK_DGRAM);
    Process echo({"socat", "-T5", "UDP4-LISTEN:" + std::to_string(udpPort) + ",bind=127.0.0.1", "PIPE"});
    ASSERT_TRUE(test::waitBound(udpPort, SOCK_DGRAM, echo.pid()));
    Process udp(porvanta({"localhost", "udp", std::to_string(udpPort), "-t5"}));
    expectEnd(udp, established, 0, "against a socat echo");
}

TEST(Loopback, RemoteModeAnswersOrdinaryClients) {
    REQUIRE_TOOLS("nc");
    const int tcpPort = test::freePort(SOCK_STREAM);
    auto tcpRemote = remoteSide(protocols[0], tcpPort);
    const auto scan = test::run({"nc", "-z", "-w2", "127.0.0.1", std::to_string(tcpPort)}, 10s);
    EXPECT_EQ(scan.status, 0);
    expectEnd(*tcpRemote, established, 0, "probed by nc -z");

    const int udpPort = test::freePort(SOCK_DGRAM);
    auto udpRemote = remoteSide(protocols[1], udpPort);
    const auto swap = test::run(
        {"sh", "-c", "printf Q | nc -u -w1 127.0.0.1 " + std::to_string(udpPort)}, 10s);
    EXPECT_EQ(swap.out, "Q") << "any byte comes back to its sender";
    expectEnd(*udpRemote, established, 0, "probed by nc -u");
}

TEST(Loopback, PortHeldByAnotherProgramIsInUseAtTheFirstPoll) {
    REQUIRE_TOOLS("nc");
    for (const auto& protocol : protocols) {
        const int port = test::freePort(protocol.type);
        std::vector<std::string> holder = {"nc", "-l", "127.0.0.1", std::to_string(port)};
        if (protocol.type == SOCK_DGRAM) holder.insert(holder.begin() + 1, "-u");
        Process nc(holder);
        ASSERT_TRUE(test::waitBound(port, protocol.type, nc.pid()));
        Process remote(porvanta({"-r", protocol.name, std::to_string(port), "-t10"}));
        expectEnd(remote, "Failed:Port in Use\n", 2, protocol.name);
        EXPECT_LT(remote.elapsed(), 3s) << "reported without waiting for the time-out";
    }
}

// A connection this side closed first stays in TIME-WAIT on its port, owned
// by no process. Made by a socket without SO_REUSEADDR, it keeps a remote
// run from the port, and the cause line names it for what it is, not as a
// holder this user cannot see.
TEST(Loopback, ClosingConnectionOnThePortIsNamedWithItsState) {
    const auto open = [](int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    const int server = open(0);
    ASSERT_EQ(listen(server, 1), 0);
    sockaddr_in serverAddress{};
    socklen_t length = sizeof serverAddress;
    getsockname(server, reinterpret_cast<sockaddr*>(&serverAddress), &length);
    const int client = open(0);
    sockaddr_in clientAddress{};
    length = sizeof clientAddress;
    getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length);
    const int port = ntohs(clientAddress.sin_port);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&serverAddress), sizeof serverAddress), 0);
    const int accepted = accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // The client closes first and so keeps the TIME-WAIT; the server's end,
    // closed once the client's FIN is in, goes away at once.
    close(client);
    char byte = 0;
    EXPECT_EQ(read(accepted, &byte, 1), 0);
    close(accepted);
    close(server);
    const auto r = test::run(porvanta({"-r", "tcp", std::to_string(port), "-t3"}), 20s);
    EXPECT_EQ(r.out, "Failed:Port in Use\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("porvanta: tcp port " + std::to_string(port) +
                          " is held by a closing connection \\(TIME-WAIT\\) from 127\\.0\\.0\\.1 to "
                          "127\\.0\\.0\\.1:" + std::to_string(ntohs(serverAddress.sin_port)) +
                          ", which no process owns any more; the port frees within a minute\n")))
        << r.err;
}

// Run as the user nobody in a network namespace of the test's own, where
// the test sets the first unprivileged port itself: some container
// runtimes lower it to 0 on the host, which would leave no privileged port.
TEST(Loopback, PrivilegedPortWithoutThePrivilegeIsAnUnknownError) {
    REQUIRE_TOOLS("unshare", "sysctl", "setpriv");
    if (!test::machineRoot()) SKIP_MISSING() << "becoming the user nobody takes root";
    for (const auto& protocol : protocols) {
        std::vector<std::string> line = {
            "unshare", "-n", "--", "sh", "-c",
            "sysctl -q -w net.ipv4.ip_unprivileged_port_start=1024 && exec setpriv --reuid=65534 "
            "--regid=65534 --clear-groups --inh-caps=-all \"$@\"",
            "sh"};
        const auto program = porvanta({"-r", protocol.name, "1", "-t5"});
        line.insert(line.end(), program.begin(), program.end());
        const auto r = test::run(line, 20s);
        EXPECT_EQ(r.out, "Unknown Error\n") << protocol.name << ": " << r.err;
        EXPECT_EQ(r.status, 255) << protocol.name;
        EXPECT_LT(r.elapsed, 3s) << protocol.name;
    }
}

TEST(Loopback, RemoteUdpEchoesTheFirstByteAndFailsOnAnEmptyDatagram) {
    const struct {
        std::string sent;
        std::string out;
        int status;
        std::string echoed;
    } cases[] = {
        {"", "Unknown Error\n", 255, ""},
        {"xyz", established, 0, "x"},
    };
    for (const auto& c : cases) {
        const int port = test::freePort(SOCK_DGRAM);
        auto remote = remoteSide(protocols[1], port);
        test::UdpPeer peer;
        peer.sendTo(port, c.sent);
        expectEnd(*remote, c.out, c.status, "sent '" + c.sent + "'");
        const auto reply = peer.receive(300ms);
        if (c.echoed.empty()) {
            EXPECT_FALSE(reply) << "an empty datagram gets no answer";
        } else {
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->bytes, c.echoed);
        }
    }
}

// The peer first answers with a wrong byte; the probe must send again about
// 500 ms later. Then the probe's own byte comes from everybody but the
// target: another port of the target's address, another address, and the
// target's port on another address. None of it may end the probe, nor count
// as a wrong answer that sends again early: the next datagram comes after
// the second of silence and the pause, and the target's answer to it counts.
TEST(Loopback, WrongReplyIsRetriedAndOnlyTheTargetsAnswerCounts) {
    test::UdpPeer server;
    Process local(porvanta({"127.0.0.1", "udp", std::to_string(server.port()), "-t10"}));
    const auto first = server.receive(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, "c");
    server.sendTo(first->port, "z");
    const auto second = server.receive(5s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, "c");
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(second->at - first->at);
    EXPECT_GE(gap, 450ms);
    EXPECT_LT(gap, 1500ms);
    const test::UdpPeer impostors[] = {test::UdpPeer(0), test::UdpPeer(0, "127.0.0.9"),
                                       test::UdpPeer(server.port(), "127.0.0.9")};
    for (const auto& impostor : impostors) impostor.sendTo(second->port, "c");
    const auto third = server.receive(5s);
    ASSERT_TRUE(third) << "the probe ended: " << local.out();
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(third->at - second->at);
    EXPECT_GE(quiet, 1200ms) << "sent again as after a wrong answer";
    server.sendTo(third->port, "c");
    expectEnd(local, established, 0, "the target's answer");
}

// A server that answers every datagram with another byte: each datagram
// sent is told once, as answered with another byte or, the one still out
// at the time-out, as unanswered, so that the counts add up to the sent.
TEST(Loopback, WrongRepliesAreCountedOncePerDatagram) {
    test::UdpPeer server;
    Process local(porvanta({"127.0.0.1", "udp", std::to_string(server.port()), "-t3"}));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto got = server.receive(200ms);
        if (got) {
            server.sendTo(got->port, "z");
        } else if (local.wait(0ms)) {
            break;
        }
    }
    ASSERT_TRUE(local.wait(5s));
    EXPECT_EQ(local.out(), "Connection Timed Out\n");
    std::smatch found;
    const std::string err = local.err();
    ASSERT_TRUE(std::regex_match(err, found, std::regex("porvanta: 127\\.0\\.0\\.1 udp [0-9]+: ([0-9]+) "
                                                        "datagrams? sent in 3 s, (.*): [^:]*\n")))
        << err;
    const int sent = std::stoi(found[1]);
    const std::string outcomes = found[2];
    int told = 0;
    const std::regex count("([0-9]+) (answers? with another byte|datagrams?)");
    for (auto it = std::sregex_iterator(outcomes.begin(), outcomes.end(), count); it != std::sregex_iterator(); ++it) {
        told += std::stoi((*it)[1]);
    }
    EXPECT_GE(sent, 2) << err;
    EXPECT_EQ(told, sent) << err;
    EXPECT_NE(outcomes.find("with another byte"), std::string::npos) << err;
}

// A lost datagram (the first one goes unanswered) is sent again after a
// second of silence and the 500 ms pause; an answer that comes late, after
// the second has passed, still counts, even when its sender then closes its
// port as a remote side does, so that the datagram sent again meanwhile is
// reported unreachable before that answer is read.
TEST(Loopback, UnansweredDatagramIsSentAgainAndALateAnswerStillCounts) {
    const struct {
        const char* what;
        std::chrono::milliseconds answerAfter;  // 0: leave the first unanswered
        bool closeAfterAnswer;
    } cases[] = {{"first datagram lost", 0ms, false},
                 {"first answered 1.2 s late", 1200ms, false},
                 {"first answered 1.2 s late, then the port closed", 1200ms, true},
                 {"first answered 2.7 s late, then the port closed", 2700ms, true}};
    for (const auto& c : cases) {
        auto server = std::make_unique<test::UdpPeer>();
        Process local(porvanta({"127.0.0.1", "udp", std::to_string(server->port()), "-t10"}));
        const auto first = server->receive(5s);
        ASSERT_TRUE(first) << c.what;
        if (c.answerAfter > 0ms) {
            std::this_thread::sleep_until(first->at + c.answerAfter);
            server->sendTo(first->port, "c");
            if (c.closeAfterAnswer) server.reset();
        } else {
            const auto second = server->receive(5s);
            ASSERT_TRUE(second) << c.what << ": never sent again";
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(second->at - first->at);
            EXPECT_GE(gap, 1400ms) << c.what;
            EXPECT_LT(gap, 2500ms) << c.what;
            server->sendTo(second->port, "c");
        }
        expectEnd(local, established, 0, c.what);
        EXPECT_LT(local.elapsed(), 6s) << c.what;
    }
}

TEST(Loopback, ServerThatStartsPartWayIsFound) {
    REQUIRE_TOOLS("nc");
    for (const auto& protocol : protocols) {
        const int port = test::freePort(protocol.type);
        Process local(porvanta({"127.0.0.1", protocol.name, std::to_string(port), "-t8"}));
        std::this_thread::sleep_for(1500ms);
        // For UDP the server is this program's remote side: it answers the
        // byte, where a plain nc -u -l would only print it.
        std::unique_ptr<Process> server =
            protocol.type == SOCK_STREAM
                ? std::make_unique<Process>(std::vector<std::string>{"nc", "-l", "127.0.0.1", std::to_string(port)})
                : std::make_unique<Process>(porvanta({"-r", "udp", std::to_string(port), "-t8"}));
        expectEnd(local, established, 0, protocol.name);
        EXPECT_LT(local.elapsed(), 4500ms) << protocol.name << ": found within a retry and a poll";
    }
}

TEST(Loopback, RefusedSocketIsCreateSocketError) {
    // The refusal comes from a seccomp filter, and qemu-user turns down a
    // program's PR_SET_SECCOMP (EINVAL) to keep the system calls it needs
    // itself; it would not see the emulator's own calls either. The workers'
    // tests still refuse the socket through the platform layer's seam.
    if (test::underEmulator()) GTEST_SKIP() << "qemu-user does not let a program set a seccomp filter";
    Process::Options noFiles;
    noFiles.socketError = EMFILE;
    for (const auto& protocol : protocols) {
        for (const char* mode : {"local", "remote"}) {
            const std::string port = std::to_string(test::freePort(protocol.type));
            const auto line = std::string(mode) == "local"
                                  ? porvanta({"127.0.0.1", protocol.name, port, "-t5"})
                                  : porvanta({"-r", protocol.name, port, "-t5"});
            const auto r = test::run(line, 20s, noFiles);
            EXPECT_EQ(r.out, "Create socket error") << mode << " " << protocol.name;
            EXPECT_EQ(r.status, 5) << mode << " " << protocol.name;
        }
    }
}

// A connection that failed while it waited in the queue is the client's
// trouble, not the remote side's: ECONNABORTED from accept() is waited past.
// Linux itself never returns it for TCP (a connection reset before accept()
// is handed out, and only its first read fails), so strace makes the first
// accept() of the real program return it.
TEST(Loopback, RemoteTcpWaitsPastAnAbortedConnection) {
    REQUIRE_TOOLS("strace", "nc");
    const int port = test::freePort(SOCK_STREAM);
    std::vector<std::string> line = {"strace", "-f", "-qq", "-o", "/dev/null",
                                     "-e", "trace=accept,accept4",
                                     "-e", "inject=accept,accept4:error=ECONNABORTED:when=1"};
    const auto program = porvanta({"-r", "tcp", std::to_string(port), "-t10"});
    line.insert(line.end(), program.begin(), program.end());
    // LeakSanitizer cannot run under ptrace and would end a sanitizer build
    // of the program with an error of its own.
    Process remote(line, {{"ASAN_OPTIONS=detect_leaks=0"}});
    ASSERT_TRUE(test::waitBound(port, SOCK_STREAM, remote.pid()));
    EXPECT_FALSE(remote.wait(500ms)) << "ended on the aborted connection: " << remote.out();
    const auto nc = test::run({"nc", "-z", "-w2", "127.0.0.1", std::to_string(port)}, 10s);
    EXPECT_EQ(nc.status, 0);
    expectEnd(remote, established, 0, "after ECONNABORTED");
}

// The remote side closes its end first often enough to leave the port in
// TIME_WAIT; the runs that follow must still get the port.
TEST(Loopback, BackToBackRemoteRunsOnOnePortNeverReportItInUse) {
    const int port = test::freePort(SOCK_STREAM);
    for (int round = 0; round < 4; ++round) {
        Process remote(porvanta({"-r", "tcp", std::to_string(port), "-t10"}));
        // A remote side that failed has ended, and the probe below times out.
        test::waitBound(port, SOCK_STREAM, remote.pid(), 3000);
        Process local(porvanta({"127.0.0.1", "tcp", std::to_string(port), "-t5"}));
        expectEnd(remote, established, 0, "remote, round " + std::to_string(round));
        expectEnd(local, established, 0, "local, round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace porvanta
