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

namespace {

// --- encoders ------------------------------------------------------------------

// Register numbers.
constexpr u32 S(u32 m, u32 x, u32 y) {
    return x | (m << 2) | ((y & 1) << 5) | ((y >> 1) << 6);
}
constexpr u32 C(u32 m, u32 x) {
    return x | (m << 2);
}  // column vector from row 0
constexpr u32 R(u32 m, u32 y) {
    return y | (m << 2) | 0x20;
}  // row vector from column 0
constexpr u32 M(u32 m) {
    return m << 2;
}

enum : u32 { SZ_S = 0, SZ_P = 1, SZ_T = 2, SZ_Q = 3 };
constexpr u32 size_bits(u32 size) {
    return ((size & 1) << 7) | ((size >> 1) << 15);
}

constexpr u32 V3(u32 base, u32 size, u32 vd, u32 vs, u32 vt) {
    return base | size_bits(size) | (vt << 16) | (vs << 8) | vd;
}
constexpr u32 V2(u32 base, u32 size, u32 vd, u32 vs) {
    return V3(base, size, vd, vs, 0);
}

constexpr u32 VADD = 0x60000000, VSUB = 0x60800000, VDIV = 0x63800000;
constexpr u32 VMUL = 0x64000000, VDOT = 0x64800000, VHDP = 0x66000000;
constexpr u32 VCMP = 0x6C000000, VMIN = 0x6D000000, VMAX = 0x6D800000;
constexpr u32 VMMUL = 0xF0000000, VMIDT = 0xF3830000, VMZERO = 0xF3860000, VMONE = 0xF3870000;
constexpr u32 unary_base(u32 group, u32 sub) {
    return 0xD0000000 | (group << 20) | (sub << 16);
}
constexpr u32 VMOV = unary_base(0, 0), VIDT = unary_base(0, 3), VZERO = unary_base(0, 6);
constexpr u32 VONE = unary_base(0, 7), VNEG = unary_base(0, 2);
constexpr u32 vcst(u32 size, u32 vd, u32 index) {
    return 0xD0600000 | (index << 16) | size_bits(size) | vd;
}
constexpr u32 move(u32 op, u32 rt, u32 imm) {
    return 0x48000000 | (op << 21) | (rt << 16) | imm;
}
constexpr u32 MFV = 3, MTV = 7;
constexpr u32 quad_mem(u32 primary, u32 v, u32 rs, i32 offset) {
    return (primary << 26) | (rs << 21) | ((v & 0x1F) << 16) | (static_cast<u32>(offset) & 0xFFFC) |
           ((v >> 5) & 1);
}
constexpr u32 LVQ = 0x36, SVQ = 0x3E;

u32 fbits(float f) {
    u32 b;
    std::memcpy(&b, &f, 4);
    return b;
}
float bfloat(u32 b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Runs a VFPU word through the executor its primary opcode reaches.
i32 exec(u32 word) {
    cpu.instr = word;
    switch (word >> 26) {
        case 0x12: return vfpu_exec_cop2();
        case 0x18: return vfpu_exec_group0();
        case 0x19: return vfpu_exec_group1();
        case 0x1B: return vfpu_exec_group3();
        case 0x34: return vfpu_exec_group4();
        case 0x36: return vfpu_exec_lvq();
        case 0x3C: return vfpu_exec_group6();
        case 0x3E: return vfpu_exec_svq();
        default: ADD_FAILURE() << "not a VFPU opcode: " << std::hex << word; return -1;
    }
}

class VfpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem_alloc(), 1);
        mem_clear();
        cpu_detach_hooks();
        cpu_reset();
    }

    // Fills a whole matrix (16 elements) with a value.
    static void fill_matrix(u32 m, float value) {
        for (u32 k = 0; k < 16; ++k) cpu.vpr[m * 16 + k] = value;
    }
    static void set_row(u32 m, u32 y, std::vector<float> values) {
        for (size_t i = 0; i < values.size(); ++i) cpu.vpr[m * 16 + 4 * y + i] = values[i];
    }
    // Expects lane values by bit pattern, any NaN matching any NaN.
    static void expect_lanes(u32 first, u32 stride, std::vector<float> want, const char* what) {
        for (size_t i = 0; i < want.size(); ++i) {
            const float got = cpu.vpr[first + i * stride];
            if (std::isnan(want[i])) {
                EXPECT_TRUE(std::isnan(got)) << what << " lane " << i;
            } else {
                EXPECT_EQ(fbits(got), fbits(want[i]))
                    << what << " lane " << i << ": got " << got << " want " << want[i];
            }
        }
    }
};

// --- moves -----------------------------------------------------------------------

TEST_F(VfpuTest, MovesCopyBitPatterns) {
    cpu.gpr[5] = 0x7F800001;  // a signalling NaN must survive both ways
    EXPECT_EQ(exec(move(MTV, 5, S(0, 0, 1))), 12);
    EXPECT_EQ(fbits(cpu.vpr[4]), 0x7F800001u) << "S001 is vpr[4]";
    EXPECT_EQ(exec(move(MFV, 6, S(0, 0, 1))), 12);
    EXPECT_EQ(cpu.gpr[6], 0x7F800001u);

    cpu.vpr[29] = -2.5f;
    exec(move(MFV, 7, 0x65));
    EXPECT_EQ(cpu.gpr[7], fbits(-2.5f));
}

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
    exec(move(MTV, 24, 0x83));
    EXPECT_EQ(cpu.vfpu_ctrl[3], 0xABCDu);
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

    cpu.vpr[0] = 1.0f;
    cpu.vpr[16] = 2.0f;
    exec(V3(VCMP, SZ_S, 1, S(0, 0, 0), S(1, 0, 0)));  // equal? no
    exec(move(MFV, 2, 0x84));
    EXPECT_EQ(cpu.gpr[2], 0x1Eu) << "mfvc 0x84 returns the last vcmp result";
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

const BinaryCase kBinaryCases[] = {
    {"vadd", VADD, {1, 2, 3, 4}, {10, 20, 30, 40}, {11, 22, 33, 44}},
    {"vsub", VSUB, {1, 2, 3, 4}, {10, 20, 30, 40}, {-9, -18, -27, -36}},
    {"vmul", VMUL, {1.5f, 2, 3, -4}, {2, 0.5f, -1, 0.25f}, {3, 1, -3, -1}},
    {"vdiv by zero is IEEE", VDIV, {1, -1, 0, 6}, {0, 0, 0, 3}, {kInf, -kInf, kNaN, 2}},
    {"vmin takes vt on NaN", VMIN, {1, 5, kNaN, 0.0f}, {3, 4, 7, -0.0f}, {1, 4, 7, -0.0f}},
    {"vmax takes vt on NaN", VMAX, {1, 5, 2, kNaN}, {3, 4, kNaN, 7}, {3, 5, kNaN, 7}},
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
    exec(V3(VADD, SZ_T, C(2, 3), R(0, 0), R(1, 0)));
    expect_lanes(35, 4, {2, 3, 4, 9}, "vadd.t into a column");
}

// The destination starts one lane after the source in the same row: each lane reads
// the element the previous lane has just written.
TEST_F(VfpuTest, OverlappingDestinationSeesLanesAlreadyWritten) {
    set_row(0, 0, {1, 2, 3, 4});
    set_row(1, 0, {10, 10, 10});
    const u32 row0_from_lane1 = R(0, 0) | 0x40;  // triple: bit 6 starts at column 1
    exec(V3(VADD, SZ_T, row0_from_lane1, R(0, 0), R(1, 0)));
    expect_lanes(0, 1, {1, 11, 21, 31}, "chained lanes");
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

constexpr u32 B(float f) {
    return std::bit_cast<u32>(f);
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
    {"vsat0 NaN stays", 0, 4, 0x7FC00000, kNaN},
    {"vsat1 above 1", 0, 5, B(2.0f), 1.0f},
    {"vsat1 below -1", 0, 5, B(-2.0f), -1.0f},
    {"vsat1 inside", 0, 5, B(-0.5f), -0.5f},
    {"vrcp -0.0 gives -inf", 1, 0, 0x80000000, -kInf},
    {"vrcp +0.0 gives +0.0", 1, 0, 0, 0.0f},
    {"vrcp 4", 1, 0, B(4.0f), 0.25f},
    {"vrsq 4", 1, 1, B(4.0f), 0.5f},
    {"vrsq +0.0", 1, 1, 0, 0.0f},
    {"vrsq negative", 1, 1, B(-1.0f), kNaN},
    {"vsin 1 is a right angle", 1, 2, B(1.0f), 1.0f},
    {"vsin 0.5", 1, 2, B(0.5f), bfloat(0x3F3504F3)},
    {"vcos 0", 1, 3, 0, 1.0f},
    {"vcos 2", 1, 3, B(2.0f), -1.0f},
    {"vexp2 3", 1, 4, B(3.0f), 8.0f},
    {"vexp2 overflows to inf", 1, 4, B(200.0f), kInf},
    {"vlog2 8", 1, 5, B(8.0f), 3.0f},
    {"vlog2 0", 1, 5, 0, -kInf},
    {"vsqrt 2", 1, 6, B(2.0f), bfloat(0x3FB504F3)},
    {"vsqrt negative", 1, 6, B(-1.0f), kNaN},
    {"vasin 1", 1, 7, B(1.0f), 1.0f},
    {"vasin 0.5 is a third of a quarter", 1, 7, B(0.5f), bfloat(0x3EAAAAAB)},
    {"vnrcp 2", 1, 8, B(2.0f), -0.5f},
    {"vnrcp +0.0", 1, 8, 0, 0.0f},
    {"vnsin 1", 1, 10, B(1.0f), -1.0f},
    {"vrexp2 3", 1, 12, B(3.0f), 0.125f},
    {"vrexp2 of an underflow is 0", 1, 12, B(-200.0f), 0.0f},
    {"sign of +0.0", 4, 10, 0, 1.0f},
    {"sign of -0.0", 4, 10, 0x80000000, -1.0f},
    {"sign of a positive NaN", 4, 10, 0x7FC00000, 1.0f},
    {"sign of a negative NaN", 4, 10, 0xFFC00000, -1.0f},
    {"sign of -5", 4, 10, B(-5.0f), -1.0f},
};

class UnaryTable : public VfpuTest, public ::testing::WithParamInterface<UnaryCase> {};

TEST_P(UnaryTable, Single) {
    const UnaryCase& c = GetParam();
    std::memcpy(&cpu.vpr[5], &c.in, 4);
    EXPECT_EQ(exec(V2(unary_base(c.group, c.sub), SZ_S, S(2, 0, 0), S(0, 1, 1))), 12) << c.name;
    expect_lanes(32, 1, {c.out}, c.name);
}

INSTANTIATE_TEST_SUITE_P(Vfpu, UnaryTable, ::testing::ValuesIn(kUnaryCases));

TEST_F(VfpuTest, UnaryWalksEveryLane) {
    set_row(0, 1, {1, -2, 3, -4});
    exec(V2(VNEG, SZ_T, C(1, 2), R(0, 1)));
    expect_lanes(16 + 2, 4, {-1, 2, -3, 0}, "vneg.t into a column");
}

TEST_F(VfpuTest, EveryEncodingOfTheSignGroupIsTheSignOperation) {
    for (u32 sub = 0; sub < 16; ++sub) {
        set_row(0, 0, {-3, 0, -0.0f, 7});
        fill_matrix(1, 5.0f);
        EXPECT_EQ(exec(V2(unary_base(4, sub), SZ_Q, R(1, 0), R(0, 0))), 12) << sub;
        expect_lanes(16, 1, {-1, 1, -1, 1}, "sign");
    }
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

const ConstCase kConstCases[] = {
    {"vzero.q", V2(VZERO, SZ_Q, R(1, 0), 0), {0, 0, 0, 0}},
    {"vone.t", V2(VONE, SZ_T, R(1, 0), 0), {1, 1, 1, 7}},
    {"vidt.q", V2(VIDT, SZ_Q, R(1, 0), 0), {0, 0, 0, 1}},
    {"vidt.t", V2(VIDT, SZ_T, R(1, 0), 0), {0, 0, 1, 7}},
    {"vidt.p", V2(VIDT, SZ_P, R(1, 0), 0), {0, 1, 7, 7}},
    {"vidt.s", V2(VIDT, SZ_S, S(1, 0, 0), 0), {1, 7, 7, 7}},
    {"vcst.q pi",
     vcst(SZ_Q, R(1, 0), 9),
     {bfloat(0x40490FDB), bfloat(0x40490FDB), bfloat(0x40490FDB), bfloat(0x40490FDB)}},
    {"vcst.p quiet NaN", vcst(SZ_P, R(1, 0), 1), {bfloat(0x7FC00000), bfloat(0x7FC00000), 7, 7}},
    {"vcst.s sqrt 3 / 2", vcst(SZ_S, S(1, 0, 0), 19), {bfloat(0x3F5DB3D7), 7, 7, 7}},
    {"vcst.s pi / 6 (index bit 4 is bit 20)",
     vcst(SZ_S, S(1, 0, 0), 16),
     {bfloat(0x3F060A92), 7, 7, 7}},
    {"vcst.q index 25 is zero", vcst(SZ_Q, R(1, 0), 25), {0, 0, 0, 0}},
};

class ConstTable : public VfpuTest, public ::testing::WithParamInterface<ConstCase> {};

TEST_P(ConstTable, WritesLanes) {
    const ConstCase& c = GetParam();
    fill_matrix(1, 7.0f);
    EXPECT_EQ(exec(c.word), 12) << c.name;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fbits(cpu.vpr[16 + i]), fbits(c.lanes[i])) << c.name << " lane " << i;
    }
    for (u32 k = 20; k < 32; ++k) EXPECT_EQ(cpu.vpr[k], 7.0f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Vfpu, ConstTable, ::testing::ValuesIn(kConstCases));

// --- reductions --------------------------------------------------------------------

TEST_F(VfpuTest, VdotWritesOnlyItsSingle) {
    fill_matrix(2, 9.0f);
    set_row(0, 0, {1, 2, 3, 4});
    cpu.vpr[16] = 5, cpu.vpr[20] = 6, cpu.vpr[24] = 7, cpu.vpr[28] = 8;  // column 0 of M1
    EXPECT_EQ(exec(V3(VDOT, SZ_Q, S(2, 1, 2), R(0, 0), C(1, 0))), 12);
    EXPECT_EQ(cpu.vpr[32 + 4 * 2 + 1], 70.0f);
    for (u32 k = 32; k < 48; ++k) {
        if (k != 41) {
            EXPECT_EQ(cpu.vpr[k], 9.0f) << k;
        }
    }
}

TEST_F(VfpuTest, VhdpAddsTheLastLaneOfVs) {
    set_row(0, 0, {1, 2, 3, 4});
    set_row(1, 0, {5, 6, 7, 8});
    EXPECT_EQ(exec(V3(VHDP, SZ_Q, S(2, 0, 0), R(0, 0), R(1, 0))), 12);
    EXPECT_EQ(cpu.vpr[32], 42.0f);
    exec(V3(VHDP, SZ_P, S(2, 0, 0), R(0, 0), R(1, 0)));
    EXPECT_EQ(cpu.vpr[32], 1 * 5 + 2.0f);
    cpu.vpr[0] = -0.0f;
    exec(V3(VHDP, SZ_S, S(2, 0, 0), S(0, 0, 0), S(1, 0, 0)));
    EXPECT_EQ(fbits(cpu.vpr[32]), 0x80000000u) << "a single gives vs[0] as it is";
}

// Products are exact; the running sum is rounded to float after every lane.
TEST_F(VfpuTest, DotAccumulationRounding) {
    const float a = 1.0f + 0x1p-12f;
    set_row(0, 0, {-1, a});
    set_row(1, 0, {1, a});
    exec(V3(VDOT, SZ_P, S(2, 0, 0), R(0, 0), R(1, 0)));
    EXPECT_EQ(cpu.vpr[32], 0x1p-11f + 0x1p-24f) << "a rounded product would lose 2^-24";

    set_row(0, 0, {1, 0x1p-24f, 0x1p-24f});
    set_row(1, 0, {1, 1, 1});
    exec(V3(VDOT, SZ_T, S(2, 0, 0), R(0, 0), R(1, 0)));
    EXPECT_EQ(cpu.vpr[32], 1.0f) << "a sum kept in double would give 1 + 2^-23";
}

// --- vcmp --------------------------------------------------------------------------

struct CmpCase {
    const char* name;
    u32 condition, size;
    std::vector<float> s, t;
    u32 result;
};
// Test listings show a case by its name.
void PrintTo(const CmpCase& c, std::ostream* os) {
    *os << c.name;
}

const CmpCase kCmpCases[] = {
    {"eq single equal", 1, SZ_S, {2}, {2}, 0x3F},
    {"eq single different", 1, SZ_S, {2}, {3}, 0x1E},
    {"eq single NaN", 1, SZ_S, {kNaN}, {kNaN}, 0x1E},
    {"eq quad two lanes", 1, SZ_Q, {1, 2, 3, 4}, {1, 0, 3, 0}, 0x15},
    {"eq quad none", 1, SZ_Q, {1, 2, 3, 4}, {0, 0, 0, 0}, 0},
    {"eq pair, lanes 2-3 count as true", 1, SZ_P, {1, 2}, {1, 0}, 0x1D},
    {"eq pair all", 1, SZ_P, {1, 2}, {1, 2}, 0x3F},
    {"2: vt < vs or NaN", 2, SZ_Q, {2, 1, kNaN, 1}, {1, 2, 1, 1}, 0x15},
    {"3: vt <= vs or NaN", 3, SZ_Q, {2, 1, kNaN, 1}, {1, 2, 1, 1}, 0x1D},
    {"5: differ or NaN", 5, SZ_Q, {1, 2, kNaN, 4}, {1, 3, kNaN, 4}, 0x16},
    {"6: vs <= vt or NaN", 6, SZ_Q, {1, 3, kNaN, 2}, {1, 2, 0, 3}, 0x1D},
    {"7: vs < vt or NaN", 7, SZ_Q, {1, 3, kNaN, 2}, {1, 2, 0, 3}, 0x1C},
    {"8: zero of either sign", 8, SZ_Q, {0, -0.0f, kNaN, 1}, {}, 0x13},
    {"12: not zero", 12, SZ_Q, {0, -0.0f, kNaN, 1}, {}, 0x1C},
};

class CmpTable : public VfpuTest, public ::testing::WithParamInterface<CmpCase> {};

TEST_P(CmpTable, WritesControlRegister132) {
    const CmpCase& c = GetParam();
    set_row(0, 0, c.s);
    set_row(1, 0, c.t);
    cpu.vfpu_ctrl[4] = 0xDEAD;
    const u32 vs = c.size == SZ_S ? S(0, 0, 0) : R(0, 0);
    const u32 vt = c.size == SZ_S ? S(1, 0, 0) : R(1, 0);
    EXPECT_EQ(exec(V3(VCMP, c.size, c.condition, vs, vt)), 12) << c.name;
    EXPECT_EQ(cpu.vfpu_ctrl[4], c.result) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Vfpu, CmpTable, ::testing::ValuesIn(kCmpCases));

TEST_F(VfpuTest, VcmpConditionsThatTestNothingGiveAllTrue) {
    set_row(0, 0, {kNaN, kNaN, kNaN, kNaN});
    set_row(1, 0, {1, 2, 3, 4});
    for (u32 condition : {0u, 4u, 9u, 10u, 11u, 13u, 14u, 15u}) {
        cpu.vfpu_ctrl[4] = 0;
        EXPECT_EQ(exec(V3(VCMP, SZ_Q, condition, R(0, 0), R(1, 0))), 12);
        EXPECT_EQ(cpu.vfpu_ctrl[4], 0x3Fu) << condition;
    }
}

// --- lv.q / sv.q -------------------------------------------------------------------

TEST_F(VfpuTest, LvqNegativeOffsetIntoColumn) {
    for (u32 i = 0; i < 4; ++i) mem_write32(0x080000F0 + 4 * i, fbits(1.0f + i));
    cpu.gpr[4] = 0x08000100;
    EXPECT_EQ(exec(quad_mem(LVQ, C(2, 1), 4, -16)), 12);
    expect_lanes(33, 4, {1, 2, 3, 4}, "lv.q C210");
}

TEST_F(VfpuTest, LvqBitZeroSelectsRowForm) {
    for (u32 i = 0; i < 4; ++i) mem_write32(0x08001000 + 4 * i, 0x7F800001 + i);
    cpu.gpr[9] = 0x08000FF0;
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
        {V2(VMIDT, SZ_Q, M(1) | 0x63, 0), 4, 1, 0},  // bits 0-1, 5, 6 are ignored
        {V2(VMIDT, SZ_T, M(1), 0), 3, 1, 0},
    };
    for (const Case& c : cases) {
        fill_matrix(1, 5.0f);
        EXPECT_EQ(exec(c.word), 12);
        for (u32 i = 0; i < 4; ++i) {
            for (u32 j = 0; j < 4; ++j) {
                const float want = (i < c.n && j < c.n) ? (i == j ? c.diag : c.off) : 5.0f;
                EXPECT_EQ(cpu.vpr[16 + 4 * i + j], want) << std::hex << c.word << " " << i << j;
            }
        }
    }
}

// vrot words whose bits 16-19 are 3 run vmidt, whatever bits 20-22 hold.
TEST_F(VfpuTest, VrotEncodingsWithSubThreeRunVmidt) {
    for (u32 high = 0; high < 8; ++high) {
        fill_matrix(2, 5.0f);
        EXPECT_EQ(exec(0xF3830000 | (high << 20) | size_bits(SZ_P) | M(2)), 12) << high;
        expect_lanes(32, 1, {1, 0, 5, 5}, "row 0");
        expect_lanes(36, 1, {0, 1, 5, 5}, "row 1");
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
    vfpu_reg_name(vfpu_vs(word) ^ 0x20, 'm', name, sizeof name);
    EXPECT_STREQ(name, "M000");
    EXPECT_EQ(exec(word), 12);
    expect_lanes(32, 1, {19, 22, 9, 9}, "row 0 of M0 x M1");
    expect_lanes(36, 1, {43, 50, 9, 9}, "row 1");
    expect_lanes(40, 1, {9, 9, 9, 9}, "outside the block");

    // Matrix operands ignore bit 5: the same product when vs shows as E000.
    fill_matrix(2, 9.0f);
    exec(V3(VMMUL, SZ_P, M(2), M(0), M(1)));
    expect_lanes(32, 1, {19, 22, 9, 9}, "row 0");
}

TEST_F(VfpuTest, VmmulQuadAgainstIdentityAndRounding) {
    for (u32 k = 0; k < 16; ++k) cpu.vpr[16 + k] = static_cast<float>(k * k) - 3.5f;
    exec(V2(VMIDT, SZ_Q, M(3), 0));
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

// --- selectors that name nothing -----------------------------------------------------

bool listed(u32 word) {
    const u32 g23 = (word >> 23) & 7, g20 = (word >> 20) & 0x3F, sub = (word >> 16) & 0xF;
    switch (word >> 26) {
        case 0x12: return ((word >> 21) & 0x1F) == 3 || ((word >> 21) & 0x1F) == 7;
        case 0x18: return g23 == 0 || g23 == 1 || g23 == 7;
        case 0x19: return g23 == 0 || g23 == 1 || g23 == 4;
        case 0x1B: return g23 == 0 || g23 == 2 || g23 == 3;
        case 0x34:
            if (g20 == 0) return sub < 8;
            if (g20 == 1) return sub <= 8 || sub == 10 || sub == 12;
            return g20 == 4 || g20 == 6 || g20 == 7;
        case 0x3C: return g23 == 0 || (g23 == 7 && (sub == 3 || sub == 6 || sub == 7));
        default: return false;
    }
}

// Every selector value of every group: a listed one costs 12, any other costs 0 and
// leaves the register file, the control registers and the general registers alone.
TEST_F(VfpuTest, UnlistedSelectorsCostNothingAndChangeNothing) {
    std::vector<u32> words;
    for (u32 primary : {0x18u, 0x19u, 0x1Bu, 0x3Cu}) {
        for (u32 g = 0; g < 8; ++g) {
            for (u32 sub = 0; sub < 16; ++sub) {
                words.push_back((primary << 26) | (g << 23) | (sub << 16) | 0x8080 | 0x0201);
            }
        }
    }
    for (u32 g = 0; g < 64; ++g) {
        for (u32 sub = 0; sub < 16; ++sub)
            words.push_back(0xD0000000 | (g << 20) | (sub << 16) | 0x8181);
    }
    for (u32 g = 0; g < 32; ++g) words.push_back(0x48000000 | (g << 21) | (5u << 16) | 0x01);
    words.push_back(0x49000000);  // bvf

    int unlisted = 0;
    for (u32 word : words) {
        for (u32 k = 0; k < 128; ++k) cpu.vpr[k] = static_cast<float>(k) + 0.5f;
        for (u32 k = 0; k < 16; ++k) cpu.vfpu_ctrl[k] = 0x100 + k;
        for (u32 k = 1; k < 32; ++k) cpu.gpr[k] = 0x08000000 + k;
        const cpu_context before = cpu;
        const i32 cost = exec(word);
        if (listed(word)) {
            EXPECT_EQ(cost, 12) << std::hex << word;
            continue;
        }
        ++unlisted;
        EXPECT_EQ(cost, 0) << std::hex << word;
        EXPECT_EQ(std::memcmp(cpu.vpr, before.vpr, sizeof cpu.vpr), 0) << std::hex << word;
        EXPECT_EQ(std::memcmp(cpu.vfpu_ctrl, before.vfpu_ctrl, sizeof cpu.vfpu_ctrl), 0)
            << std::hex << word;
        EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0) << std::hex << word;
    }
    EXPECT_GT(unlisted, 1000);
}

// --- through the interpreter ---------------------------------------------------------

TEST_F(VfpuTest, RunsThroughCpuStep) {
    const u32 base = 0x08000100, data = 0x08002000;
    for (u32 i = 0; i < 4; ++i) {
        mem_write32(data + 4 * i, fbits(1.0f + i));       // (1, 2, 3, 4)
        mem_write32(data + 16 + 4 * i, fbits(5.0f + i));  // (5, 6, 7, 8)
    }
    const u32 program[] = {
        quad_mem(LVQ, R(0, 0), 4, 0),
        quad_mem(LVQ, R(1, 0), 4, 16),
        V3(VADD, SZ_Q, R(2, 0), R(0, 0), R(1, 0)),
        V3(VDOT, SZ_Q, S(3, 0, 0), R(0, 0), R(1, 0)),
        quad_mem(SVQ, R(2, 0), 4, 32),
        move(MFV, 2, S(3, 0, 0)),
        0x49000000,  // bvf: a free no-op under 0x12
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

// The single and unaligned loads and stores, the prefixes and the 0xFFFF group (vnop,
// vsync, vflush) are not executed: each is a 16-cycle no-op that touches neither the
// registers nor memory, and none of them jumps.
TEST_F(VfpuTest, UnroutedVfpuOpcodesCostSixteenAndDoNothing) {
    const u32 base = 0x08000100, data = 0x08002000;
    const struct {
        const char* name;
        u32 word;
    } cases[] = {
        {"lv.s", 0xC8000000 | (4u << 21) | (5u << 16) | 0x0003},
        {"sv.s", 0xE8000000 | (4u << 21) | (5u << 16) | 0x0003},
        {"lvl.q", 0xD4000000 | (4u << 21) | (5u << 16) | 0x0001},
        {"lvr.q", 0xD4000000 | (4u << 21) | (5u << 16) | 0x0003},
        {"svl.q", 0xF4000000 | (4u << 21) | (5u << 16) | 0x0001},
        {"svr.q", 0xF4000000 | (4u << 21) | (5u << 16) | 0x0003},
        {"vpfxs", 0xDC0000E4},
        {"vpfxd", 0xDE000000 | 0xFF},
        {"vnop", 0xFFFF0000},
        {"vsync", 0xFFFF0320},
        {"vflush", 0xFFFF040D},
        {"other 0xFFFF word", 0xFFFF0001},
        {"last 0xFFFF word", 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        for (u32 k = 0; k < 128; ++k) cpu.vpr[k] = static_cast<float>(k) + 0.5f;
        for (u32 i = 0; i < 4; ++i) mem_write32(data + 4 * i, 0x11111111 * (i + 1));
        mem_write32(base, c.word);
        cpu.pc = base;
        cpu.gpr[4] = data;
        cpu.gpr[31] = 0x08000800;
        const cpu_context before = cpu;
        EXPECT_EQ(cpu_step(), 16) << c.name;
        EXPECT_EQ(cpu.pc, base + 4) << c.name;
        EXPECT_EQ(cpu.delay, 0u) << c.name;
        EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0) << c.name;
        EXPECT_EQ(std::memcmp(cpu.vpr, before.vpr, sizeof cpu.vpr), 0) << c.name;
        EXPECT_EQ(std::memcmp(cpu.vfpu_ctrl, before.vfpu_ctrl, sizeof cpu.vfpu_ctrl), 0) << c.name;
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(mem_read32(data + 4 * i), 0x11111111 * (i + 1)) << c.name;
    }
}

}  // namespace
