// SPDX-License-Identifier: MIT
#include "settings/field_words.h"

#include <algorithm>
#include <string>

#include "settings/decimal.h"
#include "settings/reason.h"

namespace porvanta {

namespace {

// Reads a typed port or time-out word in two steps, digits alone first and then the range, and
// words the refusal of one that fails. Both readers share the digit test, which also turns away an
// empty word, and both refusals are put together by lineText.
std::optional<int> readDigitsAlone(std::string_view word) {
    const bool digitsAlone = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!digitsAlone) {
        return std::nullopt;
    }
    // A string_view need not end in a zero byte, and readDecimal stops only at a non-digit, hence
    // the copy.
    return readDecimal(std::string(word).c_str());
}

std::string lineText(Reason reason, std::string_view first, std::string_view second = {}) {
    ReasonLine line;
    line.add(reason, {first, second});
    // The text is a view into the local line, so it is copied out before the line goes.
    return std::string(line.text());
}

}  // namespace

std::optional<int> readPortWord(std::string_view word) {
    const auto port = readDigitsAlone(word);
    if (!port || *port < 1 || *port > 65535) {
        return std::nullopt;
    }
    return port;
}

std::optional<int> readTimeoutWord(std::string_view word) {
    const auto timeout = readDigitsAlone(word);
    // "99999999999" saturates to 2147483647, which passes here but fails the port's upper bound.
    if (!timeout || *timeout < 1) {
        return std::nullopt;
    }
    return timeout;
}

std::string portRefusal(std::string_view protocolWord, std::string_view word) {
    return lineText(Reason::PortOutOfRange, protocolWord, word);
}

std::string timeoutRefusal(std::string_view word) {
    return lineText(Reason::TimeoutNotPositive, "-t" + std::string(word));
}

}  // namespace porvanta
