// SPDX-License-Identifier: MIT
#include "support/scratch_dir.h"

#include <unistd.h>

#include <atomic>
#include <string>

namespace porvanta::test {

ScratchDir::ScratchDir() {
    static std::atomic<int> made{0};
    path = std::filesystem::temp_directory_path() /
           ("porvanta-test-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    // An ended process with the same id may have left this folder behind.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // An exception leaving a destructor would end the program, so failure is dropped.
    std::filesystem::remove_all(path, ignored);
}

}  // namespace porvanta::test
