// The single-precision FPU: arithmetic, conversions, compares and bc1 branches.

#include <cmath>
#include <cstring>
#include <limits>

#include "cpu_test_util.h"

using namespace enc;

namespace {

// Runs hand-encoded COP1 instructions on the global cpu context and checks raw register bits, the
// condition flag, the control word, pc and the cycle cost. The table part loads FPRs 1 and 2,
// steps one word and compares FPR 3; the FpuTest part feeds a sequence to run() or steps by hand
// to look at the state in between. Results are compared as bit patterns, because a float compare
// takes -0 for 0 and never matches a NaN. Rows of one test share the cpu, so each loop must reload
// what the row before it changed.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The operands are floats, but fd is given as bits, so that one column can hold an integer result,
// a signed zero or an exact NaN pattern. Functions with one operand leave ft at 0.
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
    // The operands go in as ft 2, fs 1, fd 3, so "sub" computes FPR 1 minus FPR 2: 1.5 - 2.25 =
    // -0.75.
    place({FR(c.funct, 2, 1, 3)});
    EXPECT_EQ(cpu_step(), c.cycles) << c.name;
    EXPECT_EQ(cpu.fpr[3], c.fd_after) << c.name << std::hex << " got " << cpu.fpr[3];
}

// A destination value that no row expects as its result, so an instruction that fails to write fd
// cannot pass by accident.
const u32 kOld = 0xCAFEF00D;
const FpuCase kFpuCases[] = {
    {"add", 0, 1.5f, 2.25f, kOld, fbits(3.75f), 16},
    {"sub", 1, 1.5f, 2.25f, kOld, fbits(-0.75f), 16},
    {"mul", 2, 1.5f, -2.0f, kOld, fbits(-3.0f), 16},
    {"div", 3, 1.0f, 4.0f, kOld, fbits(0.25f), 16},
    {"div by plus zero is infinity", 3, 1.0f, 0.0f, kOld, fbits(kInf), 16},
    {"div by minus zero is minus infinity", 3, 1.0f, -0.0f, kOld, fbits(-kInf), 16},
    {"negative div by plus zero is minus infinity", 3, -2.0f, 0.0f, kOld, fbits(-kInf), 16},
    {"sqrt", 4, 9.0f, 0, kOld, fbits(3.0f), 16},
    {"abs touches bits only", 5, -kNaN, 0, kOld, fbits(-kNaN) & 0x7FFFFFFF, 4},
    {"mov copies bits", 6, -0.0f, 0, kOld, 0x80000000, 16},
    {"neg flips the sign", 7, 0.0f, 0, kOld, 0x80000000, 4},
    {"trunc toward zero", 13, -2.75f, 0, kOld, static_cast<u32>(-2), 16},
    // Conversions saturate: NaN and the top side give 0x7FFFFFFF, the bottom 0x80000000.
    {"trunc 3.0e9 saturates", 13, 3.0e9f, 0, kOld, 0x7FFFFFFF, 16},
    {"trunc -3.0e9 saturates", 13, -3.0e9f, 0, kOld, 0x80000000, 16},
    {"trunc NaN", 13, kNaN, 0, kOld, 0x7FFFFFFF, 16},
    {"trunc negative NaN", 13, -kNaN, 0, kOld, 0x7FFFFFFF, 16},
    {"trunc inf", 13, kInf, 0, kOld, 0x7FFFFFFF, 16},
    {"trunc minus inf", 13, -kInf, 0, kOld, 0x80000000, 16},
    {"trunc 2^31 saturates", 13, 2147483648.0f, 0, kOld, 0x7FFFFFFF, 16},
    {"trunc -2^31 is in range", 13, -2147483648.0f, 0, kOld, 0x80000000, 16},
    {"trunc largest float below 2^31", 13, 2147483520.0f, 0, kOld, 0x7FFFFF80, 16},
    {"round NaN", 12, kNaN, 0, kOld, 0x7FFFFFFF, 16},
    {"round -3.0e9", 12, -3.0e9f, 0, kOld, 0x80000000, 16},
    {"ceil inf", 14, kInf, 0, kOld, 0x7FFFFFFF, 16},
    {"ceil -3.0e9", 14, -3.0e9f, 0, kOld, 0x80000000, 16},
    {"floor 3.0e9", 15, 3.0e9f, 0, kOld, 0x7FFFFFFF, 16},
    {"floor minus inf", 15, -kInf, 0, kOld, 0x80000000, 16},
    {"cvt.w.s 2^31", 36, 2147483648.0f, 0, kOld, 0x7FFFFFFF, 16},
    {"cvt.w.s NaN", 36, kNaN, 0, kOld, 0x7FFFFFFF, 16},
    {"cvt.w.s -3.0e9", 36, -3.0e9f, 0, kOld, 0x80000000, 16},
    {"sqrt of -0 is -0", 4, -0.0f, 0, kOld, 0x80000000, 16},
    {"round to nearest even", 12, 2.5f, 0, kOld, 2, 16},
    {"ceil", 14, 2.25f, 0, kOld, 3, 16},
    {"floor", 15, -2.25f, 0, kOld, static_cast<u32>(-3), 16},
    {"cvt.w.s rounds to nearest after power-on", 36, 3.5f, 0, kOld, 4, 16},
};

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants each name
// once, so two rows must differ in more than their punctuation. "trunc 3.0e9 saturates" becomes
// trunc_3_0e9_saturates.
INSTANTIATE_TEST_SUITE_P(Cpu, FpuTable, ::testing::ValuesIn(kFpuCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

class FpuTest : public CpuFixture {
protected:
    // Places the words at kBase and runs them, one step each; returns the cycles.
    i32 run(std::initializer_list<u32> words) {
        // Starting again at kBase with no pending delay slot lets one test call run() several
        // times, even after a sequence with a branch. Registers and the control word carry over
        // between calls.
        cpu.pc = kBase;
        cpu.delay = 0;
        place(words);
        i32 cycles = 0;
        // The number of steps equals the number of words, so a branch may stand only where its
        // delay slot is the last word; after a taken one, pc then holds the target.
        for (size_t i = 0; i < words.size(); ++i) cycles += cpu_step();
        return cycles;
    }
};

TEST_F(FpuTest, CvtSWConvertsTheIntegerBits) {
    struct Row {
        u32 in;
        float out;
    };
    // Floats at and above 2^24 are 2 apart, so 16777217 lies halfway between 16777216 and 16777218
    // and goes to the one with the even mantissa, and 16777219 goes up to 16777220 by the same
    // rule. 0x80000000 must be read as signed, giving -2^31.
    const Row rows[] = {
        {static_cast<u32>(-7), -7.0f}, {16777217, 16777216.0f},  // the nearest float, ties to even
        {16777219, 16777220.0f},       {0x7FFFFFFF, 2147483648.0f}, {0x80000000, -2147483648.0f},
    };
    for (const Row& row : rows) {
        // Each step moves pc on, so it has to go back to where place() puts the next word.
        cpu.pc = kBase;
        cpu.fpr[1] = row.in;
        place({FR(32, 0, 1, 3, 20)});
        EXPECT_EQ(cpu_step(), 16);
        EXPECT_EQ(cpu.fpr[3], fbits(row.out)) << row.in;
    }
}

// Copies FPU control register fs into general register rt. Both are register numbers, so CFC1(4,
// 31) puts the control/status word in gpr[4].
u32 CFC1(u32 rt, u32 fs) {
    return (0x11u << 26) | (2u << 21) | (rt << 16) | (fs << 11);
}
// The other direction, with format 6 instead of 2: rt is the source and control register fs the
// destination.
u32 CTC1(u32 rt, u32 fs) {
    return (0x11u << 26) | (6u << 21) | (rt << 16) | (fs << 11);
}

// Invalid operations give a NaN and set the invalid cause and flag bits, which stay
// until the guest writes the control/status word; other results leave them clear.
TEST_F(FpuTest, InvalidOperationsSetTheInvalidBits) {
    struct Row {
        const char* name;
        u32 funct;
        float a, b;
        bool invalid;
    };
    // Invalid means that the operands have no meaningful result. 1/0 is an exact infinity and
    // sqrt(-0) is -0, so neither counts, and a quiet NaN operand is passed on without a new
    // invalid operation.
    const Row rows[] = {
        {"sqrt of a negative number", 4, -4.0f, 0, true},
        {"0/0", 3, 0.0f, -0.0f, true},
        {"inf - inf", 1, kInf, kInf, true},
        {"inf + -inf", 0, kInf, -kInf, true},
        {"0 x inf", 2, 0.0f, kInf, true},
        {"inf / inf", 3, kInf, -kInf, true},
        {"1/0", 3, 1.0f, 0.0f, false},
        {"sqrt of -0", 4, -0.0f, 0, false},
        {"a NaN operand", 0, kNaN, 1.0f, false},
        {"sqrt of a NaN", 4, kNaN, 0, false},
    };
    for (const Row& row : rows) {
        // The invalid bits are sticky, so without a fresh state the rows that expect them clear
        // would see those left by the rows above.
        SetUp();
        cpu.fpr[1] = fbits(row.a);
        cpu.fpr[2] = fbits(row.b);
        // Two steps of 16 cycles: the operation, then the read of the control word into gpr[4].
        EXPECT_EQ(run({FR(row.funct, 2, 1, 3), CFC1(4, 31)}), 32) << row.name;
        float r;
        std::memcpy(&r, &cpu.fpr[3], 4);
        // Only NaN-ness is checked, not the sign or payload bits.
        if (row.invalid) {
            EXPECT_TRUE(std::isnan(r)) << row.name;
        }
        EXPECT_EQ(cpu.gpr[4], CPU_FCR31_POWER_ON | (row.invalid ? CPU_FCR31_INVALID : 0))
            << row.name;
    }
    // Sticky until written.
    cpu.fpr[1] = fbits(-1.0f);
    cpu.fpr[2] = fbits(2.0f);
    // sqrt(-1) sets the bits, the valid sum 2 + 2 must not clear them, and gpr[4] records that.
    // Then writing $0 to the control word clears it entirely, power-on bits included, so gpr[5]
    // reads 0.
    run({FR(4, 0, 1, 3), FR(0, 2, 2, 3), CFC1(4, 31), CTC1(0, 31), CFC1(5, 31)});
    EXPECT_EQ(cpu.gpr[4], CPU_FCR31_POWER_ON | CPU_FCR31_INVALID);
    EXPECT_EQ(cpu.gpr[5], 0u);
}

// $0 is the implementation word; $31 the control/status word, whose bit 23 is the
// condition the compares set and bc1f/bc1t test; the others read 0 and ignore writes.
TEST_F(FpuTest, ControlRegisters) {
    run({CFC1(1, 0), CFC1(2, 31)});
    EXPECT_EQ(cpu.gpr[1], 0x00003351u);
    EXPECT_EQ(cpu.gpr[2], 0x00000E00u);  // power-on value

    // All ones shows which bits are kept: 0 to 16, 23 and 24. Bit 23 also has to arrive in
    // fpu_cond, where the branches look.
    cpu.gpr[3] = 0xFFFFFFFF;
    run({CTC1(3, 31), CFC1(4, 31)});
    EXPECT_EQ(cpu.gpr[4], 0x0181FFFFu);  // only the defined bits keep what was written
    EXPECT_EQ(cpu.fpu_cond, 1u);

    cpu.gpr[3] = 0x01000003;  // flush-to-zero and rounding mode 3, condition clear
    run({CTC1(3, 31), CFC1(4, 31), BC1(1, 3), NOP});
    EXPECT_EQ(cpu.gpr[4], 0x01000003u);
    // Four words without a jump end at kBase + 16. Had the write left the earlier condition set,
    // the branch at kBase + 8 would have gone to kBase + 12 + 3 * 4 = kBase + 24.
    EXPECT_EQ(cpu.pc, kBase + 16);  // bc1t not taken

    cpu.gpr[3] = 0x00800000;  // the condition alone: bc1t is taken
    run({CTC1(3, 31), BC1(1, 3), NOP});
    // The branch is the second word, so its target is kBase + 8 + 3 * 4 = kBase + 0x14; falling
    // through would end at kBase + 12.
    EXPECT_EQ(cpu.pc, kBase + 0x14);

    cpu.fpr[1] = fbits(2.0f);
    // 2.0 equals itself, so c.eq sets bit 23, and c.lt of the same pair clears it again. This
    // leaves the control word at 0, which the loop below relies on.
    run({FR(50, 1, 1, 0), CFC1(4, 31), FR(60, 1, 1, 0), CFC1(5, 31)});  // c.eq, c.lt
    EXPECT_EQ(cpu.gpr[4], 0x00800000u);
    EXPECT_EQ(cpu.gpr[5], 0u);

    // On MIPS32, 25, 26 and 28 are partial views of $31. Here they must not reach it, so $31 is
    // read back after each write and must still be 0. The 0xDEAD in gpr[6] proves that reading
    // such a register really delivers a 0.
    for (u32 fs : {1u, 25u, 26u, 28u, 30u}) {
        cpu.gpr[3] = 0xFFFFFFFF;
        cpu.gpr[6] = 0xDEAD;
        run({CTC1(3, fs), CFC1(6, fs), CFC1(7, 31)});
        EXPECT_EQ(cpu.gpr[6], 0u) << fs;
        EXPECT_EQ(cpu.gpr[7], 0u) << fs;
    }
}

// cvt.w.s rounds by bits 0-1 of the control/status word; round, trunc, ceil and floor
// keep their own direction whatever the mode.
TEST_F(FpuTest, CvtWSRoundsByTheCurrentMode) {
    struct Row {
        float in;
        // Indexed by the mode number, so the column order is the encoding of bits 0-1.
        i32 out[4];  // nearest even, toward zero, up, down
    };
    const Row rows[] = {
        {2.5f, {2, 2, 3, 2}},       {-2.5f, {-2, -2, -2, -3}}, {3.5f, {4, 3, 4, 3}},
        {-1.25f, {-1, -1, -1, -2}}, {7.0f, {7, 7, 7, 7}},
    };
    for (const Row& row : rows) {
        for (u32 mode = 0; mode < 4; ++mode) {
            cpu.gpr[3] = mode;
            cpu.fpr[1] = fbits(row.in);
            run({CTC1(3, 31), FR(36, 0, 1, 2)});
            EXPECT_EQ(cpu.fpr[2], static_cast<u32>(row.out[mode])) << row.in << " mode " << mode;
        }
    }
    // Mode 3 rounds down, which would turn 2.5 into 2. ceil must still give 3, while round reaches
    // 2 through ties to even and trunc by dropping the fraction.
    cpu.gpr[3] = 3;
    cpu.fpr[1] = fbits(2.5f);
    run({CTC1(3, 31), FR(12, 0, 1, 2), FR(13, 0, 1, 4), FR(14, 0, 1, 5)});
    EXPECT_EQ(cpu.fpr[2], 2u);
    EXPECT_EQ(cpu.fpr[4], 2u);
    EXPECT_EQ(cpu.fpr[5], 3u);
}

// The 16 conditions of c.cond.s (funct 48-63) against the four possible relations.
TEST_F(FpuTest, EveryConditionCodeOfCCondS) {
    struct Row {
        const char* name;
        u32 less, equal, greater, unordered;
    };
    // The low three bits of the index build the condition: 1 accepts unordered, 2 equal, 4 less.
    // So c.ule, index 7, holds for all but greater. Indices 8 to 15 repeat the results of 0 to 7.
    const Row rows[16] = {
        {"c.f", 0, 0, 0, 0},   {"c.un", 0, 0, 0, 1},   {"c.eq", 0, 1, 0, 0},  {"c.ueq", 0, 1, 0, 1},
        {"c.olt", 1, 0, 0, 0}, {"c.ult", 1, 0, 0, 1},  {"c.ole", 1, 1, 0, 0}, {"c.ule", 1, 1, 0, 1},
        {"c.sf", 0, 0, 0, 0},  {"c.ngle", 0, 0, 0, 1}, {"c.seq", 0, 1, 0, 0}, {"c.ngl", 0, 1, 0, 1},
        {"c.lt", 1, 0, 0, 0},  {"c.nge", 1, 0, 0, 1},  {"c.le", 1, 1, 0, 0},  {"c.ngt", 1, 1, 0, 1},
    };
    // The order of the pairs must match that of want below: less, equal, greater, unordered.
    const float pairs[4][2] = {{1.0f, 2.0f}, {2.0f, 2.0f}, {3.0f, 2.0f}, {kNaN, 2.0f}};
    for (u32 cond = 0; cond < 16; ++cond) {
        const Row& row = rows[cond];
        const u32 want[4] = {row.less, row.equal, row.greater, row.unordered};
        for (int p = 0; p < 4; ++p) {
            cpu.pc = kBase;
            // Starts from the opposite value, so a compare that leaves the flag alone fails for
            // both outcomes.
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
    // NaN is tried on either side and on both, since it is not even equal to itself. The last row
    // needs a numeric compare: -0 and +0 differ in bits but are equal.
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
    // The value travels gpr[1], FPR 5, gpr[2], then from FPR 5 to memory at 0x08000408 and back
    // into FPR 6. It must stay 0x3F800000 throughout, since none of these moves converts between
    // integer and float.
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
    // Bit 0 of kind is the condition that takes the branch, bit 1 marks the likely form. After one
    // step pc stands on the delay slot at kBase + 4, except that a likely branch not taken has
    // already passed it.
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
        // The slot has now run, so a taken branch arrives at kBase + 4 + 3 * 4 = kBase + 16.
        if (taken) {
            EXPECT_EQ(cpu.pc, kBase + 16) << row.kind;
        }
    }
}

TEST_F(FpuTest, CostsOfTheOtherFormats) {
    // The four words run in sequence from one place() call, each checked for cost alone.
    place({FR(0, 2, 1, 3, 24), FR(0, 2, 1, 3, 31), (0x11u << 26) | (2u << 21), FR(9, 2, 1, 3, 16)});
    EXPECT_EQ(cpu_step(), 0);   // fmt 24
    EXPECT_EQ(cpu_step(), 0);   // fmt 31
    EXPECT_EQ(cpu_step(), 16);  // cfc1
    EXPECT_EQ(cpu_step(), 16);  // unlisted funct
}

}  // namespace
