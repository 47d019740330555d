// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "dialog/program_name.h"

namespace porvanta::dialog {
namespace {

// Checks programName against a table of paths, from both kinds of directory separator to an empty
// path, which yields porvanta.
TEST(ProgramName, FileNameWithoutDirectoryOrExtension) {
    // Only the last extension goes: ptest.v2.bin gives ptest.v2.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/usr/local/bin/porvanta", "porvanta"},
        {"C:\\tools\\porvanta.exe", "porvanta"},
        {"/opt/port.tester/ptest.v2.bin", "ptest.v2"},
        {"porvanta", "porvanta"},
        {"/home/me/.porvanta", ".porvanta"},  // a leading dot is not an extension
        {"", "porvanta"},
    };
    for (const auto& c : cases) {
        // A mismatch prints its path, and the remaining rows still run.
        EXPECT_EQ(programName(c.path), c.name) << c.path;
    }
}

}  // namespace
}  // namespace porvanta::dialog
