// SPDX-License-Identifier: MIT
// Confinement through the console's own code, in a child process that then
// tries what a confined probe must not do. What each step refuses depends
// on what the kernel offers, which the test asks the kernel itself: the
// filter where seccomp works (not under qemu-user, not in a sanitizer
// build), Landlock's file rules from ABI 1 and its TCP port rules from 4.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/confine.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/reason_line.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;

// What the kernel (or the emulator) offers here, asked without the code
// under test.
int kernelLandlockAbi() {
    const long abi = ::syscall(444 /* landlock_create_ruleset */, nullptr, 0, 1u);
    return abi > 0 ? static_cast<int>(abi) : 0;
}
constexpr bool filterExpected = platform::systemCallFilterBuilt && !test::underEmulator();

std::string heldLine(const char* steps) {
    const int abi = kernelLandlockAbi();
    const std::string wanted = std::string(steps) == "all" ? "nnp,landlock,filter" : steps;
    std::string line = "held";
    if (wanted.find("nnp") != std::string::npos) line += " nnp";
    if (wanted.find("landlock") != std::string::npos && abi > 0) line += " landlock";
    if (wanted.find("filter") != std::string::npos && filterExpected) line += " filter";
    return line + " abi=" + (wanted.find("landlock") != std::string::npos ? std::to_string(abi) : "0") + "\n";
}

test::RunResult runChild(const std::vector<std::string>& args) {
    std::vector<std::string> line = {PORVANTA_CONFINE_CHILD};
    line.insert(line.end(), args.begin(), args.end());
    // LeakSanitizer reads /proc at exit, which Landlock forbids the child's
    // one thread; in the program it holds the worker, not the thread that
    // exits. The option is read by sanitizer builds only.
    test::Process::Options options;
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    return test::run(test::runnable(line), 20s, options);
}

// What an action that nothing refuses gives: qemu-user passes no socket
// diagnostics on.
std::string goesThrough(const std::string& action) {
    return action + ": " + (action == "netlink" && test::underEmulator() ? "EPROTONOSUPPORT" : "0") + "\n";
}

const std::string trapped = "Unknown Error\n";

// A refused call ends the child as a confined program ends: the result
// text of -1, the call named on standard error, status 255.
TEST(Confinement, WhatTheProbeDoesNotNeedIsRefused) {
    const int abi = kernelLandlockAbi();
    const bool landlock = abi > 0;
    test::HeldPort own(SOCK_STREAM);
    test::HeldPort other(SOCK_STREAM);
    const std::string port = std::to_string(own.port());
    struct Case {
        const char* steps;
        const char* side;
        const char* protocol;
        const char* action;
        const char* call;        // the call the filter traps, or nullptr
        const char* landlocked;  // what it returns under Landlock without the filter
        bool portRule;           // refused by Landlock's port rules (ABI 4), not its file rules
    };
    const Case cases[] = {
        {"all", "local", "tcp", "open", "openat", "EACCES", false},
        {"all", "remote", "udp", "exec", "execve", "EACCES", false},
        {"all", "local", "udp", "unix", "socket", nullptr, false},
        {"all", "local", "tcp", "netlink", "socket", nullptr, false},
        {"all", "remote", "tcp", "netlink-route", "socket", nullptr, false},
        {"all", "local", "udp", "exec-memory", "mmap", nullptr, false},
        {"all", "local", "tcp", "ioctl", "ioctl", nullptr, false},
        {"all", "local", "tcp", "connect", nullptr, "EACCES", true},
        {"all", "remote", "tcp", "connect", nullptr, "EACCES", true},
        // Landlock alone: no file at all, whatever the system-call filter says.
        {"nnp,landlock", "local", "tcp", "open", nullptr, "EACCES", false},
        {"nnp,landlock", "local", "udp", "exec", nullptr, "EACCES", false},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.steps) + " " + c.side + " " + c.protocol + " " + c.action;
        const auto r = runChild({c.steps, c.side, c.protocol, port, c.action, std::to_string(other.port())});
        const std::string held = heldLine(c.steps);
        const bool filtered = c.call != nullptr && filterExpected && std::string(c.steps) == "all";
        const bool refusedByLandlock =
            c.landlocked != nullptr && (c.portRule ? abi >= 4 : landlock);
        if (filtered) {
            EXPECT_EQ(r.out, held + trapped) << what;
            EXPECT_EQ(r.err, test::reasonLine(Reason::ConfinementTrapped, c.call)) << what;
            EXPECT_EQ(r.status, 255) << what;
        } else if (refusedByLandlock) {
            EXPECT_EQ(r.out, held + c.action + ": " + c.landlocked + "\n") << what << ": " << r.err;
            EXPECT_EQ(r.status, 0) << what;
        } else if (std::string(c.action) == "exec") {
            EXPECT_EQ(r.out, held) << what << ": ran /bin/true";
            EXPECT_EQ(r.status, 0) << what;
        } else {
            // Best effort: what the system does not refuse goes through.
            EXPECT_EQ(r.out, held + goesThrough(c.action)) << what << ": " << r.err;
            EXPECT_EQ(r.status, 0) << what;
        }
    }
}

// What the probe does after its set-up still goes through: its own port,
// the tally's socket diagnostics on the listener's side.
TEST(Confinement, WhatTheProbeNeedsStillGoesThrough) {
    test::HeldPort own(SOCK_STREAM);
    const std::string port = std::to_string(own.port());
    const struct {
        const char* side;
        const char* action;
    } cases[] = {{"local", "connect"}, {"remote", "netlink"}};
    for (const auto& c : cases) {
        const auto r = runChild({"all", c.side, "tcp", port, c.action, port});
        EXPECT_EQ(r.out, heldLine("all") + goesThrough(c.action)) << c.side << " " << c.action << ": " << r.err;
        EXPECT_EQ(r.status, 0) << c.action;
    }
}

// abort() and the stack protector still end the process by SIGABRT, with
// their own message, not by the trap.
TEST(Confinement, AbortAndTheStackProtectorStillAbort) {
    const struct {
        const char* action;
        const char* says;
    } cases[] = {{"abort", ""}, {"stack-smash", "stack smashing detected"}};
    for (const auto& c : cases) {
        const auto r = runChild({"all", "local", "tcp", "80", c.action});
        EXPECT_EQ(r.out, heldLine("all")) << c.action;
        EXPECT_EQ(r.termSignal, SIGABRT) << c.action << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.action << ": " << r.err;
        EXPECT_EQ(r.err.find("porvanta:"), std::string::npos) << c.action << ": " << r.err;
    }
}

}  // namespace
}  // namespace porvanta
