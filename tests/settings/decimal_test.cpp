// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>

#include "settings/decimal.h"
#include "support/plain_text.h"

namespace porvanta {
namespace {

struct DecimalCase {
    const char* text;
    std::int32_t value;
};

// Names the case in test lists by its text.
void PrintTo(const DecimalCase& c, std::ostream* os) {
    *os << '"';
    test::writePlain(c.text, *os);
    *os << '"';
}

class DecimalTest : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalTest, ReadsLikeAtoiButSaturates) {
    EXPECT_EQ(readDecimal(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalTest,
    testing::Values(
        DecimalCase{"80", 80}, DecimalCase{"", 0}, DecimalCase{"abc", 0},
        DecimalCase{" \t\n\v\f\r42", 42},  // every blank atoi skips
        DecimalCase{"+7", 7}, DecimalCase{"-5", -5}, DecimalCase{"+-5", 0},
        DecimalCase{"- 5", 0}, DecimalCase{"80x", 80}, DecimalCase{"12 34", 12},
        DecimalCase{"007", 7}, DecimalCase{"2147483647", 2147483647},
        DecimalCase{"2147483648", 2147483647}, DecimalCase{"99999999999999999999", 2147483647},
        DecimalCase{"-2147483648", INT32_MIN}, DecimalCase{"-2147483649", INT32_MIN},
        DecimalCase{"-99999999999999999999999", INT32_MIN},
        // 4294967376 wraps to 80 in 32-bit arithmetic: it must not.
        DecimalCase{"4294967376", 2147483647},
        // Bytes from 0x80 up, negative where char is signed and not on
        // arm64: no blank (0xA0 is a no-break space in Latin-1), no sign and
        // no digit (0xB0-0xB9 are the digits with the top bit set).
        DecimalCase{"\xA0" "42", 0}, DecimalCase{"\xB4\xB2", 0}, DecimalCase{"\xAD" "5", 0},
        DecimalCase{"-\x80" "5", 0}, DecimalCase{"42\xB0", 42}, DecimalCase{"9\xFF" "9", 9}));

TEST(Decimal, NullReadsAsZero) { EXPECT_EQ(readDecimal(nullptr), 0); }

}  // namespace
}  // namespace porvanta
