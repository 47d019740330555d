// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.h"

namespace porvanta::test {

inline const std::string established = "Connection Established\n";
inline const std::string timedOut = "Connection Timed Out\n";

// Standard error of a run that ended with this status: nothing after a
// success, and one "porvanta: " line, its cause, after anything else.
inline void expectCauseLine(const std::string& err, int status, const std::string& what) {
    if (status == 0) {
        EXPECT_EQ(err, "") << what;
        return;
    }
    EXPECT_EQ(err.rfind("porvanta: ", 0), 0u) << what << ": " << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << what << ": " << err;
}

// Waits for a run of the program and checks what it printed and its
// status, and that standard error held its cause and nothing else.
inline void expectEnd(Process& p, const std::string& out, int status, const std::string& what,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    ASSERT_TRUE(p.wait(limit)) << what << ": still running";
    EXPECT_EQ(p.out(), out) << what;
    EXPECT_EQ(p.status(), status) << what;
    expectCauseLine(p.err(), status, what);
}

}  // namespace porvanta::test
