// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "settings/usage.h"

namespace porvanta {
namespace {

// Written out in full, banner included: the text is fixed whatever the
// release, and a version that creeps into it from the build shows here.
TEST(Usage, PrintsTheTextByteForByte) {
    testing::internal::CaptureStdout();
    printUsage("whatever-name-it-was-run-as");
    const std::string printed = testing::internal::GetCapturedStdout();

    const std::string expected =
        "\n"
        "Porvanta v1.0 - Network Port Testing Utility\n"
        "Written by the Porvanta developers\n"
        "Free software: reports and patches are welcome\n"
        "\n"
        "Porvanta will test the network connectivity between two PC's on any given\n"
        "TCP or UDP port\n"
        "\n"
        "Usage: porvanta [host|IP address] [tcp|udp] [port] [arguments]\n"
        "   arguments:\n"
        "     -t = Seconds to Timeout (Default is -t60 for 60 seconds)\n"
        "     -i = Load GUI\n"
        "     -r = Run in remote host mode (Default in running in local host mode)\n"
        "\n"
        "Error Codes:\n"
        "              0 = Connection Established\n"
        "              1 = Connection Timed Out\n"
        "              2 = Failed:Port in Use\n"
        "              3 = Hostname is not found\n"
        "              4 = Not a IPv4 address\n"
        "              5 = Create socket error\n";
    EXPECT_EQ(printed, expected);
}

}  // namespace
}  // namespace porvanta
