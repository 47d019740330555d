#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

#include "settings/usage.h"
#include "support/ports.h"
#include "support/process.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;
using test::porvanta;
using test::run;

TEST(Program, RefusedLinesPrintTheUsageAndEndWith255) {
    const std::vector<std::vector<std::string>> lines = {
        {}, {"host"}, {"-t0", "host", "tcp", "80"}, {"host", "tcp", "65536"}, {"-i", "-t0"}};
    for (const auto& line : lines) {
        const auto r = run(porvanta(line), 10s);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, usageText);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Program, UnansweredProbeTimesOutWithStatusOne) {
    // Nothing listens on a port just handed out and closed again.
    const std::string port = std::to_string(test::freePort(SOCK_STREAM));
    const auto r = run(porvanta({"127.0.0.1", "tcp", port, "-t2"}), 20s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Connection Timed Out\n");
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.elapsed, 1900ms);
    EXPECT_LT(r.elapsed, 6000ms);
}

TEST(Program, PortZeroIsAcceptedButNeverProbed) {
    const auto r = run(porvanta({"-r", "udp", "0", "-t1"}), 20s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Connection Timed Out\n");
}

}  // namespace
}  // namespace porvanta
