// SPDX-License-Identifier: MIT
#include "probe/result_code.h"

namespace porvanta {

namespace {

// Turns a result code into its fixed text by using the code as an index, so the entries must stay
// in the order of the enum's values, 0 to 5.
constexpr const char* knownTexts[] = {
    "Connection Established\n",  // Established
    "Connection Timed Out\n",    // TimedOut
    "Failed:Port in Use\n",      // PortInUse
    "Hostname is not found",     // HostNotFound
    "Not a IPv4 address",        // NotIPv4
    "Create socket error",       // SocketError
};
constexpr const char* unknownText = "Unknown Error\n";

}  // namespace

const char* resultText(int code) {
    // Failure (-1) fails the first test and 6 would fail the second, so both read as the fallback
    // text.
    if (code >= 0 && code < static_cast<int>(sizeof knownTexts / sizeof knownTexts[0])) {
        return knownTexts[code];
    }
    return unknownText;
}

}  // namespace porvanta
