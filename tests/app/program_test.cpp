// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <fstream>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "settings/option.h"
#include "settings/usage.h"
#include "support/needs.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/reason_line.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;
using test::porvanta;
using test::reasonLine;
using test::run;

struct Refusal {
    std::vector<std::string> args;
    std::string err;  // all of standard error
};

// Standard output and the status are those of every refused line; standard
// error names what was wrong, in one line.
TEST(Program, RefusedLinesPrintTheUsageAndSayWhyOnStandardError) {
    const std::string longHost(option::hostMaxLength + 1, 'b');
    const Refusal cases[] = {
        // Nothing given asks for the usage text, and gets nothing more.
        {{}, ""},
        {{"host"}, reasonLine(Reason::ProtocolMissing)},
        {{"host", "443"}, reasonLine(Reason::ProtocolMissingForPort, "443")},
        {{"::1", "80"}, reasonLine(Reason::ProtocolMissingForPort, "80")},
        // The word at fault is quoted as it was typed, not lower-cased.
        {{"host", "SCTP", "80"}, reasonLine(Reason::ProtocolUnknown, "SCTP")},
        {{"-r", "sctp", "80"}, reasonLine(Reason::ProtocolUnknown, "sctp")},
        {{"-u", "host", "53"}, reasonLine(Reason::OptionUnknown, "-u")},
        {{"-V"}, reasonLine(Reason::OptionUnknown, "-V")},
        // A colon or a scheme in a host word comes first, whatever else is
        // wrong, with the line it meant.
        {{"Host:80"}, reasonLine(Reason::PortAfterColon, "Host:80", "Host tcp 80")},
        {{"[::1]:80", "-t5"}, reasonLine(Reason::PortAfterColon, "[::1]:80", "::1 tcp 80")},
        {{"srv:5432", "tcp"}, reasonLine(Reason::PortAfterColon, "srv:5432", "srv tcp 5432")},
        {{"http://srv:5432"},
         reasonLine(Reason::PortAfterColon, "http://srv:5432", "srv tcp 5432")},
        {{"https://srv/db", "udp", "x"},
         reasonLine(Reason::PortAfterColon, "https://srv/db", "srv udp PORT")},
        {{"HTTPS://srv", "tcp", "https"},
         reasonLine(Reason::PortAfterColon, "HTTPS://srv", "srv tcp PORT")},
        // A protocol word last: the first word in its way is named.
        {{"srv", "5432", "tcp"},
         reasonLine(Reason::PortBeforeProtocol, "5432", "tcp", "host tcp 5432")},
        {{"-r", "6700", "udp"},
         reasonLine(Reason::PortBeforeProtocol, "6700", "udp", "-r udp 6700")},
        {{"srv", "-p", "5432", "tcp"}, reasonLine(Reason::OptionUnknown, "-p")},
        {{"host", "tcp", "99999"}, reasonLine(Reason::PortOutOfRange, "tcp", "99999")},
        {{"host", "udp", "-1"}, reasonLine(Reason::PortOutOfRange, "udp", "-1")},
        {{"host", "tcp", "99999999999"}, reasonLine(Reason::PortOutOfRange, "tcp", "99999999999")},
        {{"host", "tcp", "0"}, reasonLine(Reason::PortOutOfRange, "tcp", "0")},
        {{"-r", "udp", "0"}, reasonLine(Reason::PortOutOfRange, "udp", "0")},
        {{"host", "tcp", "https"}, reasonLine(Reason::PortOutOfRange, "tcp", "https")},
        {{"host", "TCP", "8443X"}, reasonLine(Reason::PortOutOfRange, "tcp", "8443X")},
        {{"web", "tcp", "-t3"}, reasonLine(Reason::PortLooksLikeOption, "tcp", "-t3")},
        {{"-r", "udp", "-T3"}, reasonLine(Reason::PortLooksLikeOption, "udp", "-T3")},
        {{"host", "tcp", "80", "-t5s"}, reasonLine(Reason::TimeoutNotPositive, "-t5s")},
        {{"host", "tcp"}, reasonLine(Reason::PortMissing, "tcp")},
        {{"host", "udp", "9", "tcp"}, reasonLine(Reason::PortMissing, "tcp")},
        {{"-t"}, reasonLine(Reason::TimeoutNotPositive, "-t")},
        {{"host", "tcp", "80", "-tx"}, reasonLine(Reason::TimeoutNotPositive, "-tx")},
        {{"-t0", "host", "tcp", "80"}, reasonLine(Reason::TimeoutNotPositive, "-t0")},
        {{"-T0", "host", "tcp", "80"}, reasonLine(Reason::TimeoutNotPositive, "-T0")},
        {{"-i", "-t-5"}, reasonLine(Reason::TimeoutNotPositive, "-t-5")},
        {{"host", "tcp", "80", "-T", "30"}, reasonLine(Reason::TimeoutInNextWord, "30", "30")},
        {{"tcp", "80"}, reasonLine(Reason::HostMissing)},
        {{"host", "", "udp", "7"}, reasonLine(Reason::HostMissing)},
        {{longHost, "tcp", "80"}, reasonLine(Reason::HostTooLong, std::to_string(longHost.size()),
                                             longHost.substr(0, 40))},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += "'" + a.substr(0, 20) + "' ";
        const auto r = run(porvanta(c.args), 10s);
        ASSERT_TRUE(r.ended) << line;
        EXPECT_EQ(r.status, 255) << line;
        EXPECT_EQ(r.out, usageText) << line;
        EXPECT_EQ(r.err, c.err) << line;
    }
}

// A later word took the host's place: the probe runs as always, after one
// line that names both words.
TEST(Program, ReplacedHostIsNamedAndTheProbeRunsAsBefore) {
    const test::HeldPort server(SOCK_STREAM);
    const auto r = run(porvanta({"no-such-host.invalid", "127.0.0.1", "tcp",
                                 std::to_string(server.port()), "-t5"}),
                       20s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Connection Established\n");
    EXPECT_EQ(r.err, reasonLine(Reason::HostReplaced, "127.0.0.1", "no-such-host.invalid"));
}

// Remote mode takes no host: the word is still accepted, and named first.
TEST(Program, HostGivenInRemoteModeIsNamedAndTheRunIsAsBefore) {
    const std::string port = std::to_string(test::freePort(SOCK_STREAM));
    const auto r = run(porvanta({"-r", "tcp", port, "V4.test", "-t1"}), 20s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Connection Timed Out\n");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              reasonLine(Reason::HostUnusedInRemoteMode, "V4.test"));
}

// In a pipe, standard error gets the cause line alone: no live line.
TEST(Program, UnansweredProbeTimesOutWithStatusOne) {
    // Nothing listens on a port just handed out and closed again.
    const std::string port = std::to_string(test::freePort(SOCK_STREAM));
    const auto r = run(porvanta({"127.0.0.1", "tcp", port, "-t2"}), 20s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Connection Timed Out\n");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("porvanta: 127\\.0\\.0\\.1 tcp " + port +
                                                   ": refused [0-9]+ times in 2 s: [^\r\n]*\n")))
        << r.err;
    EXPECT_GE(r.elapsed, 1900ms);
    EXPECT_LT(r.elapsed, 6000ms);
}

// A process at its limit (ulimit -u, a container's process limit) gets no
// thread for its probe. Nothing was tried, so the run says so at once, as a
// failure with its reason, not as a time-out that would read as a blocked
// port. The program runs as a user id of its own, that no other process
// has, with a limit of the one process it is itself.
TEST(Program, ThreadRefusedAtTheProcessLimitIsAFailureWithItsReason) {
    REQUIRE_TOOLS("setpriv", "prlimit");
    if (!test::machineRoot()) SKIP_MISSING() << "becoming another user takes root";
    if (test::underEmulator()) GTEST_SKIP() << "qemu-user starts threads of its own";
    std::vector<std::string> line = {"prlimit", "--nproc=1:1", "setpriv", "--reuid=64971",
                                     "--regid=64971", "--clear-groups", "--inh-caps=-all"};
    const auto program = porvanta({"127.0.0.1", "tcp", std::to_string(test::freePort(SOCK_STREAM)), "-t5"});
    line.insert(line.end(), program.begin(), program.end());
    // LeakSanitizer needs a thread of its own at exit, which the limit
    // refuses too. The option is read by sanitizer builds only.
    test::Process::Options options;
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    const auto r = run(line, 20s, options);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.out, "Unknown Error\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, reasonLine(Reason::ThreadRefused, std::to_string(EAGAIN)));
    EXPECT_LT(r.elapsed, 3s) << "waited for the time-out";
}

// The status is the result, also when whoever reads the output has gone
// before the program writes (`| head -1`, a reader that quit): the write
// fails, and the run still ends with its own status, in both modes and
// after a refused line.
TEST(Program, ReaderThatHasGoneLeavesTheStatusAsItIs) {
    const std::string port = std::to_string(test::freePort(SOCK_STREAM));
    const struct {
        std::vector<std::string> args;
        std::string status;
    } cases[] = {
        {{"127.0.0.1", "tcp", port, "-t1"}, "1\n"},
        {{"-r", "tcp", port, "-t1"}, "1\n"},
        {{"127.0.0.1"}, "255\n"},
    };
    for (const auto& c : cases) {
        // The program starts once `true` has closed the pipe that its output
        // goes into; its status comes out on descriptor 3.
        std::vector<std::string> line = {
            "sh", "-c", "exec 3>&1; { sleep 0.5; \"$@\"; echo \"$?\" >&3; } | true", "sh"};
        const auto program = porvanta(c.args);
        line.insert(line.end(), program.begin(), program.end());
        const auto r = run(line, 20s);
        ASSERT_TRUE(r.ended) << c.args[0];
        EXPECT_EQ(r.out, c.status) << c.args[0] << ": 141 is SIGPIPE";
    }
}

// A loopback TCP server that never accepts, with its queue full: one more
// connection attempt gets no answer, so its connect waits in the kernel.
class FullServer {
public:
    FullServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        listen(fd_, 0);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Backlog 0 queues one connection; these fill the queue and more.
        for (int i = 0; i < 3; ++i) {
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(client, reinterpret_cast<sockaddr*>(&address), length);
            clients_.push_back(client);
        }
    }
    ~FullServer() {
        for (const int fd : clients_) close(fd);
        close(fd_);
    }
    int port() const { return port_; }

    // Accepts whatever is queued or comes within `limit` and returns every
    // byte the connections carried.
    std::string drain(std::chrono::milliseconds limit) {
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        std::string bytes;
        std::vector<int> accepted;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (int peer; (peer = accept(fd_, nullptr, nullptr)) >= 0;) {
                fcntl(peer, F_SETFL, O_NONBLOCK);
                accepted.push_back(peer);
            }
            for (const int peer : accepted) {
                char buffer[256];
                for (ssize_t n; (n = read(peer, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
            }
            poll(nullptr, 0, 50);
        }
        for (const int peer : accepted) close(peer);
        return bytes;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
};

// Started with standard output closed, the probe's socket must not become
// descriptor 1: the result line would go to the probed server, and the
// write would wait for the connect to end.
TEST(Program, ClosedStandardDescriptorsNeverReachTheProbedServer) {
    for (const char* closing : {">&-", "<&- >&- 2>&-"}) {
        FullServer server;
        const std::vector<std::string> program = porvanta({"127.0.0.1", "tcp", std::to_string(server.port()), "-t2"});
        std::vector<std::string> line = {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + closing};
        line.insert(line.end(), program.begin(), program.end());
        test::Process p(line);
        const bool ended = p.wait(6s);
        EXPECT_TRUE(ended) << closing;
        // The time-out plus 1 s, and room for a sanitizer build's slow start
        // on a loaded machine; a blocked write takes until the connect ends.
        EXPECT_LT(p.elapsed(), 4500ms) << closing << ": not within the time-out plus 1 s";
        // Let every queued and late connection in, and see what it carried.
        EXPECT_EQ(server.drain(2s), "") << closing;
        ASSERT_TRUE(ended || p.wait(10s)) << closing;
        EXPECT_EQ(p.status(), 1) << closing;
    }
}

// The program's standard error on a pseudo-terminal, its standard output a
// pipe or a second pseudo-terminal: what each got, and how it ended.
struct TerminalRun {
    std::string screen;
    std::string out;
    int status = -1;
    int signal = 0;
    // How much of the screen had come when the terminal was resized.
    std::size_t screenAtResize = 0;
};
struct TerminalPlan {
    unsigned short columns = 80;
    // At these times after the start, the terminal gets the new width, or
    // the program the signal (0: never).
    std::chrono::milliseconds resizeAfter{0};
    unsigned short resizeTo = 0;
    std::chrono::milliseconds signalAfter{0};
    int signal = 0;
    bool outputOnATerminal = false;
};
TerminalRun runOnTerminal(const std::vector<std::string>& line, const TerminalPlan& plan = {}) {
    TerminalRun result;
    int controller = -1;
    int terminal = -1;
    int output[2];
    winsize size{};
    size.ws_row = 24;
    size.ws_col = plan.columns;
    if (openpty(&controller, &terminal, nullptr, nullptr, &size) != 0) {
        return result;
    }
    if (plan.outputOnATerminal ? openpty(&output[0], &output[1], nullptr, nullptr, &size) != 0
                               : pipe(output) != 0) {
        return result;
    }
    std::vector<char*> args;
    for (const auto& word : line) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], 1);
        dup2(terminal, 2);
        close(controller);
        close(output[0]);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(terminal);
    close(output[1]);
    const auto started = std::chrono::steady_clock::now();
    bool resized = plan.resizeTo == 0;
    bool signalled = plan.signal == 0;
    // Read both until each side is drained and the child is reaped, within
    // a bound of time. A side that has ended (a pty reports EIO once its
    // last other end has gone, a pipe reads 0) is no longer polled: it would
    // wake every poll at once. The child is reaped as soon as it has ended,
    // whatever is left to read.
    const auto deadline = started + 30s;
    pollfd ends[2] = {{controller, POLLIN, 0}, {output[0], POLLIN, 0}};
    std::string* into[2] = {&result.screen, &result.out};
    auto drained = [&] { return ends[0].fd < 0 && ends[1].fd < 0; };
    auto reaped = [&] { return result.status >= 0 || result.signal != 0; };
    while (!(drained() && reaped()) && std::chrono::steady_clock::now() < deadline) {
        const auto now = std::chrono::steady_clock::now();
        if (!resized && now - started >= plan.resizeAfter) {
            size.ws_col = plan.resizeTo;
            ioctl(controller, TIOCSWINSZ, &size);
            result.screenAtResize = result.screen.size();
            resized = true;
        }
        if (!signalled && now - started >= plan.signalAfter) {
            kill(child, plan.signal);
            signalled = true;
        }
        if (poll(ends, 2, 10) > 0) {
            for (int side = 0; side < 2; ++side) {
                if (ends[side].fd < 0 || ends[side].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = read(ends[side].fd, buffer, sizeof buffer);
                if (n > 0) {
                    into[side]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ends[side].fd = -1;
                }
            }
        }
        int raw = 0;
        if (!reaped() && waitpid(child, &raw, WNOHANG) == child) {
            result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
        }
    }
    if (result.status < 0 && result.signal == 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(controller);
    close(output[0]);
    return result;
}

// The drawings of the live line on a screen: each begins with a carriage
// return; the erasing is a drawing of blanks alone.
std::vector<std::string> drawings(const std::string& screen) {
    std::vector<std::string> found;
    for (std::size_t at = screen.find('\r'); at != std::string::npos;) {
        const std::size_t next = screen.find('\r', at + 1);
        found.push_back(screen.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    return found;
}

// The harness gives a program under test its three standard descriptors
// and no more, as a shell would: an extra one would change what the
// program's first socket is numbered and what it passes on.
// Those this test program passes on by itself (none under CTest) are not
// the harness's.
TEST(Program, RunsWithTheStandardDescriptorsOnly) {
    std::set<int> expected = {0, 1, 2};
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) expected.insert(fd);
    }
    // Looked at from here once it runs the program, which opens nothing.
    test::Process sleeper({"sleep", "10"});
    const std::string proc = "/proc/" + std::to_string(sleeper.pid());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto name = [&] {
        std::string comm;
        std::ifstream(proc + "/comm") >> comm;
        return comm;
    };
    while (name() != "sleep" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(name(), "sleep");
    std::set<int> got;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        got.insert(std::stoi(entry.path().filename().string()));
    }
    EXPECT_EQ(got, expected);
}

// On a terminal, one live line says what the run waits for, the seconds
// left and what it met so far, redrawn in place at most once a second (a
// carriage return before each drawing, no line feed), and blanked before
// the result: the screen ends with the cause line alone.
TEST(Program, TerminalShowsALiveLineThatGivesWayToTheCause) {
    const std::string port = std::to_string(test::freePort(SOCK_STREAM));
    const auto r = runOnTerminal(porvanta({"127.0.0.1", "tcp", port, "-t3"}));
    ASSERT_EQ(r.status, 1) << r.screen;
    EXPECT_EQ(r.out, "Connection Timed Out\n");
    // The terminal turns each line feed into CR LF.
    const std::string cause = "porvanta: 127.0.0.1 tcp " + port + ": refused ";
    const auto last = r.screen.rfind(cause);
    ASSERT_NE(last, std::string::npos) << r.screen;
    const std::string live = r.screen.substr(0, last);
    EXPECT_EQ(live.find('\n'), std::string::npos) << live;
    const std::regex drawing("\rporvanta: ([0-9]) s of 3 left[^\r]*, waiting for 127\\.0\\.0\\.1 tcp " +
                             port + " *");
    std::vector<std::string> lefts;
    std::string says;
    for (auto it = std::sregex_iterator(live.begin(), live.end(), drawing); it != std::sregex_iterator(); ++it) {
        lefts.push_back((*it)[1]);
        says = (*it)[0];
    }
    // Drawn at the start and after each of the three seconds but the last,
    // whose drawing the erasing may follow at once.
    EXPECT_GE(lefts.size(), 3u) << live;
    EXPECT_LE(lefts.size(), 4u) << live;
    ASSERT_FALSE(lefts.empty());
    EXPECT_EQ(lefts.front(), "3");
    EXPECT_NE(says.find(", refused "), std::string::npos) << says;
    // The erasing: a carriage return, blanks only, and a carriage return.
    EXPECT_TRUE(std::regex_search(live, std::regex("\r +\r$"))) << live;
    EXPECT_TRUE(std::regex_match(r.screen.substr(last), std::regex("[^\r\n]*\r\n"))) << r.screen.substr(last);
}


// The countdown comes first and every drawing fits the terminal's width as
// it is at that redraw, so that a narrow or resized window never wraps the
// line (a wrapped drawing leaves a copy on screen each second) and never
// cuts the countdown; an interrupt blanks the line before the end; and on a
// terminal of its own the cause line starts where the blanked line was.
TEST(Program, LiveLineKeepsTheCountdownAtAnyWidth) {
    const std::string port = std::to_string(test::freePort(SOCK_STREAM));
    // A long host that needs no name server: the address parser reads
    // leading zeros (octal 17700000001 is 127.0.0.1).
    const std::string longHost = std::string(60, '0') + "17700000001";
    struct Case {
        const char* what;
        std::string host;
        const char* timeout;
        TerminalPlan plan;
        int status;  // -1: ended by plan.signal
    };
    const Case cases[] = {
        {"40 columns", "127.0.0.1", "-t3", {40, {}, 0, {}, 0, false}, 1},
        {"80 columns, a long host", longHost, "-t3", {80, {}, 0, {}, 0, false}, 1},
        {"resized from 80 to 40 columns", longHost, "-t4", {80, 1500ms, 40, {}, 0, false}, 1},
        {"interrupted", longHost, "-t10", {80, {}, 0, 1500ms, SIGINT, false}, -1},
        {"asked to end", longHost, "-t10", {80, {}, 0, 1500ms, SIGTERM, false}, -1},
        {"output on a terminal of its own", "127.0.0.1", "-t2", {80, {}, 0, {}, 0, true}, 1},
    };
    for (const auto& c : cases) {
        const auto r = runOnTerminal(porvanta({c.host, "tcp", port, c.timeout}), c.plan);
        if (c.status < 0) {
            EXPECT_EQ(r.signal, c.plan.signal) << c.what << ": " << r.status;
        } else {
            EXPECT_EQ(r.status, c.status) << c.what << ": " << r.screen;
        }
        const unsigned short width = c.plan.resizeTo != 0 ? c.plan.resizeTo : c.plan.columns;
        // Only what was drawn after the resize, the first drawing after it
        // left out (it may have asked for the width just before).
        std::string judged = r.screen.substr(std::min(r.screenAtResize, r.screen.size()));
        // The cause line, the first to end in a line feed, is no drawing.
        if (const auto end = judged.find("\r\n"); end != std::string::npos && end > 0) {
            judged.erase(judged.rfind('\r', end - 1) + 1);
        }
        const auto lines = drawings(judged);
        int counted = 0;
        for (std::size_t index = c.plan.resizeTo != 0 ? 1 : 0; index < lines.size(); ++index) {
            const std::string& drawing = lines[index];
            if (drawing.empty()) continue;
            EXPECT_LT(drawing.size(), width) << c.what << ": " << drawing;
            if (drawing.find_first_not_of(' ') != std::string::npos) {
                EXPECT_TRUE(std::regex_search(drawing, std::regex("^porvanta: [0-9]+ s of [0-9]+ left")))
                    << c.what << ": " << drawing;
                ++counted;
            }
        }
        EXPECT_GE(counted, 1) << c.what << ": " << r.screen;
        if (c.status < 0) {
            // The last thing on the screen is the blanking.
            EXPECT_TRUE(std::regex_search(r.screen, std::regex("\r +\r$"))) << c.what << ": " << r.screen;
        } else if (c.plan.outputOnATerminal) {
            EXPECT_EQ(r.out, "Connection Timed Out\r\n") << c.what;
            EXPECT_TRUE(std::regex_search(r.screen, std::regex("\r +\rporvanta: [^\r\n]*\r\n$")))
                << c.what << ": no blank line before the cause: " << r.screen;
        }
    }
}

}  // namespace
}  // namespace porvanta
