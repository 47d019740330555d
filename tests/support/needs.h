// SPDX-License-Identifier: MIT
// What a test needs of this machine (a tool on PATH, root) and what its
// absence makes of the test: a skip on a developer's machine, a failure in
// CI, where everything is meant to be installed and a skip would let a
// broken install step pass as a green run.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace porvanta::test {

// True when PORVANTA_REQUIRE_ALL=1 (.ci/run sets it).
bool requireAll();

// What a test that cannot run here prints first when PORVANTA_REQUIRE_ALL=1
// makes it a failure; the accessibility bus test prints the same.
inline constexpr const char* requiredHere =
    "PORVANTA_REQUIRE_ALL=1: a missing tool or set-up fails the test instead of skipping it";

// The first of the tools that is not on PATH, or "" when all are.
std::string missingTool(std::initializer_list<const char*> tools);

// Root of this machine, not only of a user namespace of its own (where
// scripts/test.sh runs the arm64 and Wine tests when not root): there a
// network namespace is possible, but neither ip netns's shared folder nor
// a change to another user's id.
bool machineRoot();

}  // namespace porvanta::test

// Ends the test for want of a tool or a set-up, with a message streamed as
// after GTEST_SKIP(): skipped, or failed where PORVANTA_REQUIRE_ALL=1.
#define SKIP_MISSING()                                                                  \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__,                                        \
                             ::porvanta::test::requireAll() ? ::porvanta::test::requiredHere : "", \
                             ::porvanta::test::requireAll() ? ::testing::TestPartResult::kFatalFailure \
                                                            : ::testing::TestPartResult::kSkip)

#define REQUIRE_TOOLS(...)                                                                      \
    if (const auto missingTool_ = ::porvanta::test::missingTool({__VA_ARGS__}); !missingTool_.empty()) \
    SKIP_MISSING() << "needs " << missingTool_ << ", which is not installed"
