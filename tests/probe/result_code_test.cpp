// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "probe/result_code.h"

namespace porvanta {
namespace {

// Pins each text to the character, including which ones end in a newline; the bare numbers, a
// negative one and 2147483647 among them, must give the same text as Failure.
TEST(ResultText, EveryCodeHasItsExactText) {
    const struct {
        int code;
        const char* text;
    } table[] = {
        {Established, "Connection Established\n"}, {TimedOut, "Connection Timed Out\n"},
        {PortInUse, "Failed:Port in Use\n"},       {HostNotFound, "Hostname is not found"},
        {NotIPv4, "Not a IPv4 address"},           {SocketError, "Create socket error"},
        {Failure, "Unknown Error\n"},              {7, "Unknown Error\n"},
        {6, "Unknown Error\n"},                    {-2, "Unknown Error\n"},
        {2147483647, "Unknown Error\n"},
    };
    for (const auto& row : table) {
        // The std::string makes this compare characters; two plain char pointers would compare by
        // address.
        EXPECT_EQ(std::string(resultText(row.code)), row.text) << "code " << row.code;
    }
}

}  // namespace
}  // namespace porvanta
