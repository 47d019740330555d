// SPDX-License-Identifier: MIT
// Hosts that must not reach a name server: each run happens inside a fresh
// network namespace holding only a loopback interface (unshare -n), where the
// configured resolver cannot be reached.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/needs.h"
#include "support/process.h"
#include "support/reason_line.h"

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
    };
    for (const auto& c : cases) {
        const std::string line = c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3];
        const auto r = isolated(c.args);
        EXPECT_EQ(r.out, c.out) << line;
        EXPECT_EQ(r.status, c.status) << line;
        EXPECT_EQ(r.err, c.err) << line;
    }
}

}  // namespace
}  // namespace porvanta
