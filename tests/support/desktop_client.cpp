// SPDX-License-Identifier: MIT
#include "support/desktop_client.h"

namespace porvanta::test {

// Builds the two sanitizer settings as NAME=value words; the suppressions path goes in unchanged.
std::vector<std::string> leakCheckEnv(const char* suppressions) {
    return {std::string("LSAN_OPTIONS=suppressions=") + suppressions, "ASAN_OPTIONS=intercept_tls_get_addr=0"};
}

}  // namespace porvanta::test
