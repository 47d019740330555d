// SPDX-License-Identifier: MIT
#include "settings/reason.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace porvanta {
namespace {

// What one call writes to descriptor 2, caught in a pipe.
template <typename Call>
std::string standardErrorOf(Call call) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    // Keeps the real standard error open under a second number, so it can be put back on 2 after
    // the call.
    const int saved = ::dup(2);
    ::dup2(ends[1], 2);
    // Nothing drains the pipe while this runs, so the output has to fit in the pipe's buffer or
    // the write would block for good.
    call();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    // read returns 0 only when no write end is left open, which is why descriptor 2 is restored
    // and ends[1] closed first; otherwise this loop would hang.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    return text;
}

TEST(Reason, IsOneLineWithTheWordInItsPlace) {
    EXPECT_EQ(standardErrorOf([] { sayReason(Reason::ConfinementTrapped, "socket"); }),
              "porvanta: stopped: system call socket is not allowed once the probe is set up\n");
    // A reason whose text has no place for a word drops the one it is given.
    EXPECT_EQ(standardErrorOf([] { sayReason(Reason::DialogNotBuilt, "ignored"); }),
              std::string("porvanta: ") + reasonText(Reason::DialogNotBuilt) + "\n");
}

TEST(Reason, AWordCannotBreakTheLine) {
    const std::string line =
        standardErrorOf([] { sayReason(Reason::ConfinementTrapped, "a\nb\x1b[2Jc"); });
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The line feed and the escape byte each become one '?', while the printable "[2J" stays.
    EXPECT_NE(line.find("a?b?[2Jc"), std::string::npos) << line;
    // Longer than any line: cut, and still ended by its line feed.
    const std::string huge(10000, 'x');
    const std::string cut = standardErrorOf([&] { sayReason(Reason::ConfinementTrapped, huge); });
    EXPECT_LT(cut.size(), huge.size());
    EXPECT_EQ(cut.find('\n'), cut.size() - 1);
}

}  // namespace
}  // namespace porvanta
