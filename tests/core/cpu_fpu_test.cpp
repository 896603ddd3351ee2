// The single-precision FPU: arithmetic, conversions, compares and bc1 branches.

#include <cmath>
#include <cstring>
#include <limits>

#include "cpu_test_util.h"

using namespace enc;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct FpuCase {
    const char* name;
    u32 funct;
    float fs, ft;
    u32 fd_before;
    u32 fd_after;
    i32 cycles;
};
// Test listings show a case by its name.
void PrintTo(const FpuCase& c, std::ostream* os) {
    *os << c.name;
}

class FpuTable : public CpuFixture, public ::testing::WithParamInterface<FpuCase> {};

TEST_P(FpuTable, Computes) {
    const FpuCase& c = GetParam();
    cpu.fpr[1] = fbits(c.fs);
    cpu.fpr[2] = fbits(c.ft);
    cpu.fpr[3] = c.fd_before;
    place({FR(c.funct, 2, 1, 3)});
    EXPECT_EQ(cpu_step(), c.cycles) << c.name;
    EXPECT_EQ(cpu.fpr[3], c.fd_after) << c.name << std::hex << " got " << cpu.fpr[3];
}

const u32 kOld = 0xCAFEF00D;
const FpuCase kFpuCases[] = {
    {"add", 0, 1.5f, 2.25f, kOld, fbits(3.75f), 16},
    {"sub", 1, 1.5f, 2.25f, kOld, fbits(-0.75f), 16},
    {"mul", 2, 1.5f, -2.0f, kOld, fbits(-3.0f), 16},
    {"div", 3, 1.0f, 4.0f, kOld, fbits(0.25f), 16},
    {"div by plus zero leaves fd", 3, 1.0f, 0.0f, kOld, kOld, 16},
    {"div by minus zero leaves fd", 3, 1.0f, -0.0f, kOld, kOld, 16},
    {"sqrt", 4, 9.0f, 0, kOld, fbits(3.0f), 16},
    {"abs touches bits only", 5, -kNaN, 0, kOld, fbits(-kNaN) & 0x7FFFFFFF, 4},
    {"mov copies bits", 6, -0.0f, 0, kOld, 0x80000000, 16},
    {"neg flips the sign", 7, 0.0f, 0, kOld, 0x80000000, 4},
    {"trunc toward zero", 13, -2.75f, 0, kOld, static_cast<u32>(-2), 16},
    {"trunc 3.0e9 overflows", 13, 3.0e9f, 0, kOld, 0x80000000, 16},
    {"trunc -3.0e9 overflows", 13, -3.0e9f, 0, kOld, 0x80000000, 16},
    {"trunc NaN", 13, kNaN, 0, kOld, 0x80000000, 16},
    {"trunc inf", 13, kInf, 0, kOld, 0x80000000, 16},
    {"trunc 2^31 overflows", 13, 2147483648.0f, 0, kOld, 0x80000000, 16},
    {"trunc largest float below 2^31", 13, 2147483520.0f, 0, kOld, 0x7FFFFF80, 16},
    {"sqrt of -0 is -0", 4, -0.0f, 0, kOld, 0x80000000, 16},
    {"round to nearest even", 12, 2.5f, 0, kOld, 2, 16},
    {"ceil", 14, 2.25f, 0, kOld, 3, 16},
    {"floor", 15, -2.25f, 0, kOld, static_cast<u32>(-3), 16},
    {"cvt.w.s rounds to nearest", 36, 3.5f, 0, kOld, 4, 16},
};

INSTANTIATE_TEST_SUITE_P(Cpu, FpuTable, ::testing::ValuesIn(kFpuCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

class FpuTest : public CpuFixture {};

TEST_F(FpuTest, CvtSWConvertsTheIntegerBits) {
    struct Row {
        u32 in;
        float out;
    };
    const Row rows[] = {
        {static_cast<u32>(-7), -7.0f}, {16777217, 16777216.0f},  // the nearest float, ties to even
        {16777219, 16777220.0f},       {0x7FFFFFFF, 2147483648.0f}, {0x80000000, -2147483648.0f},
    };
    for (const Row& row : rows) {
        cpu.pc = kBase;
        cpu.fpr[1] = row.in;
        place({FR(32, 0, 1, 3, 20)});
        EXPECT_EQ(cpu_step(), 16);
        EXPECT_EQ(cpu.fpr[3], fbits(row.out)) << row.in;
    }
}

TEST_F(FpuTest, SqrtOfANegativeNumberIsNaN) {
    cpu.fpr[1] = fbits(-4.0f);
    place({FR(4, 0, 1, 3)});
    EXPECT_EQ(cpu_step(), 16);
    float r;
    std::memcpy(&r, &cpu.fpr[3], 4);
    EXPECT_TRUE(std::isnan(r));
}

// The 16 conditions of c.cond.s (funct 48-63) against the four possible relations.
TEST_F(FpuTest, EveryConditionCodeOfCCondS) {
    struct Row {
        const char* name;
        u32 less, equal, greater, unordered;
    };
    const Row rows[16] = {
        {"c.f", 0, 0, 0, 0},   {"c.un", 0, 0, 0, 1},   {"c.eq", 0, 1, 0, 0},  {"c.ueq", 0, 1, 0, 1},
        {"c.olt", 1, 0, 0, 0}, {"c.ult", 1, 0, 0, 1},  {"c.ole", 1, 1, 0, 0}, {"c.ule", 1, 1, 0, 1},
        {"c.sf", 0, 0, 0, 0},  {"c.ngle", 0, 0, 0, 1}, {"c.seq", 0, 1, 0, 0}, {"c.ngl", 0, 1, 0, 1},
        {"c.lt", 1, 0, 0, 0},  {"c.nge", 1, 0, 0, 1},  {"c.le", 1, 1, 0, 0},  {"c.ngt", 1, 1, 0, 1},
    };
    const float pairs[4][2] = {{1.0f, 2.0f}, {2.0f, 2.0f}, {3.0f, 2.0f}, {kNaN, 2.0f}};
    for (u32 cond = 0; cond < 16; ++cond) {
        const Row& row = rows[cond];
        const u32 want[4] = {row.less, row.equal, row.greater, row.unordered};
        for (int p = 0; p < 4; ++p) {
            cpu.pc = kBase;
            cpu.fpu_cond = 1 - want[p];
            cpu.fpr[1] = fbits(pairs[p][0]);
            cpu.fpr[2] = fbits(pairs[p][1]);
            place({FR(48 + cond, 2, 1, 0)});
            EXPECT_EQ(cpu_step(), 16);
            EXPECT_EQ(cpu.fpu_cond, want[p]) << row.name << " relation " << p;
        }
    }
}

TEST_F(FpuTest, ComparesWithNaNAreFalseForOrderedConditions) {
    struct Row {
        u32 funct;
        float a, b;
        u32 cond;
    };
    const Row rows[] = {
        {50, 1.0f, 1.0f, 1},  {50, kNaN, kNaN, 0}, {50, 1.0f, kNaN, 0},
        {60, 1.0f, 2.0f, 1},  {60, 2.0f, 1.0f, 0}, {60, kNaN, 2.0f, 0},
        {62, 2.0f, 2.0f, 1},  {62, kNaN, 2.0f, 0}, {49, kNaN, 1.0f, 1},  // c.un
        {55, kNaN, 1.0f, 1},                                             // c.ule
        {48, 1.0f, 1.0f, 0},                                             // c.f
        {58, -0.0f, 0.0f, 1},
    };
    for (const Row& row : rows) {
        cpu.pc = kBase;
        cpu.fpu_cond = 1 - row.cond;
        cpu.fpr[1] = fbits(row.a);
        cpu.fpr[2] = fbits(row.b);
        place({FR(row.funct, 2, 1, 0)});
        EXPECT_EQ(cpu_step(), 16);
        EXPECT_EQ(cpu.fpu_cond, row.cond) << row.funct << " " << row.a << " " << row.b;
    }
}

TEST_F(FpuTest, MovesAndFpuLoadsStores) {
    cpu.gpr[1] = 0x3F800000;
    cpu.gpr[4] = 0x08000400;
    place({(0x11u << 26) | (4u << 21) | (1u << 16) | (5u << 11),  // mtc1 r1, f5
           (0x11u << 26) | (0u << 21) | (2u << 16) | (5u << 11),  // mfc1 r2, f5
           I(0x39, 4, 5, 8), I(0x31, 4, 6, 8)});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cpu_step(), 16);
    EXPECT_EQ(cpu.gpr[2], 0x3F800000u);
    EXPECT_EQ(mem_read32(0x08000408), 0x3F800000u);
    EXPECT_EQ(cpu.fpr[6], 0x3F800000u);
}

TEST_F(FpuTest, Bc1BranchesAndLikelyForms) {
    struct Row {
        u32 kind, cond;
        u32 second_pc;
    };
    const Row rows[] = {
        {0, 0, kBase + 4}, {0, 1, kBase + 4},
        {1, 1, kBase + 4}, {2, 1, kBase + 8},  // bc1fl not taken skips the slot
        {3, 0, kBase + 8}, {3, 1, kBase + 4},
    };
    for (const Row& row : rows) {
        cpu.pc = kBase;
        cpu.delay = 0;
        cpu.fpu_cond = row.cond;
        place({BC1(row.kind, 3), NOP});
        cpu_step();
        EXPECT_EQ(cpu.pc, row.second_pc) << row.kind << " " << row.cond;
        const bool taken = (row.kind & 1) == row.cond;
        cpu_step();
        if (taken) {
            EXPECT_EQ(cpu.pc, kBase + 16) << row.kind;
        }
    }
}

TEST_F(FpuTest, CostsOfTheOtherFormats) {
    place({FR(0, 2, 1, 3, 24), FR(0, 2, 1, 3, 31), (0x11u << 26) | (2u << 21), FR(9, 2, 1, 3, 16)});
    EXPECT_EQ(cpu_step(), 0);   // fmt 24
    EXPECT_EQ(cpu_step(), 0);   // fmt 31
    EXPECT_EQ(cpu_step(), 16);  // cfc1
    EXPECT_EQ(cpu_step(), 16);  // unlisted funct
}

}  // namespace
