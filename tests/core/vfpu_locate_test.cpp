// VFPU operand addressing and register names: pure functions, no machine state.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/vfpu_regs.h"

namespace {

// Checks how a 7-bit register number becomes positions in the 128-element register file, how
// operand fields are cut from an instruction word, and how registers and elements are spelled.
// Lane i of an operand lies at index + i * stride, and the size code is the lane count minus one,
// so 0 is a single. A table pins down exact results for chosen numbers, then a sweep over all 128
// checks the rules that hold for each of them. The tests share only constant tables, so they can
// run in any order.
struct LocateCase {
    const char* name;
    u32 v;
    u32 size;
    u32 index;
    u32 stride;  // checked for vectors only
};
// Test listings show a case by its name.
void PrintTo(const LocateCase& c, std::ostream* os) {
    *os << c.name;
}

// Worked example: 0x5F as a triple has matrix 7 (bits 2-4), column 3 (bits 0-1), bit 5 clear for
// the C form and bit 6 set for a start at row 1, giving 7 * 16 + 1 * 4 + 3 = 119 with stride 4.
const LocateCase kLocateCases[] = {
    {"single S113 (x 1, m 1, y 3)", 0x65, 0, 29, 0},
    {"single S733 is the last element", 0x7F, 0, 127, 0},
    {"single S001 is row 1", 0x20, 0, 4, 0},
    {"C pair, first lane 0", 0x01, 1, 1, 4},
    {"C pair, bit 6 starts at row 2", 0x41, 1, 9, 4},
    {"R pair, bit 6 starts at column 2", 0x7F, 1, 126, 1},
    {"C triple, bit 6 starts at row 1", 0x5F, 2, 119, 4},
    {"R triple, bit 6 starts at column 1", 0x62, 2, 9, 1},
    {"C quad", 0x05, 3, 17, 4},
    {"C quad ignores bit 6", 0x45, 3, 17, 4},
    {"R quad", 0x26, 3, 24, 1},
    {"R quad ignores bit 6", 0x66, 3, 24, 1},
};

class LocateTable : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateTable, GivesFirstElementAndStride) {
    const LocateCase& c = GetParam();
    const vfpu_operand op = vfpu_locate(c.v, c.size);
    EXPECT_EQ(op.index, c.index) << c.name;
    if (c.size != 0) {
        EXPECT_EQ(op.stride, c.stride) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Vfpu, LocateTable, ::testing::ValuesIn(kLocateCases));

// No register number is invalid: every lane of every operand lies inside the
// register's own matrix, lanes are distinct, and a C form stays in one column and an
// R form in one row.
TEST(VfpuLocate, EveryOperandStaysInsideItsMatrix) {
    for (u32 v = 0; v < 128; ++v) {
        const u32 base = ((v >> 2) & 7) * 16;
        for (u32 size = 1; size < 4; ++size) {
            const vfpu_operand op = vfpu_locate(v, size);
            std::set<u32> seen;
            for (u32 i = 0; i <= size; ++i) {
                const u32 k = op.index + i * op.stride;
                ASSERT_GE(k, base) << v << " size " << size;
                ASSERT_LT(k, base + 16) << v << " size " << size;
                seen.insert(k);
                // Elements are stored row by row, so dividing by 4 gives the row and the remainder
                // the column. For 0x62 as a triple, k runs 9, 10, 11, all in row 2.
                if (v & 0x20) {
                    EXPECT_EQ((k - base) / 4, v & 3) << "R form leaves its row";
                } else {
                    EXPECT_EQ((k - base) % 4, v & 3) << "C form leaves its column";
                }
            }
            // The set drops duplicates, so a stride of 0 or a repeated lane would leave it short.
            EXPECT_EQ(seen.size(), size + 1);
        }
        // A single uses bits 5-6 as its row, so the row and column checks above don't apply to it.
        EXPECT_LT(vfpu_locate(v, 0).index, base + 16);
        EXPECT_GE(vfpu_locate(v, 0).index, base);
    }
}

TEST(VfpuFields, DecodeOperandsAndSize) {
    // Bit 15 belongs to the size code and sits just above vs; setting it proves that vs is masked
    // to 7 bits, 0x2A and not 0xAA.
    const u32 word = 0x60000000 | (0x55u << 16) | (0x2Au << 8) | 0x7F | 0x8000;
    EXPECT_EQ(vfpu_vd(word), 0x7Fu);
    EXPECT_EQ(vfpu_vs(word), 0x2Au);
    EXPECT_EQ(vfpu_vt(word), 0x55u);
    EXPECT_EQ(vfpu_size_code(0x60000000), 0u);
    EXPECT_EQ(vfpu_size_code(0x60000080), 1u);
    EXPECT_EQ(vfpu_size_code(0x60008000), 2u);
    EXPECT_EQ(vfpu_size_code(0x60008080), 3u);
    EXPECT_EQ(vfpu_kind(3, false), 'q');
    EXPECT_EQ(vfpu_kind(1, true), 'm');
    // Size code 0 stays a single even when a matrix is asked for.
    EXPECT_EQ(vfpu_kind(0, true), 's');
}

struct NameCase {
    u32 v;
    char kind;
    const char* name;
};

// The digits are matrix, column, row in both forms: 0x7F as a pair is row 3 of matrix 7 starting
// at column 2, hence R723.
const NameCase kNameCases[] = {
    {0x65, 's', "S113"}, {0x20, 's', "S001"}, {0x41, 'p', "C012"}, {0x7F, 'p', "R723"},
    {0x5F, 't', "C731"}, {0x62, 't', "R012"}, {0x45, 'q', "C110"}, {0x66, 'q', "R102"},
    {0x21, 'q', "R001"}, {0x44, 'm', "M102"}, {0x64, 'm', "E120"}, {0x45, 'n', "M111"},
    {0x24, 'o', "E100"}, {0x47, 'o', "M130"},
};

TEST(VfpuRegName, NamesEveryKind) {
    for (const NameCase& c : kNameCases) {
        char out[16];
        // With no zero bytes in the buffer beforehand, the string comparison depends on the
        // terminator being written.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(vfpu_reg_name(c.v, c.kind, out, sizeof out), 4) << c.name;
        EXPECT_STREQ(out, c.name) << "v " << c.v << " kind " << c.kind;
    }
}

TEST(VfpuRegName, UnknownKindOrShortBufferWritesNothing) {
    char out[8] = "keep";
    EXPECT_EQ(vfpu_reg_name(0x10, 'x', out, sizeof out), 0);
    EXPECT_STREQ(out, "keep");
    // Four characters fit here but their terminator doesn't, so nothing is written; 5 bytes is the
    // smallest size that works.
    EXPECT_EQ(vfpu_reg_name(0x10, 'q', out, 4), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(vfpu_reg_name(0x10, 'q', out, 5), 4);
    EXPECT_STREQ(out, "C400");
}

TEST(VfpuElementLabel, UsesStorageRowThenColumn) {
    char out[64];
    // Instruction name S001 (column 0, row 1) is vpr[4]; the list shows it as S010.
    EXPECT_EQ(vfpu_element_label(vfpu_locate(0x20, 0).index, 1.5f, out, sizeof out), 12);
    EXPECT_STREQ(out, "S010 1.50000");
    // 29 is 1 * 16 + 3 * 4 + 1: matrix 1, row 3, column 1. An instruction names the same element
    // S113.
    vfpu_element_label(29, -0.25f, out, sizeof out);
    EXPECT_STREQ(out, "S131 -0.25000");
    vfpu_element_label(127, 3.0f, out, sizeof out);
    EXPECT_STREQ(out, "S733 3.00000");
}

TEST(VfpuElementLabel, StaysInsideItsBuffer) {
    char out[64];
    // 128 is the first index past the register file. Unlike vfpu_reg_name, a refusal here empties
    // the buffer.
    EXPECT_EQ(vfpu_element_label(128, 1.0f, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    char small[6];
    // The result counts the characters stored, not the 12 the full label needs.
    EXPECT_EQ(vfpu_element_label(4, 1.0f, small, sizeof small), 5);
    EXPECT_STREQ(small, "S010 ");
    // The widest float still fits the caller's size and comes back whole.
    char wide[80];
    const int n = vfpu_element_label(0, -3.4028235e38f, wide, sizeof wide);
    EXPECT_EQ(n, static_cast<int>(std::strlen(wide)));
    EXPECT_EQ(std::string(wide).substr(0, 6), "S000 -");
}

}  // namespace
