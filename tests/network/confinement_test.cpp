// SPDX-License-Identifier: MIT
// The real program confines itself once its probe is set up, in every mode
// and protocol, and still reaches its verdicts: the threads' status is read
// from /proc while the probe waits, and the probe is then answered or left
// to time out. Where the filter cannot be set (qemu-user) or is not built
// (the sanitizer builds), the program must run on without it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/confine/confine.h"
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
using test::timedOut;

constexpr bool filterExpected = platform::systemCallFilterBuilt && !test::underEmulator();

// "NoNewPrivs", "Seccomp" and "Seccomp_filters" (Linux 5.9 on; -1 before)
// of every thread of the process, by thread id.
struct ThreadStatus {
    int noNewPrivs = -1;
    int seccomp = -1;
    int filters = -1;
};
std::map<std::string, ThreadStatus> threadStatus(pid_t pid) {
    std::map<std::string, ThreadStatus> threads;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        ThreadStatus read;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("NoNewPrivs:", 0) == 0) read.noNewPrivs = std::stoi(line.substr(11));
            if (line.rfind("Seccomp:", 0) == 0) read.seccomp = std::stoi(line.substr(8));
            if (line.rfind("Seccomp_filters:", 0) == 0) read.filters = std::stoi(line.substr(16));
        }
        if (read.seccomp >= 0) threads[task.path().filename()] = read;
    }
    return threads;
}

// This process's own, which a child starts with: a container may run
// everything with no-new-privileges or under a filter of its own.
ThreadStatus inherited() {
    const auto own = threadStatus(::getpid());
    return own.empty() ? ThreadStatus{} : own.begin()->second;
}

std::string describe(const std::map<std::string, ThreadStatus>& threads) {
    std::string text;
    for (const auto& [id, status] : threads) {
        text += " [" + id + " NoNewPrivs " + std::to_string(status.noNewPrivs) + " Seccomp " +
                std::to_string(status.seccomp) + " filters " + std::to_string(status.filters) + "]";
    }
    return text;
}

// Waits (bounded) until the worker has confined the process, then checks
// what every thread shows: no-new-privileges and one filter more than the
// process started with (the test's own, `testFilters`, and any it
// inherited) on both of the program's threads; where the filter cannot be,
// no filter more on any thread, and no-new-privileges on the worker's.
void expectConfined(pid_t pid, const std::string& what, int testFilters = 0) {
    const ThreadStatus before = inherited();
    const int startFilters = before.filters < 0 ? -1 : before.filters + testFilters;
    const int startSeccomp = startFilters > 0 ? 2 : before.seccomp;
    const auto held = [&](const ThreadStatus& status) {
        return status.seccomp == 2 && status.noNewPrivs == 1 &&
               (startFilters < 0 || status.filters == startFilters + 1);
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::map<std::string, ThreadStatus> threads;
    for (;;) {
        threads = threadStatus(pid);
        bool done = !threads.empty();
        bool anyNoNewPrivs = false;
        for (const auto& [id, status] : threads) {
            done = done && (!filterExpected || held(status));
            anyNoNewPrivs = anyNoNewPrivs || status.noNewPrivs == 1;
        }
        if ((done && anyNoNewPrivs) || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    const std::string seen = what + ":" + describe(threads);
    bool anyNoNewPrivs = false;
    for (const auto& [id, status] : threads) {
        if (filterExpected) {
            EXPECT_TRUE(held(status)) << seen;
        } else {
            EXPECT_EQ(status.seccomp, startSeccomp) << seen;
            EXPECT_EQ(status.filters, startFilters) << seen;
        }
        anyNoNewPrivs = anyNoNewPrivs || status.noNewPrivs == 1;
    }
    if (filterExpected) {
        EXPECT_EQ(threads.size(), 2u) << seen;
    }
    EXPECT_TRUE(anyNoNewPrivs) << seen;
}

// A connection to 127.0.0.1:port from the test itself; true when it got in.
bool connectOnce(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Each mode and protocol, confined while it waits, then answered: the
// connector finds a server that starts listening, or a peer that answers
// its byte; the listener takes a connection, or echoes a datagram.
TEST(Confined, EveryThreadIsHeldWhileTheProbeWaitsAndItStillGetsThrough) {
    {
        const int port = test::freePort(SOCK_STREAM);
        Process local(porvanta({"127.0.0.1", "tcp", std::to_string(port), "-t10"}));
        expectConfined(local.pid(), "local tcp");
        test::BoundPort server(SOCK_STREAM, false, port);
        ASSERT_EQ(::listen(server.fd(), 1), 0);
        expectEnd(local, established, 0, "local tcp");
    }
    {
        test::UdpPeer server;
        Process local(porvanta({"127.0.0.1", "udp", std::to_string(server.port()), "-t10"}));
        const auto probe = server.receive(5s);
        ASSERT_TRUE(probe) << "local udp: no datagram";
        expectConfined(local.pid(), "local udp");
        server.sendTo(probe->port, "c");
        expectEnd(local, established, 0, "local udp");
    }
    {
        const int port = test::freePort(SOCK_STREAM);
        Process remote(porvanta({"-r", "tcp", std::to_string(port), "-t10"}));
        ASSERT_TRUE(test::waitBound(port, SOCK_STREAM, remote.pid()));
        expectConfined(remote.pid(), "remote tcp");
        EXPECT_TRUE(connectOnce(port));
        expectEnd(remote, established, 0, "remote tcp");
    }
    {
        const int port = test::freePort(SOCK_DGRAM);
        Process remote(porvanta({"-r", "udp", std::to_string(port), "-t10"}));
        ASSERT_TRUE(test::waitBound(port, SOCK_DGRAM, remote.pid()));
        expectConfined(remote.pid(), "remote udp");
        test::UdpPeer peer;
        peer.sendTo(port, "x");
        expectEnd(remote, established, 0, "remote udp");
        const auto echo = peer.receive(2s);
        ASSERT_TRUE(echo) << "remote udp: no echo";
        EXPECT_EQ(echo->bytes, "x");
    }
}

// Confined, each mode runs into its time-out as before: retrying connects
// on a closed port, datagrams into a closed port (error reports) and into
// a silent one, a listener nobody comes to. All side by side.
TEST(Confined, EveryModeStillTimesOut) {
    test::UdpPeer silent;
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"local tcp, closed port", {"127.0.0.1", "tcp", std::to_string(test::freePort(SOCK_STREAM)), "-t3"}},
        {"local udp, closed port", {"127.0.0.1", "udp", std::to_string(test::freePort(SOCK_DGRAM)), "-t3"}},
        {"local udp, silent port", {"127.0.0.1", "udp", std::to_string(silent.port()), "-t3"}},
        {"remote tcp", {"-r", "tcp", std::to_string(test::freePort(SOCK_STREAM)), "-t3"}},
        {"remote udp", {"-r", "udp", std::to_string(test::freePort(SOCK_DGRAM)), "-t3"}},
    };
    std::vector<std::unique_ptr<Process>> runs;
    for (const auto& c : cases) runs.push_back(std::make_unique<Process>(porvanta(c.args)));
    for (std::size_t index = 0; index < runs.size(); ++index) {
        expectConfined(runs[index]->pid(), cases[index].what);
    }
    for (std::size_t index = 0; index < runs.size(); ++index) {
        expectEnd(*runs[index], timedOut, 1, cases[index].what);
    }
}

// The listener's tally of a port left in TIME_WAIT reads /proc/net/tcp
// where the socket diagnostics are refused. It must be done before the
// confinement, which allows no file: otherwise the port reads as in use.
// Under qemu-user the diagnostics are refused anyway, and no filter of the
// test's own can be set to refuse them.
TEST(Confined, TallyFromProcOfAPortInTimeWaitStillGetsThePort) {
    const int port = test::portInTimeWait();
    ASSERT_NE(port, 0);
    Process::Options noDiagnostics;
    if (!test::underEmulator()) noDiagnostics.netlinkSocketError = EACCES;
    Process remote(porvanta({"-r", "tcp", std::to_string(port), "-t10"}), noDiagnostics);
    ASSERT_TRUE(test::waitBound(port, SOCK_STREAM, remote.pid())) << remote.out();
    expectConfined(remote.pid(), "remote tcp after TIME_WAIT", test::underEmulator() ? 0 : 1);
    EXPECT_TRUE(connectOnce(port));
    expectEnd(remote, established, 0, "remote tcp after TIME_WAIT");
}

// A container runtime's filter may refuse Landlock (EPERM): the run goes on
// with the other steps, its own filter stacked on the runtime's.
TEST(Confined, UnderARuntimeThatRefusesLandlockTheFilterStillHolds) {
    const int port = test::freePort(SOCK_STREAM);
    Process::Options runtime;
    if (!test::underEmulator()) runtime.landlockError = EPERM;
    Process remote(porvanta({"-r", "tcp", std::to_string(port), "-t10"}), runtime);
    ASSERT_TRUE(test::waitBound(port, SOCK_STREAM, remote.pid()));
    expectConfined(remote.pid(), "remote tcp, Landlock refused", test::underEmulator() ? 0 : 1);
    EXPECT_TRUE(connectOnce(port));
    expectEnd(remote, established, 0, "remote tcp, Landlock refused");
}

// A runtime that allows no filter of the program's own (and sets its own
// without no-new-privileges, as root may): no-new-privileges still holds
// both threads, since the waiting thread took it before it started the
// worker.
TEST(Confined, UnderARuntimeThatRefusesSeccompBothThreadsHaveNoNewPrivileges) {
    if (test::underEmulator()) GTEST_SKIP() << "qemu-user does not let the test set a seccomp filter";
    if (::geteuid() != 0) SKIP_MISSING() << "needs root, to set a filter without no-new-privileges";
    const int port = test::freePort(SOCK_DGRAM);
    Process::Options runtime;
    runtime.seccompError = EPERM;
    Process remote(porvanta({"-r", "udp", std::to_string(port), "-t10"}), runtime);
    ASSERT_TRUE(test::waitBound(port, SOCK_DGRAM, remote.pid()));
    std::this_thread::sleep_for(300ms);
    const auto threads = threadStatus(remote.pid());
    // The program's two; the thread sanitizer's run-time has one more.
    EXPECT_GE(threads.size(), 2u) << describe(threads);
    // The runtime's filter and nothing of the program's own.
    const int filters = inherited().filters < 0 ? -1 : inherited().filters + 1;
    for (const auto& [id, status] : threads) {
        EXPECT_EQ(status.noNewPrivs, 1) << describe(threads);
        EXPECT_EQ(status.filters, filters) << describe(threads);
    }
    test::UdpPeer peer;
    peer.sendTo(port, "x");
    expectEnd(remote, established, 0, "remote udp, seccomp refused");
}

// What a run printed and how it ended, to compare confined with unconfined.
struct Seen {
    std::string out;
    std::string err;
    int status = -1;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& stream, const Seen& seen) {
    return stream << "status " << seen.status << ", out \"" << seen.out << "\", err \"" << seen.err << "\"";
}

// The four modes at once, each answered: a listening port, an echo of the
// probe byte, a connection, a datagram. Returns what each run ended with.
std::vector<Seen> runEveryMode(const std::vector<std::string>& env) {
    Process::Options options;
    options.env = env;
    test::HeldPort server(SOCK_STREAM);
    test::UdpPeer echo;
    const int remoteTcp = test::freePort(SOCK_STREAM);
    const int remoteUdp = test::freePort(SOCK_DGRAM);
    std::vector<std::unique_ptr<Process>> runs;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"127.0.0.1", "tcp", std::to_string(server.port()), "-t5"},
             {"127.0.0.1", "udp", std::to_string(echo.port()), "-t5"},
             {"-r", "tcp", std::to_string(remoteTcp), "-t5"},
             {"-r", "udp", std::to_string(remoteUdp), "-t5"}}) {
        runs.push_back(std::make_unique<Process>(porvanta(args), options));
    }
    if (const auto probe = echo.receive(5s)) echo.sendTo(probe->port, probe->bytes);
    if (test::waitBound(remoteTcp, SOCK_STREAM, runs[2]->pid())) connectOnce(remoteTcp);
    test::UdpPeer peer;
    if (test::waitBound(remoteUdp, SOCK_DGRAM, runs[3]->pid())) peer.sendTo(remoteUdp, "x");
    std::vector<Seen> seen;
    for (auto& run : runs) {
        run->wait(20s);
        seen.push_back({run->out(), run->err(), run->status()});
    }
    return seen;
}

// What a preloaded library or the C library does on its own after set-up
// never turns a right verdict wrong: each mode ends confined as it ends
// with PORVANTA_NO_CONFINE=1, with the verdict and nothing on standard
// error. The rows: glibc's heap trim on a thread's end opening
// /proc/sys/vm/overcommit_memory; a destructor that opens a file once the
// result is out; a thread that blocks every signal and names itself.
TEST(Confined, WhatOthersDoInTheProcessDoesNotChangeTheVerdict) {
    const auto preload = [](const char* library) {
        // qemu-user would preload it into itself; it hands it to the program.
        return std::string(test::underEmulator() ? "QEMU_SET_ENV=LD_PRELOAD=" : "LD_PRELOAD=") + library;
    };
    const struct {
        const char* what;
        std::vector<std::string> env;
    } rows[] = {
        {"huge pages for malloc", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=2"}},
        {"a destructor that opens a file", {preload(PORVANTA_PRELOAD_END_OPENS_FILE)}},
        {"a thread that blocks signals and names itself", {preload(PORVANTA_PRELOAD_QUIET_THREAD)}},
    };
    const char* modes[] = {"local tcp", "local udp", "remote tcp", "remote udp"};
    for (const auto& row : rows) {
        // The address sanitizer wants to come first among the libraries.
        std::vector<std::string> env = row.env;
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        const auto confined = runEveryMode(env);
        env.push_back("PORVANTA_NO_CONFINE=1");
        const auto unconfined = runEveryMode(env);
        for (std::size_t mode = 0; mode < confined.size(); ++mode) {
            const std::string what = std::string(row.what) + ", " + modes[mode];
            EXPECT_EQ(confined[mode], unconfined[mode]) << what;
            EXPECT_EQ(confined[mode], (Seen{established, "", 0})) << what;
        }
    }
}

// Runs the four modes side by side, each with its own environment (as
// env(1) settings, before the preload), answered or left to time out at -t1.
std::vector<Seen> runModes(const std::vector<std::vector<std::string>>& envs, bool answered) {
    test::HeldPort server(SOCK_STREAM);
    test::UdpPeer echo;
    const int closedTcp = test::freePort(SOCK_STREAM);
    const int remoteTcp = test::freePort(SOCK_STREAM);
    const int remoteUdp = test::freePort(SOCK_DGRAM);
    const std::vector<std::vector<std::string>> args = {
        {"127.0.0.1", "tcp", std::to_string(answered ? server.port() : closedTcp), "-t1"},
        {"127.0.0.1", "udp", std::to_string(echo.port()), "-t1"},
        {"-r", "tcp", std::to_string(remoteTcp), "-t1"},
        {"-r", "udp", std::to_string(remoteUdp), "-t1"}};
    std::vector<std::unique_ptr<Process>> runs;
    for (std::size_t mode = 0; mode < args.size(); ++mode) {
        Process::Options options;
        options.env = envs[mode];
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        options.env.push_back("LD_PRELOAD=" PORVANTA_PRELOAD_HAND_OVER);
        runs.push_back(std::make_unique<Process>(porvanta(args[mode]), options));
    }
    if (answered) {
        if (const auto probe = echo.receive(5s)) echo.sendTo(probe->port, probe->bytes);
        if (test::waitBound(remoteTcp, SOCK_STREAM, runs[2]->pid())) connectOnce(remoteTcp);
        test::UdpPeer peer;
        if (test::waitBound(remoteUdp, SOCK_DGRAM, runs[3]->pid())) peer.sendTo(remoteUdp, "x");
    }
    std::vector<Seen> seen;
    for (auto& run : runs) {
        run->wait(20s);
        seen.push_back({run->out(), run->err(), run->status()});
    }
    return seen;
}

// The waiting thread takes the worker's Landlock ruleset in its own
// context, with nothing but its own wait to go through, whatever signals
// the process started with blocked or received: each mode reaches its -t1
// verdict, and then the waiting thread's connect to another port is
// refused (Landlock on the local side; on the remote side the filter traps
// any connect, and the trap is heard: it ends the run with its reason,
// not with a silent death by the signal).
TEST(Confined, TheWaitingThreadTakesTheRulesetWhateverItsSignals) {
    if (test::underEmulator()) GTEST_SKIP() << "qemu-user takes no filter and no Landlock";
    test::HeldPort other(SOCK_STREAM);
    const bool whole = !platform::sanitizedRuntime;
    // The kernel's Landlock ABI; TCP connects are ruled from 4 on.
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u);
    // The act comes once the set-up's last call went through: the filter's
    // load, or in a build without it the worker's own Landlock.
    const std::string after = platform::systemCallFilterBuilt ? "HAND_OVER_AFTER=seccomp"
                              : abi > 0                        ? "HAND_OVER_AFTER=landlock"
                                                               : "HAND_OVER_AFTER=";
    const std::string connect = "HAND_OVER_ACT=connect:" + std::to_string(other.port());
    const std::string refused = whole && abi >= 4 ? "EACCES" : "0";
    const std::string mainConnect = "main connect: " + refused + "\n";
    const struct {
        const char* what;
        std::string env;
    } starts[] = {
        {"SIGURG and SIGSYS blocked from the start", "HAND_OVER_BLOCK=1"},
        {"a stray SIGURG before the set-up", "HAND_OVER_STRAY=1"},
    };
    const char* modes[] = {"local tcp", "local udp", "remote tcp", "remote udp"};
    for (const auto& start : starts) {
        // Answered: the local side connects to the other port, the remote
        // side does nothing more.
        const auto seen =
            runModes({{start.env, connect, after}, {start.env, connect, after}, {start.env}, {start.env}}, true);
        for (std::size_t mode = 0; mode < seen.size(); ++mode) {
            const std::string what = std::string(start.what) + ", " + modes[mode];
            EXPECT_EQ(seen[mode].out, established) << what << ": " << seen[mode];
            EXPECT_EQ(seen[mode].status, 0) << what;
            // The sanitizers' run-times take their own part in signals and
            // threads, and there the waiting thread takes no ruleset.
            if (whole) {
                EXPECT_EQ(seen[mode].err, mode < 2 ? mainConnect : "") << what;
            }
        }
    }
    if (!platform::systemCallFilterBuilt) return;
    // Blocked, and a call no probe makes before any verdict: dup on the
    // local side, the connect on the remote side.
    const auto seen = runModes({{"HAND_OVER_BLOCK=1", "HAND_OVER_ACT=trap", after},
                                {"HAND_OVER_BLOCK=1", "HAND_OVER_ACT=trap", after},
                                {"HAND_OVER_BLOCK=1", connect, after},
                                {"HAND_OVER_BLOCK=1", connect, after}},
                               false);
    for (std::size_t mode = 0; mode < seen.size(); ++mode) {
        const std::string call = mode < 2 ? "dup" : "connect";
        EXPECT_EQ(seen[mode].status, 255) << modes[mode] << ": " << seen[mode];
        EXPECT_EQ(seen[mode].out, "Unknown Error\n") << modes[mode];
        EXPECT_NE(seen[mode].err.find("system call " + call + " is not allowed"), std::string::npos)
            << modes[mode] << ": " << seen[mode].err;
    }
}

// PORVANTA_NO_CONFINE=1, for diagnosis: no step is taken on any thread.
// Looked at once the probe's first datagram has come: the local side
// confines itself before it opens its socket, so by then any step it took
// would show.
TEST(Confined, SwitchedOffFromTheEnvironment) {
    test::UdpPeer server;
    Process local(porvanta({"127.0.0.1", "udp", std::to_string(server.port()), "-t10"}),
                  {{"PORVANTA_NO_CONFINE=1"}});
    const auto probe = server.receive(10s);
    ASSERT_TRUE(probe) << "no datagram";
    const auto threads = threadStatus(local.pid());
    EXPECT_FALSE(threads.empty());
    const ThreadStatus before = inherited();
    for (const auto& [id, status] : threads) {
        EXPECT_EQ(status.noNewPrivs, before.noNewPrivs) << describe(threads);
        EXPECT_EQ(status.seccomp, before.seccomp) << describe(threads);
        EXPECT_EQ(status.filters, before.filters) << describe(threads);
    }
    server.sendTo(probe->port, "c");
    expectEnd(local, established, 0, "unconfined local udp");
}

}  // namespace
}  // namespace porvanta
