// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace porvanta {

// The port and time-out words, read alike wherever a user types them: on the
// command line and in the dialog's fields. Digits alone, nothing before or
// after them (no blank, no sign, no separator), so "5 000" is never read as
// port 5 and "1.5" never as one second. Leading zeros are digits ("080" is
// 80). A value too large for 32 bits saturates, as readDecimal does.

// A port from 1 to 65535; nothing for any other word.
std::optional<int> readPortWord(std::string_view word);

// A time-out of at least one second; nothing for any other word.
std::optional<int> readTimeoutWord(std::string_view word);

// What the console says of a refused word (without the program's name), so
// the dialog refuses a field in the console's own words. The port word comes
// after its protocol word ("tcp"); the time-out's is the digits a -t word
// would carry.
std::string portRefusal(std::string_view protocolWord, std::string_view word);
std::string timeoutRefusal(std::string_view word);

}  // namespace porvanta
