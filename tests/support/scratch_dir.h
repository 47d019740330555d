// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>

namespace porvanta::test {

// A folder of the test's own under the temporary folder, empty at the start
// and removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::filesystem::path path;
};

}  // namespace porvanta::test
