// The register number space: values, the views' lines and lookup by name.

#include "debugger/registers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cpu.h"

namespace {

// The register functions read the global cpu, so it is reset before each test. LinesOfEachKind
// also relies on the reset itself: it expects ra to be 0x08000000 without setting it.
class RegistersTest : public ::testing::Test {
protected:
    void SetUp() override { cpu_reset(); }
    static std::string text(int n) {
        char out[64];
        reg_text(n, out);
        return out;
    }
    // Copies the float's bytes as they are, so no conversion can change the value.
    static void set_fpr(int i, float f) { std::memcpy(&cpu.fpr[i], &f, sizeof f); }
};

TEST_F(RegistersTest, LinesOfEachKind) {
    cpu.gpr[29] = 0x09F70000;
    cpu.gpr[4] = 0xFFFFFFFF;
    cpu.pc = 0x08804000;
    cpu.hi = 7;
    set_fpr(3, -1.5f);
    cpu.vpr[0] = 1.0f;
    cpu.vpr[127] = 0.25f;
    cpu.vpr[22] = 2.0f;  // matrix 1, column 1, row 2
    struct row {
        int n;
        const char* line;
    };
    // Numbers 32 to 63 are the float registers, so 35 is fr03, and the 128 VFPU elements fill 67
    // to 194. An element's name is matrix, column, row: 22 = 1 * 16 + 1 * 4 + 2 gives S112, and
    // 127 = 7 * 16 + 3 * 4 + 3 gives S733. Numbers outside the space give an empty line.
    const row rows[] = {
        {0, "zr 0x00000000"},
        {4, "a0 0xFFFFFFFF"},
        {29, "sp 0x09F70000"},
        {31, "ra 0x08000000"},
        {35, "fr03 -1.50000"},
        {64, "pc 0x08804000"},
        {66, "hi 0x00000007"},
        {67, "S000 1.00000"},
        {67 + 22, "S112 2.00000"},
        {194, "S733 0.25000"},
        {195, ""},
        {-1, ""},
    };
    for (const row& r : rows) EXPECT_EQ(text(r.n), r.line) << r.n;
}

TEST_F(RegistersTest, LookupSkipsALeadingRAndMatchesWholeNames) {
    cpu.gpr[29] = 0x09F00000;
    cpu.gpr[31] = 0x08804010;
    cpu.lo = 12;
    set_fpr(10, 0.5f);
    struct row {
        const char* name;
        double value;
    };
    const row rows[] = {
        {"sp", 0x09F00000}, {"rsp", 0x09F00000}, {"ra", 0}, {"rra", 0x08804010},
        {"r", 0},           {"SP", 0},           {"s", 0},  {"spx", 0},
        {"f10", 0.5},       {"rlo", 12},         {"pc", 0}, {"", 0},
    };
    for (const row& r : rows) EXPECT_EQ(reg_lookup(r.name), r.value) << r.name;
    // reg_lookup returns 0 both for an unknown name and for a register that holds 0; reg_find
    // tells them apart, with -1 against a number such as 0 for zr.
    EXPECT_EQ(reg_find("ra"), -1);  // "a" after the skipped r
    EXPECT_EQ(reg_find("rra"), 31);
    EXPECT_EQ(reg_find("rzr"), 0);
    EXPECT_EQ(reg_find("S000"), -1);  // the VFPU elements have no lookup name
}

TEST_F(RegistersTest, ValuesAreUnsignedAndFloatsAsStored) {
    // With the top bit set, a signed reading would give -2147483648.
    cpu.gpr[2] = 0x80000000;
    set_fpr(0, 3.25f);
    cpu.vpr[5] = -0.125f;
    EXPECT_EQ(reg_value(2), 2147483648.0);
    EXPECT_EQ(reg_value(32), 3.25);
    EXPECT_EQ(reg_value(67 + 5), -0.125);
    EXPECT_EQ(reg_value(500), 0.0);
}

}  // namespace
