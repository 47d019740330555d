// SPDX-License-Identifier: MIT
// The console's process mitigation policies, as a Windows program. Wine
// accepts SetProcessMitigationPolicy and does nothing with it, so what can
// be seen here is that the program asks for each policy once its probe is
// set up, and not before, and that the probe still gets through; what the
// policies refuse shows on Windows alone (docs/development.md).
#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>

#include "app/console.h"
#include "platform/confine/confine.h"
#include "settings/option.h"
#include "winsock_port.h"

namespace porvanta {
namespace {

using platform::Mitigation;

constexpr Mitigation everyPolicy[] = {Mitigation::ChildProcesses, Mitigation::DynamicCode,
                                      Mitigation::ExtensionPoints, Mitigation::RemoteImages,
                                      Mitigation::StrictHandles};

// Each case runs in a process of its own (ctest starts one per case), so
// nothing asked by one is seen by another; in one process, this one first.
TEST(Mitigations, AProbeThatEndsInItsSetUpAsksForNone) {
    test::WinsockPort held(SOCK_STREAM);
    const struct {
        const char* what;
        const char* host;
        int remote;
        int code;
    } cases[] = {{"an IPv6 literal", "::1", 0, 4}, {"a port in use", "", 1, 2}};
    for (const auto& c : cases) {
        option::reset();
        option::setHost(c.host);
        option::setRemote(c.remote);
        option::setProtocol(0);
        option::setPort(held.port());
        option::setTimeout(5);
        EXPECT_EQ(runConsole(), c.code) << c.what;
        for (const auto policy : everyPolicy) {
            EXPECT_FALSE(platform::mitigationRequest(policy).asked) << c.what;
        }
    }
    option::reset();
}

TEST(Mitigations, TheConsoleAsksForEveryPolicyOnceItsProbeIsSetUp) {
    test::WinsockPort server(SOCK_STREAM);
    option::reset();
    option::setHost("127.0.0.1");
    option::setProtocol(0);
    option::setPort(server.port());
    option::setTimeout(5);
    EXPECT_EQ(runConsole(), 0);
    for (const auto policy : everyPolicy) {
        const auto request = platform::mitigationRequest(policy);
        EXPECT_TRUE(request.asked) << "policy " << static_cast<int>(policy);
        EXPECT_TRUE(request.taken) << "policy " << static_cast<int>(policy);
    }
    option::reset();
}

}  // namespace
}  // namespace porvanta
