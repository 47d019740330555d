// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace porvanta {

// Reads a number the way users type it into this program: leading white
// space, an optional sign, decimal digits, and anything after the digits is
// ignored. No digits reads as 0. Unlike std::atoi, which is undefined on
// overflow, a value outside the 32-bit range saturates, so "99999999999" is
// a large number and never wraps round into a small, plausible port.
std::int32_t readDecimal(const char* text);

}  // namespace porvanta
