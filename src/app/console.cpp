// SPDX-License-Identifier: MIT
#include "app/console.h"

#include <cstdio>

#include "probe/netprocess.h"

namespace porvanta {

int runConsole() {
    // Shared with the worker, which may outlive this wait and report late.
    const auto probe = netprocess::create();
    const int code = probe->waitResult();
    std::printf("%s", resultText(code));
    std::fflush(stdout);
    return code;
}

}  // namespace porvanta
