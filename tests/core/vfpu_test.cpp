// VFPU executors: each test sets cpu.instr, the registers and memory, and calls the
// executor of the word's primary opcode directly; a few run through cpu_step.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/vfpu.h"
#include "core/vfpu_regs.h"
#include "vfpu_test_util.h"

namespace {

using namespace vfpu_test;

// --- moves -----------------------------------------------------------------------

TEST_F(VfpuTest, MovesCopyBitPatterns) {
    // The word must come back bit for bit: a move that passed it through float arithmetic could
    // set the quiet bit and return 0x7FC00001.
    cpu.gpr[5] = 0x7F800001;  // a signalling NaN must survive both ways
    EXPECT_EQ(exec(move(MTV, 5, S(0, 0, 1))), 12);
    EXPECT_EQ(fbits(cpu.vpr[4]), 0x7F800001u) << "S001 is vpr[4]";
    EXPECT_EQ(exec(move(MFV, 6, S(0, 0, 1))), 12);
    EXPECT_EQ(cpu.gpr[6], 0x7F800001u);

    // 0x65 is a register number written out by hand: bits 0-1 give column 1, bits 2-4 matrix 1,
    // and bits 5 and 6 are the low and high bit of row 3, so the element is 1 * 16 + 3 * 4 + 1 =
    // 29.
    cpu.vpr[29] = -2.5f;
    exec(move(MFV, 7, 0x65));
    EXPECT_EQ(cpu.gpr[7], fbits(-2.5f));
}

// The rt field fills bits 16-20. Register 16 sets only its top bit and 31 sets all five, so a
// decoder that took one of these bits for part of the operation would fail here. Bit 7 of the
// immediate selects the control registers: 0x8C is index 12.
TEST_F(VfpuTest, MovesReachEveryGeneralRegister) {
    cpu.vpr[0] = 1.0f;
    exec(move(MFV, 16, S(0, 0, 0)));
    exec(move(MFV, 31, S(0, 0, 0)));
    EXPECT_EQ(cpu.gpr[16], fbits(1.0f));
    EXPECT_EQ(cpu.gpr[31], fbits(1.0f));
    cpu.gpr[29] = fbits(4.0f);
    exec(move(MTV, 29, S(7, 3, 3)));
    EXPECT_EQ(cpu.vpr[127], 4.0f);
    cpu.gpr[24] = 0xABCD;
    exec(move(MTV, 24, 0x8C));
    EXPECT_EQ(cpu.vfpu_ctrl[12], 0xABCDu);
}

TEST_F(VfpuTest, MoveToRegisterZeroIsDiscarded) {
    cpu.vpr[0] = 3.0f;
    cpu.vfpu_ctrl[4] = 0x3F;
    EXPECT_EQ(exec(move(MFV, 0, S(0, 0, 0))), 12);
    EXPECT_EQ(exec(move(MFV, 0, 0x84)), 12);
    EXPECT_EQ(cpu.gpr[0], 0u);
}

TEST_F(VfpuTest, ControlMovesAndVcmpResult) {
    cpu.gpr[3] = 0x12345678;
    EXPECT_EQ(exec(move(MTV, 3, 0x80 | 15)), 12);
    EXPECT_EQ(cpu.vfpu_ctrl[15], 0x12345678u);
    exec(move(MFV, 4, 0x8F));
    EXPECT_EQ(cpu.gpr[4], 0x12345678u);

    cpu.vpr[0] = 2.0f;
    cpu.vpr[16] = 2.0f;
    // The vd field carries the condition, here 1 for equal. The single lane compared is true,
    // which sets bit 0 for the lane and also bits 4 and 5: 0x01 + 0x10 + 0x20 = 0x31.
    exec(V3(VCMP, SZ_S, 1, S(0, 0, 0), S(1, 0, 0)));  // equal
    exec(move(MFV, 2, 0x83));
    EXPECT_EQ(cpu.gpr[2], 0x31u) << "mfvc 0x83 returns the last vcmp result";
}

// --- element-wise binary ---------------------------------------------------------

struct BinaryCase {
    const char* name;
    u32 base;
    std::vector<float> s, t, d;
};
// Test listings show a case by its name.
void PrintTo(const BinaryCase& c, std::ostream* os) {
    *os << c.name;
}

// Each row mixes ordinary lanes with edge cases. With a NaN in vs both vsge and vslt give 0, so
// neither can be computed as the complement of the other. In vsbn, -3 is -1.5 * 2^1; a vt of 2
// replaces the exponent and gives -1.5 * 2^2 = -6.
const BinaryCase kBinaryCases[] = {
    {"vadd", VADD, {1, 2, 3, 4}, {10, 20, 30, 40}, {11, 22, 33, 44}},
    {"vsub", VSUB, {1, 2, 3, 4}, {10, 20, 30, 40}, {-9, -18, -27, -36}},
    {"vmul", VMUL, {1.5f, 2, 3, -4}, {2, 0.5f, -1, 0.25f}, {3, 1, -3, -1}},
    {"vdiv by zero is IEEE", VDIV, {1, -1, 0, 6}, {0, 0, 0, 3}, {kInf, -kInf, kNaN, 2}},
    {"vmin takes the number beside NaN", VMIN, {1, 5, kNaN, 2}, {3, 4, 7, -2}, {1, 4, 7, -2}},
    {"vmax takes the number beside NaN", VMAX, {1, 5, 2, kNaN}, {3, 4, kNaN, 7}, {3, 5, 2, 7}},
    {"vscmp", VSCMP, {1, 5, 2, kNaN}, {3, 4, 2, 7}, {-1, 1, 0, 0}},
    {"vsge", VSGE, {1, 5, 2, kNaN}, {3, 4, 2, 7}, {0, 1, 1, 0}},
    {"vslt", VSLT, {1, 5, 2, kNaN}, {3, 4, 2, 7}, {1, 0, 0, 0}},
    // The exponent becomes vt + 127 (vt read as an integer word); 0, inf, NaN pass.
    {"vsbn",
     VSBN,
     {-3, 0, kInf, 1.5f},
     {bfloat(2), bfloat(5), bfloat(1), bfloat(-1)},
     {-6, 0, kInf, 0.75f}},
};

class BinaryTable : public VfpuTest, public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(BinaryTable, QuadLanes) {
    const BinaryCase& c = GetParam();
    set_row(0, 0, c.s);
    set_row(1, 0, c.t);
    EXPECT_EQ(exec(V3(c.base, SZ_Q, R(2, 0), R(0, 0), R(1, 0))), 12);
    expect_lanes(32, 1, c.d, c.name);
}

INSTANTIATE_TEST_SUITE_P(Vfpu, BinaryTable, ::testing::ValuesIn(kBinaryCases));

// All three operands name elements 56 to 59 (3 * 16 + 2 * 4 onwards), so the result lands on both
// of its sources.
TEST_F(VfpuTest, VaddOfOneQuadWithItselfDoublesIt) {
    set_row(3, 2, {1, -2, 0.5f, 100});
    exec(V3(VADD, SZ_Q, R(3, 2), R(3, 2), R(3, 2)));
    expect_lanes(3 * 16 + 8, 1, {2, -4, 1, 200}, "vadd.q x, x, x");
}

TEST_F(VfpuTest, SizeLimitsTheLanesWritten) {
    fill_matrix(2, 9.0f);
    set_row(0, 0, {1, 2, 3, 4});
    set_row(1, 0, {1, 1, 1, 1});
    exec(V3(VADD, SZ_P, R(2, 0), R(0, 0), R(1, 0)));
    expect_lanes(32, 1, {2, 3, 9, 9}, "vadd.p");
    // C(2, 3) starts at element 2 * 16 + 3 = 35 and steps by 4, so the triple writes 35, 39 and
    // 43. Element 47 keeps its 9.0, where a quad would have stored 5.
    exec(V3(VADD, SZ_T, C(2, 3), R(0, 0), R(1, 0)));
    expect_lanes(35, 4, {2, 3, 4, 9}, "vadd.t into a column");
}

// The destination starts one lane after the source in the same row, or crosses it as
// a column: every lane is computed from the sources as they were before the write.
TEST_F(VfpuTest, OverlappingDestinationReadsTheOldSources) {
    set_row(0, 0, {1, 2, 3, 4});
    set_row(1, 0, {10, 10, 10});
    const u32 row0_from_lane1 = R(0, 0) | 0x40;  // triple: bit 6 starts at column 1
    // The destination is elements 1 to 3, the source 0 to 2. Lane 0 stores 1 + 10 = 11 in element
    // 1, which is also source lane 1; reading that lane after the write would give 21 instead of
    // 12.
    exec(V3(VADD, SZ_T, row0_from_lane1, R(0, 0), R(1, 0)));
    expect_lanes(0, 1, {1, 11, 12, 13}, "shifted row");

    for (u32 k = 0; k < 16; ++k) cpu.vpr[k] = static_cast<float>(k);
    exec(V2(VMOV, SZ_Q, C(0, 0), R(0, 0)));  // transposes the first row into column 0
    expect_lanes(0, 4, {0, 1, 2, 3}, "column from the row it crosses");
    expect_lanes(0, 1, {0, 1, 2, 3}, "the row keeps its old lanes 1-3");
}

TEST_F(VfpuTest, RowDestinationFromColumnSource) {
    for (u32 k = 0; k < 16; ++k) cpu.vpr[k] = static_cast<float>(k);
    exec(V2(VMOV, SZ_Q, R(1, 0), C(0, 1)));
    expect_lanes(16, 1, {1, 5, 9, 13}, "row 0 of M1 from column 1 of M0");
}

// --- element-wise unary ------------------------------------------------------------

struct UnaryCase {
    const char* name;
    u32 group;  // bits 20-25
    u32 sub;    // bits 16-19
    u32 in;     // input bits
    float out;  // NaN: any NaN
};
// Test listings show a case by its name.
void PrintTo(const UnaryCase& c, std::ostream* os) {
    *os << c.name;
}

const UnaryCase kUnaryCases[] = {
    {"vmov keeps a signalling NaN", 0, 0, 0x7F800001, bfloat(0x7F800001)},
    {"vabs clears only the sign", 0, 1, 0xFF800001, bfloat(0x7F800001)},
    {"vabs -2", 0, 1, B(-2.0f), 2.0f},
    {"vneg 0 gives -0", 0, 2, 0, -0.0f},
    {"vsat0 above 1", 0, 4, B(2.0f), 1.0f},
    {"vsat0 -0.0 gives +0.0", 0, 4, 0x80000000, 0.0f},
    {"vsat0 negative", 0, 4, B(-3.0f), 0.0f},
    {"vsat0 inside", 0, 4, B(0.5f), 0.5f},
    {"vsat0 NaN gives 0", 0, 4, 0x7FC00000, 0.0f},
    {"vsat1 NaN gives -1", 0, 5, 0xFFC00000, -1.0f},
    {"vsat1 above 1", 0, 5, B(2.0f), 1.0f},
    {"vsat1 below -1", 0, 5, B(-2.0f), -1.0f},
    {"vsat1 inside", 0, 5, B(-0.5f), -0.5f},
    {"vrcp -0.0 gives -inf", 1, 0, 0x80000000, -kInf},
    {"vrcp +0.0 gives +inf", 1, 0, 0, kInf},
    {"vrcp 4", 1, 0, B(4.0f), 0.25f},
    {"vrsq 4", 1, 1, B(4.0f), 0.5f},
    {"vrsq +0.0", 1, 1, 0, kInf},
    {"vrsq negative", 1, 1, B(-1.0f), kNaN},
    {"vsin 1 is a right angle", 1, 2, B(1.0f), 1.0f},
    {"vsin 0.5", 1, 2, B(0.5f), bfloat(0x3F3504F3)},
    {"vcos 0", 1, 3, 0, 1.0f},
    {"vcos 2", 1, 3, B(2.0f), -1.0f},
    {"vexp2 3", 1, 4, B(3.0f), 8.0f},
    {"vexp2 overflows to inf", 1, 4, B(200.0f), kInf},
    {"vexp2 128 is inf", 1, 4, B(128.0f), kInf},
    {"vexp2 -127 is 0", 1, 4, B(-127.0f), 0.0f},
    {"vexp2 -126.5 would be denormal: 0", 1, 4, B(-126.5f), 0.0f},
    {"vlog2 8", 1, 5, B(8.0f), 3.0f},
    {"vlog2 0", 1, 5, 0, -kInf},
    {"vsqrt 2", 1, 6, B(2.0f), bfloat(0x3FB504F3)},
    {"vsqrt negative", 1, 6, B(-1.0f), kNaN},
    {"vasin 1", 1, 7, B(1.0f), 1.0f},
    {"vasin 0.5 is a third of a quarter", 1, 7, B(0.5f), bfloat(0x3EAAAAAB)},
    {"vnrcp 2", 1, 8, B(2.0f), -0.5f},
    {"vnrcp +0.0", 1, 8, 0, -kInf},
    {"vnsin 1", 1, 10, B(1.0f), -1.0f},
    {"vrexp2 3", 1, 12, B(3.0f), 0.125f},
    {"vrexp2 127 is 0", 1, 12, B(127.0f), 0.0f},
    {"vrexp2 -128 is inf", 1, 12, B(-128.0f), kInf},
    {"vsgn of +0.0", 4, 10, 0, 0.0f},
    {"vsgn of -0.0", 4, 10, 0x80000000, 0.0f},
    {"vsgn of NaN", 4, 10, 0xFFC00000, 0.0f},
    {"vsgn of -5", 4, 10, B(-5.0f), -1.0f},
    {"vsgn of a denormal", 4, 10, 1, 1.0f},
    {"vocp", 4, 4, B(0.25f), 0.75f},
    // vlgb is logb; vsbz sets the exponent to 0 (and the sign to +), zero passes.
    {"vlgb 10", 3, 7, B(10.0f), 3.0f},
    {"vlgb 0", 3, 7, 0, -kInf},
    {"vsbz -12", 3, 6, B(-12.0f), 1.5f},
    {"vsbz -0.0", 3, 6, 0x80000000, -0.0f},
};

class UnaryTable : public VfpuTest, public ::testing::WithParamInterface<UnaryCase> {};

TEST_P(UnaryTable, Single) {
    const UnaryCase& c = GetParam();
    // The input is copied as bits, not assigned as a float, so that a signalling NaN reaches the
    // register unchanged. Element 5 is S(0, 1, 1), row 1 and column 1.
    std::memcpy(&cpu.vpr[5], &c.in, 4);
    EXPECT_EQ(exec(V2(unary_base(c.group, c.sub), SZ_S, S(2, 0, 0), S(0, 1, 1))), 12) << c.name;
    expect_lanes(32, 1, {c.out}, c.name);
}

INSTANTIATE_TEST_SUITE_P(Vfpu, UnaryTable, ::testing::ValuesIn(kUnaryCases));

TEST_F(VfpuTest, UnaryWalksEveryLane) {
    set_row(0, 1, {1, -2, 3, -4});
    // The source is elements 4 to 7, the destination 18, 22 and 26. Element 30 must still be 0
    // from the reset; a fourth lane would put 4 there.
    exec(V2(VNEG, SZ_T, C(1, 2), R(0, 1)));
    expect_lanes(16 + 2, 4, {-1, 2, -3, 0}, "vneg.t into a column");
}

// --- constant writers --------------------------------------------------------------

struct ConstCase {
    const char* name;
    u32 word;
    std::vector<float> lanes;  // then 7.0 in the rest of the row
};
// Test listings show a case by its name.
void PrintTo(const ConstCase& c, std::ostream* os) {
    *os << c.name;
}

// Each word targets row 0 of M1, which starts at element 16, and has no source register. For vcst
// the index sits in bits 16-20, where the other words keep their sub-operation, and one constant
// goes to each lane the size covers.
const ConstCase kConstCases[] = {
    {"vzero.q", V2(VZERO, SZ_Q, R(1, 0), 0), {0, 0, 0, 0}},
    {"vone.t", V2(VONE, SZ_T, R(1, 0), 0), {1, 1, 1, 7}},
    {"vidt.q R100", V2(VIDT, SZ_Q, R(1, 0), 0), {1, 0, 0, 0}},
    {"vidt.p R100", V2(VIDT, SZ_P, R(1, 0), 0), {1, 0, 7, 7}},
    {"vidt.s", V2(VIDT, SZ_S, S(1, 0, 0), 0), {1, 7, 7, 7}},
    {"vcst.q pi",
     vcst(SZ_Q, R(1, 0), 9),
     {bfloat(0x40490FDB), bfloat(0x40490FDB), bfloat(0x40490FDB), bfloat(0x40490FDB)}},
    {"vcst.p the largest float",
     vcst(SZ_P, R(1, 0), 1),
     {bfloat(0x7F7FFFFF), bfloat(0x7F7FFFFF), 7, 7}},
    {"vcst.s sqrt 3 / 2", vcst(SZ_S, S(1, 0, 0), 19), {bfloat(0x3F5DB3D7), 7, 7, 7}},
    {"vcst.s pi / 6 (index bit 4 is bit 20)",
     vcst(SZ_S, S(1, 0, 0), 16),
     {bfloat(0x3F060A92), 7, 7, 7}},
    {"vcst.q index 25 is zero", vcst(SZ_Q, R(1, 0), 25), {0, 0, 0, 0}},
};

class ConstTable : public VfpuTest, public ::testing::WithParamInterface<ConstCase> {};

TEST_P(ConstTable, WritesLanes) {
    const ConstCase& c = GetParam();
    // The 7.0 shows both a lane beyond the size and a stray write to rows 1 to 3, which are
    // elements 20 to 31.
    fill_matrix(1, 7.0f);
    EXPECT_EQ(exec(c.word), 12) << c.name;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fbits(cpu.vpr[16 + i]), fbits(c.lanes[i])) << c.name << " lane " << i;
    }
    for (u32 k = 20; k < 32; ++k) EXPECT_EQ(cpu.vpr[k], 7.0f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Vfpu, ConstTable, ::testing::ValuesIn(kConstCases));

// vidt writes a row (column) of the identity: its 1.0 goes to the lane numbered by the
// register's row (column), modulo the size.
TEST_F(VfpuTest, VidtPicksItsLaneByTheRegister) {
    // R(1, 2) starts at element 16 + 2 * 4 = 24 and C(1, 3) at 16 + 3 = 19. For a pair, bit 6
    // moves the start by two columns, so R(1, 0) | 0x40 begins at 18. That bit does not change
    // which lane gets the 1.0: row 0 gives lane 0 and row 1 gives lane 1, with or without it.
    const struct {
        const char* name;
        u32 size, vd, first, stride;
        std::vector<float> lanes;
    } cases[] = {
        {"vidt.q R102", SZ_Q, R(1, 2), 24, 1, {0, 0, 1, 0}},
        {"vidt.q C103", SZ_Q, C(1, 3), 19, 4, {0, 0, 0, 1}},
        {"vidt.p R101", SZ_P, R(1, 1), 20, 1, {0, 1}},
        {"vidt.p R120 (columns 2-3 of row 0)", SZ_P, R(1, 0) | 0x40, 18, 1, {1, 0}},
        {"vidt.p R121", SZ_P, R(1, 1) | 0x40, 22, 1, {0, 1}},
    };
    for (const auto& c : cases) {
        fill_matrix(1, 7.0f);
        exec(V2(VIDT, c.size, c.vd, 0));
        expect_lanes(c.first, c.stride, c.lanes, c.name);
    }
}

// --- reductions --------------------------------------------------------------------

TEST_F(VfpuTest, VdotWritesOnlyItsSingle) {
    fill_matrix(2, 9.0f);
    set_row(0, 0, {1, 2, 3, 4});
    cpu.vpr[16] = 5, cpu.vpr[20] = 6, cpu.vpr[24] = 7, cpu.vpr[28] = 8;  // column 0 of M1
    // The size applies to the sources alone; vd is read as a single, element 32 + 2 * 4 + 1 = 41.
    // The sum is 5 + 12 + 21 + 32 = 70, with vt read down a column.
    EXPECT_EQ(exec(V3(VDOT, SZ_Q, S(2, 1, 2), R(0, 0), C(1, 0))), 12);
    EXPECT_EQ(cpu.vpr[32 + 4 * 2 + 1], 70.0f);
    for (u32 k = 32; k < 48; ++k) {
        if (k != 41) {
            EXPECT_EQ(cpu.vpr[k], 9.0f) << k;
        }
    }
}

// The last lane of vs counts as 1: the last lane of vt is added as it stands.
TEST_F(VfpuTest, VhdpAddsTheLastLaneOfVt) {
    // Which lane is last depends on the size: the quad gives 5 + 12 + 21 + 8 = 46, the triple 5 +
    // 12 + 7 = 24 and the pair 5 + 6 = 11. The 4 in vs never enters a sum.
    set_row(0, 0, {1, 2, 3, 4});
    set_row(1, 0, {5, 6, 7, 8});
    EXPECT_EQ(exec(V3(VHDP, SZ_Q, S(2, 0, 0), R(0, 0), R(1, 0))), 12);
    EXPECT_EQ(cpu.vpr[32], 1 * 5 + 2 * 6 + 3 * 7 + 8.0f);
    exec(V3(VHDP, SZ_T, S(2, 0, 0), R(0, 0), R(1, 0)));
    EXPECT_EQ(cpu.vpr[32], 1 * 5 + 2 * 6 + 7.0f);
    exec(V3(VHDP, SZ_P, S(2, 0, 0), R(0, 0), R(1, 0)));
    EXPECT_EQ(cpu.vpr[32], 1 * 5 + 6.0f);
}

// Products are exact; the running sum is rounded to float after every lane.
TEST_F(VfpuTest, DotAccumulationRounding) {
    // The square of a is exactly 1 + 2^-11 + 2^-24. Floats just above 1 are 2^-23 apart, so
    // rounding the product is a tie that drops the 2^-24. Adding the exact product to the -1 of
    // lane 0 leaves 2^-11 + 2^-24, which a float can hold.
    const float a = 1.0f + 0x1p-12f;
    set_row(0, 0, {-1, a});
    set_row(1, 0, {1, a});
    exec(V3(VDOT, SZ_P, S(2, 0, 0), R(0, 0), R(1, 0)));
    EXPECT_EQ(cpu.vpr[32], 0x1p-11f + 0x1p-24f) << "a rounded product would lose 2^-24";

    // 1 + 2^-24 is a tie that rounds back to 1, and the same happens at the third lane. Adding
    // both small terms before rounding would reach 1 + 2^-23, the next float.
    set_row(0, 0, {1, 0x1p-24f, 0x1p-24f});
    set_row(1, 0, {1, 1, 1});
    exec(V3(VDOT, SZ_T, S(2, 0, 0), R(0, 0), R(1, 0)));
    EXPECT_EQ(cpu.vpr[32], 1.0f) << "a sum kept in double would give 1 + 2^-23";
}

// --- lv.q / sv.q -------------------------------------------------------------------

TEST_F(VfpuTest, LvqNegativeOffsetIntoColumn) {
    for (u32 i = 0; i < 4; ++i) mem_write32(0x080000F0 + 4 * i, fbits(1.0f + i));
    // The data lies below the base: 0x08000100 - 16 = 0x080000F0. The offset field holds 0xFFF0
    // and has to be sign-extended; read as unsigned it would lead to 0x080100F0.
    cpu.gpr[4] = 0x08000100;
    EXPECT_EQ(exec(quad_mem(LVQ, C(2, 1), 4, -16)), 12);
    expect_lanes(33, 4, {1, 2, 3, 4}, "lv.q C210");
}

TEST_F(VfpuTest, LvqBitZeroSelectsRowForm) {
    for (u32 i = 0; i < 4; ++i) mem_write32(0x08001000 + 4 * i, 0x7F800001 + i);
    cpu.gpr[9] = 0x08000FF0;
    // R(1, 3) is 0x27, and its bit 5 travels in bit 0 of the word, just below the offset. The
    // executor must take it as the row flag and keep it out of the address, 0x08000FF0 + 16 =
    // 0x08001000.
    exec(quad_mem(LVQ, R(1, 3), 9, 16));
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(fbits(cpu.vpr[16 + 12 + i]), 0x7F800001 + i) << i;
}

TEST_F(VfpuTest, SvqStoresLanesInOrder) {
    cpu.vpr[2] = 1, cpu.vpr[6] = 2, cpu.vpr[10] = 3, cpu.vpr[14] = 4;  // column 2 of M0
    cpu.gpr[7] = 0x08100000;
    EXPECT_EQ(exec(quad_mem(SVQ, C(0, 2), 7, 0x20)), 12);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(mem_read32(0x08100020 + 4 * i), fbits(1.0f + i)) << i;
}

// Guest addresses that fall outside RAM, or run off its end, touch no host memory.
TEST_F(VfpuTest, QuadAccessOutsideRamIsHarmless) {
    fill_matrix(0, 5.0f);
    cpu.gpr[4] = 0x09FFFFF8;  // lanes 2 and 3 lie past the end of RAM
    mem_write32(0x09FFFFF8, fbits(1.0f));
    mem_write32(0x09FFFFFC, fbits(2.0f));
    // Bounds apply to each lane: the two words inside RAM are loaded and the two past its end read
    // as 0, replacing the 5.0.
    exec(quad_mem(LVQ, R(0, 0), 4, 0));
    expect_lanes(0, 1, {1, 2, 0, 0}, "lv.q at the end of RAM");
    exec(quad_mem(SVQ, R(0, 1), 4, 0));
    EXPECT_EQ(mem_read32(0x09FFFFF8), fbits(5.0f));

    cpu.gpr[5] = 0x00010000;
    EXPECT_EQ(exec(quad_mem(SVQ, R(0, 1), 5, -4)), 12);
    exec(quad_mem(LVQ, R(0, 2), 5, 0x7FFC));
    expect_lanes(8, 1, {0, 0, 0, 0}, "lv.q from unmapped memory");
}

// --- matrices ----------------------------------------------------------------------

TEST_F(VfpuTest, MatrixWritersTouchOnlyTheBlock) {
    struct Case {
        u32 word;
        u32 n;
        float diag, off;
    };
    const Case cases[] = {
        {V2(VMZERO, SZ_T, M(1), 0), 3, 0, 0},
        {V2(VMONE, SZ_P, M(1), 0), 2, 1, 1},
        {V2(VMIDT, SZ_Q, M(1) | 0x20, 0), 4, 1, 0},  // the transposed view
        {V2(VMIDT, SZ_T, M(1), 0), 3, 1, 0},
    };
    for (const Case& c : cases) {
        fill_matrix(1, 5.0f);
        EXPECT_EQ(exec(c.word), 12);
        for (u32 i = 0; i < 4; ++i) {
            for (u32 j = 0; j < 4; ++j) {
                // Outside the n by n block the fill must survive. For vmzero.t that is column 3
                // and row 3: elements 19, 23, 27 and 28 to 31.
                const float want = (i < c.n && j < c.n) ? (i == j ? c.diag : c.off) : 5.0f;
                EXPECT_EQ(cpu.vpr[16 + 4 * i + j], want) << std::hex << c.word << " " << i << j;
            }
        }
    }
}

TEST_F(VfpuTest, VmmulMultipliesVsByVtAsTheDisassemblerShowsThem) {
    set_row(0, 0, {1, 2});
    set_row(0, 1, {3, 4});
    set_row(1, 0, {5, 6});
    set_row(1, 1, {7, 8});
    fill_matrix(2, 9.0f);
    // The word an assembler makes for "vmmul.p M200, M000, M100": vs carries bit 5.
    const u32 vs = M(0) | 0x20;
    const u32 word = V3(VMMUL, SZ_P, M(2), vs, M(1));
    char name[8];
    // The word stores bit 5 of vs inverted with respect to the assembly text, so it is flipped
    // back before the name is looked up.
    vfpu_reg_name(vfpu_vs(word) ^ 0x20, 'm', name, sizeof name);
    EXPECT_STREQ(name, "M000");
    // Row 0 is 1 * 5 + 2 * 7 = 19 and 1 * 6 + 2 * 8 = 22; row 1 is 3 * 5 + 4 * 7 = 43 and 3 * 6 +
    // 4 * 8 = 50.
    EXPECT_EQ(exec(word), 12);
    expect_lanes(32, 1, {19, 22, 9, 9}, "row 0 of M0 x M1");
    expect_lanes(36, 1, {43, 50, 9, 9}, "row 1");
    expect_lanes(40, 1, {9, 9, 9, 9}, "outside the block");

    // With vs in the M form the unit multiplies its transpose.
    fill_matrix(2, 9.0f);
    // The transpose has rows (1, 3) and (2, 4), so the first element becomes 1 * 5 + 3 * 7 = 26.
    exec(V3(VMMUL, SZ_P, M(2), M(0), M(1)));
    expect_lanes(32, 1, {26, 30, 9, 9}, "row 0 of transpose(M0) x M1");
    expect_lanes(36, 1, {38, 44, 9, 9}, "row 1");
}

TEST_F(VfpuTest, VmmulQuadAgainstIdentityAndRounding) {
    for (u32 k = 0; k < 16; ++k) cpu.vpr[16 + k] = static_cast<float>(k * k) - 3.5f;
    exec(V2(VMIDT, SZ_Q, M(3), 0));
    // The identity stands on the right here and on the left below. The 0x20 on M1 matters, since
    // without it the product would be the transpose of M1; on the identity it makes no difference.
    exec(V3(VMMUL, SZ_Q, M(5), M(1) | 0x20, M(3)));
    for (u32 k = 0; k < 16; ++k) EXPECT_EQ(cpu.vpr[80 + k], cpu.vpr[16 + k]) << k;
    exec(V3(VMMUL, SZ_Q, M(6), M(3) | 0x20, M(1)));
    for (u32 k = 0; k < 16; ++k) EXPECT_EQ(cpu.vpr[96 + k], cpu.vpr[16 + k]) << k;

    // Accumulated like vdot: exact products, sum rounded after each term.
    const float a = 1.0f + 0x1p-12f;
    fill_matrix(1, 0.0f);
    fill_matrix(3, 0.0f);
    set_row(1, 0, {-1, a});
    cpu.vpr[48] = 1, cpu.vpr[52] = a;  // column 0 of M3
    // Row 0 of M1 times column 0 of M3 is -1 * 1 + a * a, the sum used in DotAccumulationRounding.
    exec(V3(VMMUL, SZ_P, M(4), M(1) | 0x20, M(3)));
    EXPECT_EQ(cpu.vpr[64], 0x1p-11f + 0x1p-24f);
}

// A destination that is also a source gets the product of the old blocks: no element
// is computed from one already written.
TEST_F(VfpuTest, VmmulIntoOneOfItsSources) {
    struct Case {
        const char* name;
        u32 d, s, t;
        std::vector<float> row0, row1;
    };
    // The last case squares M0: 1 * 1 + 2 * 3 = 7. When vd is vs, storing 19 at once would turn
    // the next element into 19 * 6 + 2 * 8 = 130 instead of 22.
    const Case cases[] = {
        {"vd is vs", 0, 0, 1, {19, 22}, {43, 50}},
        {"vd is vt", 1, 0, 1, {19, 22}, {43, 50}},
        {"vd, vs and vt are one matrix", 0, 0, 0, {7, 10}, {15, 22}},
    };
    for (const Case& c : cases) {
        set_row(0, 0, {1, 2});
        set_row(0, 1, {3, 4});
        set_row(1, 0, {5, 6});
        set_row(1, 1, {7, 8});
        exec(V3(VMMUL, SZ_P, M(c.d), M(c.s) | 0x20, M(c.t)));
        expect_lanes(16 * c.d, 1, c.row0, c.name);
        expect_lanes(16 * c.d + 4, 1, c.row1, c.name);
    }
}

// --- through the interpreter ---------------------------------------------------------

TEST_F(VfpuTest, RunsThroughCpuStep) {
    const u32 base = 0x08000100, data = 0x08002000;
    for (u32 i = 0; i < 4; ++i) {
        mem_write32(data + 4 * i, fbits(1.0f + i));       // (1, 2, 3, 4)
        mem_write32(data + 16 + 4 * i, fbits(5.0f + i));  // (5, 6, 7, 8)
    }
    // The words depend on each other: two loads fill the rows that vadd and vdot read, then sv.q
    // and mfv bring the results out to memory and general register 2. They are fetched from memory
    // and dispatched by the interpreter, not by the switch in exec.
    const u32 program[] = {
        quad_mem(LVQ, R(0, 0), 4, 0),
        quad_mem(LVQ, R(1, 0), 4, 16),
        V3(VADD, SZ_Q, R(2, 0), R(0, 0), R(1, 0)),
        V3(VDOT, SZ_Q, S(3, 0, 0), R(0, 0), R(1, 0)),
        quad_mem(SVQ, R(2, 0), 4, 32),
        move(MFV, 2, S(3, 0, 0)),
    };
    for (u32 i = 0; i < std::size(program); ++i) mem_write32(base + 4 * i, program[i]);
    cpu.pc = base;
    cpu.gpr[4] = data;
    i32 cycles = 0;
    for (u32 i = 0; i < std::size(program); ++i) cycles += cpu_step();
    EXPECT_EQ(cycles, 6 * 12);
    EXPECT_EQ(cpu.pc, base + 4 * std::size(program));
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(mem_read32(data + 32 + 4 * i), fbits(6.0f + 2 * i)) << i;
    EXPECT_EQ(cpu.gpr[2], fbits(70.0f));
}

}  // namespace
