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

#include "platform/confine/confine.h"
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

const std::string trapped = "Unknown Error\n";

// What a call gives when no step refuses it here.
std::string untouched(const std::string& action) {
    if (action == "raw") return ::geteuid() == 0 ? "0" : "EPERM";
    if (action == "netlink" && test::underEmulator()) return "EPROTONOSUPPORT";
    return "0";
}

struct Case {
    const char* steps;
    const char* side;
    const char* protocol;
    const char* action;
    const char* trapped;  // the call the filter traps, or nullptr
    const char* failed;   // or the error the filter makes it fail with
    const char* landlocked = nullptr;  // what it returns under Landlock without the filter
    int landlockAbi = 1;               // from which ABI Landlock refuses it
};

// Runs each case from the worker, which confined the process, and from the
// main thread, which waits for it: a step that holds one holds both.
void expectEachCase(const std::vector<Case>& cases, int otherPort) {
    const int abi = kernelLandlockAbi();
    test::HeldPort own(SOCK_STREAM);
    const std::string port = std::to_string(own.port());
    for (const auto& c : cases) {
        for (const char* thread : {"worker", "main"}) {
            const std::string what = std::string(c.steps) + " " + c.side + " " + c.protocol + " " +
                                     c.action + " from " + thread;
            const auto r = runChild({c.steps, c.side, c.protocol, port, c.action,
                                     std::to_string(otherPort), thread});
            const std::string held = heldLine(c.steps);
            const bool filtered = filterExpected && std::string(c.steps) == "all";
            // The sanitizer builds hand Landlock to the worker alone.
            const bool landlockHere = abi >= c.landlockAbi &&
                                      (std::string(thread) == "worker" || !platform::sanitizedRuntime);
            if (filtered && c.trapped != nullptr) {
                EXPECT_EQ(r.out, held + trapped) << what;
                EXPECT_EQ(r.err, test::reasonLine(Reason::ConfinementTrapped, c.trapped)) << what;
                EXPECT_EQ(r.status, 255) << what;
                continue;
            }
            std::string result = untouched(c.action);
            if (filtered && c.failed != nullptr) {
                result = c.failed;
            } else if (c.landlocked != nullptr && landlockHere) {
                result = c.landlocked;
            }
            if (std::string(c.action) == "exec" && result == "0") {
                EXPECT_EQ(r.out, held) << what << ": ran /bin/true";
            } else {
                EXPECT_EQ(r.out, held + c.action + ": " + result + "\n") << what << ": " << r.err;
            }
            EXPECT_EQ(r.status, 0) << what;
        }
    }
}

// What a confined probe must not do is refused: trapped when it means
// something is wrong (the result text of -1, the call named on standard
// error, status 255), failed with an error when it only reads or tidies.
TEST(Confinement, WhatTheProbeDoesNotNeedIsRefused) {
    test::HeldPort other(SOCK_STREAM);
    expectEachCase(
        {
            {"all", "local", "tcp", "open", nullptr, "EACCES", "EACCES"},
            {"all", "local", "udp", "stat", nullptr, "EACCES"},
            {"all", "remote", "tcp", "statx", nullptr, "EACCES"},
            {"all", "remote", "udp", "exec", "execve", nullptr, "EACCES"},
            {"all", "local", "udp", "unix", "socket", nullptr},
            {"all", "local", "tcp", "netlink", "socket", nullptr},
            {"all", "remote", "tcp", "netlink", "socket", nullptr},
            {"all", "remote", "tcp", "netlink-route", "socket", nullptr},
            {"all", "local", "tcp", "raw", "socket", nullptr},
            {"all", "local", "tcp", "protocol", "socket", nullptr},
            {"all", "local", "udp", "exec-memory", "mmap", nullptr},
            {"all", "local", "tcp", "ioctl", "ioctl", nullptr},
            {"all", "local", "tcp", "tgkill", "tgkill", nullptr, "EPERM", 6},
            {"all", "remote", "udp", "tkill", "tkill", nullptr, "EPERM", 6},
            {"all", "local", "tcp", "thread", "clone", nullptr},
            {"all", "local", "udp", "name", nullptr, "EPERM"},
            {"all", "remote", "udp", "block-signals", nullptr, "EPERM"},
            {"all", "local", "tcp", "connect", nullptr, nullptr, "EACCES", 4},
            {"all", "remote", "tcp", "connect", "socket", nullptr, "EACCES", 4},
            // Landlock alone: no file at all, whatever the system-call filter says.
            {"nnp,landlock", "local", "tcp", "open", nullptr, nullptr, "EACCES"},
            {"nnp,landlock", "local", "udp", "exec", nullptr, nullptr, "EACCES"},
            {"nnp,landlock", "local", "tcp", "connect", nullptr, nullptr, "EACCES", 4},
        },
        other.port());
}

// What the probe does after its set-up still goes through: its own port, a
// socket of its kind with flags, a descriptor's status.
TEST(Confinement, WhatTheProbeNeedsStillGoesThrough) {
    test::HeldPort own(SOCK_STREAM);
    const std::string port = std::to_string(own.port());
    for (const char* action : {"connect", "flags", "fstat"}) {
        for (const char* thread : {"worker", "main"}) {
            const auto r = runChild({"all", "local", "tcp", port, action, port, thread});
            EXPECT_EQ(r.out, heldLine("all") + action + ": 0\n")
                << action << " from " << thread << ": " << r.err;
            EXPECT_EQ(r.status, 0) << action;
        }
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
