// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace porvanta {

// The outcome of a probe. The value is also the console's exit status, so
// the numbers are part of the program's interface to scripts.
enum ResultCode : std::int32_t {
    Established = 0,
    TimedOut = 1,
    PortInUse = 2,
    HostNotFound = 3,
    NotIPv4 = 4,
    SocketError = 5,
    Failure = -1,
};

// The fixed text for a code; any code without a text of its own reads as
// "Unknown Error\n". Some texts end in a line feed and some do not: scripts
// compare them byte for byte, so they are kept exactly as they are.
const char* resultText(int code);

}  // namespace porvanta
