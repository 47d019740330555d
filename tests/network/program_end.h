// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.h"

namespace porvanta::test {

inline const std::string established = "Connection Established\n";
inline const std::string timedOut = "Connection Timed Out\n";

// Waits for a run of the program and checks what it printed and its
// status, and that it said nothing on standard error.
inline void expectEnd(Process& p, const std::string& out, int status, const std::string& what,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    ASSERT_TRUE(p.wait(limit)) << what << ": still running";
    EXPECT_EQ(p.out(), out) << what;
    EXPECT_EQ(p.status(), status) << what;
    EXPECT_EQ(p.err(), "") << what;
}

}  // namespace porvanta::test
