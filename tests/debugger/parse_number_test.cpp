// The debugger's number reader: decimal or hexadecimal by the text's letters, with
// arithmetic evaluated from the right.

#include "debugger/parse_number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the string by value because ParseNumber lower-cases its argument in place and so needs a
// writable, null-terminated buffer.
u32 parse(std::string text) {
    return ParseNumber(text.data());
}

TEST(ParseNumber, DecimalOrHexadecimalAndArithmetic) {
    struct row {
        const char* text;
        u32 value;
    };
    // Grouping from the right shows in 0x10-0x2-0x1: 0x10 - (0x2 - 0x1) is 15, where left to right
    // would give 13. The leading 0 alone makes 08801000 hexadecimal while 8801000 is decimal. The
    // decimal 10+4 stops at the plus, 4294967297 wraps modulo 2^32 to 1, and a division by zero
    // gives 0.
    const row rows[] = {
        {"8801000", 8801000},
        {"08801000", 0x08801000},
        {"  0x1F", 31},
        {"ff", 255},
        {"1a", 0x1A},
        {"0", 0},
        {"10", 10},
        {"10+4", 10},
        {"0x10+4", 0x14},
        {"0x10-0x2-0x1", 15},
        {"0x10*2", 0x20},
        {"-5", 0xFFFFFFFB},
        {"0X8804000", 0x08804000},
        {"0x123456789", 0x12345678},  // cut to 8 digits
        {"0x10 + 4", 0x14},
        {"0xg1", 0x01},
        {"0x10/0", 0},
        {"0x10/3", 5},
        {"", 0},
        {"   ", 0},
        {"4294967297", 1},
        {"0-5", 0xFFFFFFFB},
        {"fffffffff", 0xFFFFFFFF},
        {"0x1+0x1+0x1", 3},
        {"0x8*0x2+1", 0x18},  // 8 * (2 + 1)
    };
    for (const row& r : rows) EXPECT_EQ(parse(r.text), r.value) << '"' << r.text << '"';
}

// The rewritten buffer is part of the contract, so a caller must not pass text it still needs in
// its own case. Null is accepted and reads as 0.
TEST(ParseNumber, LowerCasesTheTextInPlace) {
    char text[] = "0xAbC";
    EXPECT_EQ(ParseNumber(text), 0xABCu);
    EXPECT_STREQ(text, "0xabc");
    EXPECT_EQ(ParseNumber(nullptr), 0u);
}

}  // namespace
