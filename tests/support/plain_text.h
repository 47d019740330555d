// SPDX-License-Identifier: MIT
// Writes a byte string as plain text for a test's name: bytes outside
// printable ASCII as \xNN, so names stay readable and the same from build to
// build (gtest otherwise prints a case's raw bytes, pointers included).
#pragma once

#include <ostream>
#include <string_view>

namespace porvanta::test {

inline void writePlain(std::string_view text, std::ostream& os) {
    constexpr const char* digits = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte > 0x7E) {
            os << "\\x" << digits[byte >> 4] << digits[byte & 0xF];
        } else {
            os << ch;
        }
    }
}

}  // namespace porvanta::test
