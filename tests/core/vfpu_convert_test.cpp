// VFPU conversions and packing: float <-> integer with scale factors, half floats,
// the integer and colour packings, and the lane-mixing instructions (sort passes,
// butterflies, sums, vsocp, vwbn). Lanes are written and checked as bit patterns.

#include "vfpu_test_util.h"

namespace {

using namespace vfpu_test;

constexpr u32 vf2i(u32 mode, u32 scale) {
    return 0xD2000000 | (mode << 21) | (scale << 16);
}
constexpr u32 vi2f(u32 scale) {
    return 0xD2800000 | (scale << 16);
}
constexpr u32 VF2H = unary_base(3, 2), VH2F = unary_base(3, 3), VUC2I = unary_base(3, 8);
constexpr u32 VC2I = unary_base(3, 9), VUS2I = unary_base(3, 10), VS2I = unary_base(3, 11);
constexpr u32 VI2UC = unary_base(3, 12), VI2C = unary_base(3, 13), VI2US = unary_base(3, 14);
constexpr u32 VI2S = unary_base(3, 15), VSRT1 = unary_base(4, 0), VSRT2 = unary_base(4, 1);
constexpr u32 VBFY1 = unary_base(4, 2), VBFY2 = unary_base(4, 3), VSOCP = unary_base(4, 5);
constexpr u32 VFAD = unary_base(4, 6), VAVG = unary_base(4, 7), VSRT3 = unary_base(4, 8);
constexpr u32 VSRT4 = unary_base(4, 9), VT4444 = unary_base(5, 9), VT5551 = unary_base(5, 10);
constexpr u32 VT5650 = unary_base(5, 11);

struct ConvCase {
    const char* name;
    u32 base, in_size;
    std::vector<u32> in;   // row 0 of M0
    std::vector<u32> out;  // row 0 of M1, from lane 0; the rest of the row stays 0xAAAAAAAA
};
// Test listings show a case by its name.
void PrintTo(const ConvCase& c, std::ostream* os) {
    *os << c.name;
}

const u32 kNaNBits = 0x7FC00000;

const ConvCase kConvCases[] = {
    // Float to integer: the value times 2^scale, rounded four ways; overflow saturates.
    {"vf2in", vf2i(0, 0), SZ_Q, {B(2.5f), B(-2.5f), B(3.5f), B(-0.5f)}, {2, 0xFFFFFFFE, 4, 0}},
    {"vf2iz", vf2i(1, 0), SZ_Q, {B(2.5f), B(-2.5f), B(3.7f), B(-0.5f)}, {2, 0xFFFFFFFE, 3, 0}},
    {"vf2iu", vf2i(2, 0), SZ_Q, {B(2.5f), B(-2.5f), B(3.2f), B(-0.5f)}, {3, 0xFFFFFFFE, 4, 0}},
    {"vf2id",
     vf2i(3, 0),
     SZ_Q,
     {B(2.5f), B(-2.5f), B(3.7f), B(-0.5f)},
     {2, 0xFFFFFFFD, 3, 0xFFFFFFFF}},
    {"vf2iz scale 3", vf2i(1, 3), SZ_P, {B(1.5f), B(-0.3f)}, {12, 0xFFFFFFFE}},
    {"vf2iz saturates",
     vf2i(1, 0),
     SZ_Q,
     {B(3e9f), B(-3e9f), kNaNBits, B(-2147483648.0f)},
     {0x7FFFFFFF, 0x80000000, 0x7FFFFFFF, 0x80000000}},
    {"vf2iz scale 31", vf2i(1, 31), SZ_P, {B(0.75f), B(1.0f)}, {0x60000000, 0x7FFFFFFF}},
    // Integer to float: divided by 2^scale.
    {"vi2f", vi2f(0), SZ_P, {0x7FFFFFFF, 0xFFFFFFF9}, {B(2147483648.0f), B(-7.0f)}},
    {"vi2f scale 2", vi2f(2), SZ_P, {0xFFFFFFF8, 6}, {B(-2.0f), B(1.5f)}},
    {"vi2f scale 31", vi2f(31), SZ_P, {0x80000000, 1}, {B(-1.0f), B(0x1p-31f)}},
    // Half floats: the mantissa is cut, small values become zero, large ones infinity;
    // infinity and NaN keep their low 10 mantissa bits.
    {"vf2h.q", VF2H, SZ_Q, {B(1.0f), B(-2.0f), B(65504.0f), B(65536.0f)}, {0xC0003C00, 0x7C007BFF}},
    {"vf2h.p truncates", VF2H, SZ_P, {B(1.0f + 0x1p-10f), B(1.0f + 0x1p-11f)}, {0x3C003C01}},
    {"vf2h.p small to zero", VF2H, SZ_P, {B(1e-5f), B(-1e-6f)}, {0x80000000}},
    {"vf2h.p the smallest normal half", VF2H, SZ_P, {B(0x1.8p-15f), B(0x1p-14f)}, {0x04000000}},
    {"vf2h.q infinities and NaNs",
     VF2H,
     SZ_Q,
     {0x7F800000, kNaNBits, 0x7FFFFFFF, 0xFF800001},
     {0x7C007C00, 0xFC017FFF}},
    {"vh2f.p", VH2F, SZ_P, {0xC0003C00, 0x00018000}, {B(1.0f), B(-2.0f), 0x80000000, 0x00000000}},
    {"vh2f.s infinity and NaN", VH2F, SZ_S, {0x7E00FC00}, {0xFF800000, 0x7F800200}},
    // Integer packing: the top bits of each word; the unsigned forms give 0 for
    // negative words.
    {"vi2uc", VI2UC, SZ_Q, {0x7F000000, 0x80000000, 0x01800000, 0x00FFFFFF}, {0x010300FE}},
    {"vi2c", VI2C, SZ_Q, {0x7F000000, 0x80000000, 0xFF000000, 0x12345678}, {0x12FF807F}},
    {"vi2us", VI2US, SZ_P, {0x7FFF8000, 0xC0000000}, {0x0000FFFF}},
    {"vi2s",
     VI2S,
     SZ_Q,
     {0x12345678, 0xFFFF0000, 0x00010000, 0x80000000},
     {0xFFFF1234, 0x80000001}},
    {"vuc2i", VUC2I, SZ_S, {0x80FF0102}, {0x01010101, 0x00808080, 0x7FFFFFFF, 0x40404040}},
    {"vc2i", VC2I, SZ_S, {0x80FF0102}, {0x02000000, 0x01000000, 0xFF000000, 0x80000000}},
    {"vus2i", VUS2I, SZ_P, {0x8001FFFF, 0x00007FFF}, {0x7FFF8000, 0x40008000, 0x3FFF8000, 0}},
    {"vs2i", VS2I, SZ_S, {0x8001FFFF}, {0xFFFF0000, 0x80010000}},
    // Colours: ABGR8888 into 16-bit texels, two to a word.
    {"vt4444",
     VT4444,
     SZ_Q,
     {0xFF112233, 0x80FFFFFF, 0x00000000, 0x12345678},
     {0x8FFFF123, 0x13570000}},
    {"vt5551",
     VT5551,
     SZ_Q,
     {0xFF112233, 0x80FFFFFF, 0x7FFFFFFF, 0x00000000},
     {0xFFFF8886, 0x00007FFF}},
    {"vt5650",
     VT5650,
     SZ_Q,
     {0xFF112233, 0xFFFFFFFF, 0x00FF0000, 0x0000FF00},
     {0xFFFF1106, 0x07E0F800}},
};

class ConvTable : public VfpuTest, public ::testing::WithParamInterface<ConvCase> {};

TEST_P(ConvTable, RowToRow) {
    const ConvCase& c = GetParam();
    for (size_t i = 0; i < c.in.size(); ++i) cpu.vpr[i] = bfloat(c.in[i]);
    for (u32 k = 16; k < 32; ++k) cpu.vpr[k] = bfloat(0xAAAAAAAA);
    // Single operands are named as singles: a row number would pick another row.
    const u32 vd = c.out.size() == 1 ? S(1, 0, 0) : R(1, 0);
    const u32 vs = c.in_size == SZ_S ? S(0, 0, 0) : R(0, 0);
    EXPECT_EQ(exec(V2(c.base, c.in_size, vd, vs)), 12) << c.name;
    for (size_t i = 0; i < 4; ++i) {
        const u32 want = i < c.out.size() ? c.out[i] : 0xAAAAAAAA;
        EXPECT_EQ(fbits(cpu.vpr[16 + i]), want) << c.name << " lane " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Vfpu, ConvTable, ::testing::ValuesIn(kConvCases));

TEST_F(VfpuTest, LaneMixing) {
    const struct {
        const char* name;
        u32 base, size;
        std::vector<float> in, out;
    } cases[] = {
        {"vsrt1", VSRT1, SZ_Q, {4, 3, 2, 1}, {3, 4, 1, 2}},
        {"vsrt2", VSRT2, SZ_Q, {4, 3, 2, 1}, {1, 2, 3, 4}},
        {"vsrt3", VSRT3, SZ_Q, {1, 2, 3, 4}, {2, 1, 4, 3}},
        {"vsrt4", VSRT4, SZ_Q, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"vbfy1.p", VBFY1, SZ_P, {1, 2}, {3, -1}},
        {"vbfy1.q", VBFY1, SZ_Q, {1, 2, 3, 5}, {3, -1, 8, -2}},
        {"vbfy2.q", VBFY2, SZ_Q, {1, 2, 3, 5}, {4, 7, -2, -3}},
        {"vfad.q", VFAD, SZ_Q, {1, 2, 3, 4}, {10}},
        {"vavg.t", VAVG, SZ_T, {1, 2, 6}, {3}},
        {"vsocp.s", VSOCP, SZ_S, {-0.5f}, {1, 0}},
        {"vsocp.p", VSOCP, SZ_P, {0.25f, 2}, {0.75f, 0.25f, 0, 1}},
    };
    for (const auto& c : cases) {
        set_row(0, 0, c.in);
        fill_matrix(1, 9.0f);
        const u32 vd = c.out.size() == 1 ? S(1, 0, 0) : R(1, 0);
        const u32 vs = c.size == SZ_S ? S(0, 0, 0) : R(0, 0);
        EXPECT_EQ(exec(V2(c.base, c.size, vd, vs)), 12) << c.name;
        expect_lanes(16, 1, c.out, c.name);
        if (c.out.size() < 4) {
            EXPECT_EQ(cpu.vpr[16 + c.out.size()], 9.0f) << c.name << ": past the result";
        }
    }
}

// vwbn moves the mantissa to the exponent given by its immediate.
TEST_F(VfpuTest, VwbnRebasesTheExponent) {
    const struct {
        u32 in, imm, out;
    } cases[] = {
        {B(3.0f), 130, 0x41300000},  // the mantissa shifted right by two
        {B(3.0f), 126, 0x3F000000},  // shifted left by two, the leading bits lost
        {B(3.0f), 138, 0x45003000},  // shifted right by ten
        {B(-3.0f), 128, B(-3.0f)},  {0x00000000, 5, 5u << 23},
    };
    for (const auto& c : cases) {
        cpu.vpr[0] = bfloat(c.in);
        EXPECT_EQ(exec(0xD3000000 | (c.imm << 16) | (S(0, 0, 0) << 8) | S(1, 0, 0)), 12);
        EXPECT_EQ(fbits(cpu.vpr[16]), c.out) << std::hex << c.in << " " << std::dec << c.imm;
    }
}

// viim loads a signed 16-bit integer as a float, vfim a half float.
TEST_F(VfpuTest, ImmediateLoads) {
    const struct {
        const char* name;
        u32 word, out;
    } cases[] = {
        {"viim -2", 0xDF000000 | (S(1, 2, 3) << 16) | 0xFFFE, B(-2.0f)},
        {"viim 32767", 0xDF000000 | (S(1, 2, 3) << 16) | 0x7FFF, B(32767.0f)},
        {"vfim -1.5", 0xDF800000 | (S(1, 2, 3) << 16) | 0xBE00, B(-1.5f)},
        {"vfim infinity", 0xDF800000 | (S(1, 2, 3) << 16) | 0x7C00, 0x7F800000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exec(c.word), 16) << c.name;
        EXPECT_EQ(fbits(cpu.vpr[16 + 12 + 2]), c.out) << c.name;
    }
}

}  // namespace
