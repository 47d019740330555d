// SPDX-License-Identifier: MIT
// Hosts that must not reach a name server: each run happens inside a fresh
// network namespace holding only a loopback interface (unshare -n), where the
// configured resolver cannot be reached.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/needs.h"
#include "support/process.h"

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

}  // namespace
}  // namespace porvanta
