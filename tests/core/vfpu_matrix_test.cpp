// VFPU matrix and product instructions: matrix operands with their offsets and
// transposed views, vmmov/vmscl, the transforms (with the vhtfm write shift), vrot,
// the cross and quaternion products, vdet and vscl.

#include <sstream>
#include <string>

#include "vfpu_test_util.h"

namespace {

using namespace vfpu_test;

constexpr u32 VTFM2 = 0xF0800000, VTFM3 = 0xF1000000, VTFM4 = 0xF1800000;
constexpr u32 VMSCL = 0xF2000000, VCRSP = 0xF2800000, VMMOV = 0xF3800000;
constexpr u32 vrot(u32 size, u32 imm, u32 vd, u32 vs) {
    return 0xF3A00000 | (imm << 16) | size_bits(size) | (vs << 8) | vd;
}

// The plain product rows x columns needs vs in the E form; vmmov of an E operand
// transposes.
TEST_F(VfpuTest, VmmovCopiesAndTransposes) {
    for (u32 k = 0; k < 16; ++k) cpu.vpr[k] = static_cast<float>(k);
    fill_matrix(1, 9.0f);
    EXPECT_EQ(exec(V2(VMMOV, SZ_T, M(1), M(0))), 12);
    expect_lanes(16, 1, {0, 1, 2, 9}, "row 0");
    expect_lanes(24, 1, {8, 9, 10, 9}, "row 2");
    expect_lanes(28, 1, {9, 9, 9, 9}, "row 3 is outside the block");

    exec(V2(VMMOV, SZ_Q, M(1), M(0) | 0x20));
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x) EXPECT_EQ(cpu.vpr[16 + 4 * y + x], 4.0f * x + y) << y << x;
}

// A 2x2 operand with bit 6 set takes rows 2-3 (M form) or columns 2-3 (E form); bit 1
// moves the first column (row) to 2.
TEST_F(VfpuTest, MatrixOperandOffsets) {
    for (u32 k = 0; k < 16; ++k) cpu.vpr[k] = static_cast<float>(k);
    const struct {
        const char* name;
        u32 vs;
        std::vector<float> row0, row1;
    } cases[] = {
        {"M002: rows 2-3, columns 0-1", M(0) | 0x40, {8, 9}, {12, 13}},
        {"M020: rows 0-1, columns 2-3", M(0) | 2, {2, 3}, {6, 7}},
        {"M022: rows 2-3, columns 2-3", M(0) | 0x42, {10, 11}, {14, 15}},
        {"E002: transposed rows 0-1, columns 2-3", M(0) | 0x60, {2, 6}, {3, 7}},
    };
    for (const auto& c : cases) {
        fill_matrix(1, 9.0f);
        exec(V2(VMMOV, SZ_P, M(1), c.vs));
        expect_lanes(16, 1, c.row0, c.name);
        expect_lanes(20, 1, c.row1, c.name);
    }
}

TEST_F(VfpuTest, VmsclScalesTheBlock) {
    for (u32 k = 0; k < 16; ++k) cpu.vpr[k] = static_cast<float>(k);
    cpu.vpr[127] = -0.5f;
    fill_matrix(1, 9.0f);
    EXPECT_EQ(exec(V3(VMSCL, SZ_P, M(1), M(0), S(7, 3, 3))), 12);
    expect_lanes(16, 1, {-0.0f, -0.5f, 9, 9}, "row 0");
    expect_lanes(20, 1, {-2, -2.5f, 9, 9}, "row 1");
}

// A case checked by hand: M000 rows (1, 4) and (-3, 1.5), v = (1.25, -3.5): each
// output lane is a column of the matrix dotted with v.
TEST_F(VfpuTest, TransformsDotTheColumnsOfAnMOperand) {
    set_row(0, 0, {1, 4});
    set_row(0, 1, {-3, 1.5f});
    set_row(1, 0, {1.25f, -3.5f});
    EXPECT_EQ(exec(V3(VTFM2, SZ_P, R(2, 0), M(0), R(1, 0))), 12);
    expect_lanes(32, 1, {11.75f, -0.25f}, "vtfm2.p");

    // The E form gives the usual matrix x vector; vhtfm4 adds the last column.
    for (u32 k = 0; k < 16; ++k) cpu.vpr[k] = static_cast<float>(k + 1);
    set_row(1, 0, {1, 0, -1, 2});
    exec(V3(VTFM4, SZ_Q, R(2, 0), M(0) | 0x20, R(1, 0)));
    expect_lanes(32, 1, {1 - 3 + 8.0f, 5 - 7 + 16.0f, 9 - 11 + 24.0f, 13 - 15 + 32.0f}, "vtfm4");
    exec(V3(VTFM4, SZ_T, R(2, 0), M(0) | 0x20, R(1, 0)));  // vhtfm4: size code 2
    expect_lanes(32, 1, {1 - 3 + 4.0f, 5 - 7 + 8.0f, 9 - 11 + 12.0f, 13 - 15 + 16.0f}, "vhtfm4");
    set_row(2, 0, {7, 7, 7, 7});
    exec(V3(VTFM3, SZ_T, R(2, 0), M(0) | 0x20, R(1, 0)));
    expect_lanes(32, 1, {1 - 3.0f, 5 - 7.0f, 9 - 11.0f, 7}, "vtfm3 writes three lanes");
    exec(V3(VTFM3, SZ_P, R(2, 0), M(0) | 0x20, R(1, 0)));  // vhtfm3: size code 1
    expect_lanes(32, 1, {1 + 3.0f, 5 + 7.0f, 9 + 11.0f, 7}, "vhtfm3");
}

// vhtfm2 and vhtfm3 with a destination of 64 and above write one lane early (pair) or
// one lane late, wrapping round (triple); below 64 they write where they should.
TEST_F(VfpuTest, VhtfmWriteShiftForHighDestinations) {
    for (u32 k = 0; k < 16; ++k) cpu.vpr[k] = static_cast<float>(k + 1);
    set_row(1, 0, {2, 1});
    const struct {
        const char* name;
        u32 word, first, stride;
        std::vector<float> lanes;  // the destination's row or column, all four
    } cases[] = {
        {"vhtfm2 R500", V3(VTFM2, SZ_S, R(5, 0), M(0) | 0x20, S(1, 0, 0)), 80, 1, {4, 16, 0, 0}},
        {"vhtfm2 R520",
         V3(VTFM2, SZ_S, R(5, 0) | 0x40, M(0) | 0x20, S(1, 0, 0)),
         80,
         1,
         {0, 4, 16, 0}},
        {"vhtfm2 C602",
         V3(VTFM2, SZ_S, C(6, 0) | 0x40, M(0) | 0x20, S(1, 0, 0)),
         96,
         4,
         {0, 4, 16, 0}},
        {"vhtfm3 R510",
         V3(VTFM3, SZ_P, R(5, 0) | 0x40, M(0) | 0x20, R(1, 0)),
         80,
         1,
         {39, 0, 7, 23}},
        {"vhtfm3 C601",
         V3(VTFM3, SZ_P, C(6, 0) | 0x40, M(0) | 0x20, R(1, 0)),
         96,
         4,
         {39, 0, 7, 23}},
    };
    for (const auto& c : cases) {
        fill_matrix(5, 0.0f);
        fill_matrix(6, 0.0f);
        EXPECT_EQ(exec(c.word), 12) << c.name;
        expect_lanes(c.first, c.stride, c.lanes, c.name);
    }
}

// vrot's lane table per size, as the unit's documentation lists it: c the cosine, s the
// sine, one entry per immediate 0-31.
const char* const kRotPair[32] = {"c,s",  "s,c",  "s,0",   "s,0",  "c,s",  "s,c",  "0,s",  "0,s",
                                  "c,0",  "0,c",  "s,s",   "0,0",  "c,0",  "0,c",  "0,0",  "s,s",
                                  "c,-s", "-s,c", "-s,0",  "-s,0", "c,-s", "-s,c", "0,-s", "0,-s",
                                  "c,0",  "0,c",  "-s,-s", "0,0",  "c,0",  "0,c",  "0,0",  "-s,-s"};
const char* const kRotTriple[32] = {
    "c,s,s",   "s,c,0",  "s,0,c",   "s,0,0",  "c,s,0",  "s,c,s",   "0,s,c",  "0,s,0",
    "c,0,s",   "0,c,s",  "s,s,c",   "0,0,s",  "c,0,0",  "0,c,0",   "0,0,c",  "s,s,s",
    "c,-s,-s", "-s,c,0", "-s,0,c",  "-s,0,0", "c,-s,0", "-s,c,-s", "0,-s,c", "0,-s,0",
    "c,0,-s",  "0,c,-s", "-s,-s,c", "0,0,-s", "c,0,0",  "0,c,0",   "0,0,c",  "-s,-s,-s"};
const char* const kRotQuad[32] = {
    "c,s,s,s",    "s,c,0,0",  "s,0,c,0",    "s,0,0,c",   "c,s,0,0",  "s,c,s,s",    "0,s,c,0",
    "0,s,0,c",    "c,0,s,0",  "0,c,s,0",    "s,s,c,s",   "0,0,s,c",  "c,0,0,s",    "0,c,0,s",
    "0,0,c,s",    "s,s,s,c",  "c,-s,-s,-s", "-s,c,0,0",  "-s,0,c,0", "-s,0,0,c",   "c,-s,0,0",
    "-s,c,-s,-s", "0,-s,c,0", "0,-s,0,c",   "c,0,-s,0",  "0,c,-s,0", "-s,-s,c,-s", "0,0,-s,c",
    "c,0,0,-s",   "0,c,0,-s", "0,0,c,-s",   "-s,-s,-s,c"};

TEST_F(VfpuTest, VrotPlacesSineAndCosine) {
    // A third of a quarter turn: sine 0.5, cosine 0.8660254, easy to tell apart.
    const float angle = 1.0f / 3.0f;
    const float s = 0.5f, c = 0.8660254f;
    const struct {
        u32 size;
        const char* const* table;
    } sizes[] = {{SZ_P, kRotPair}, {SZ_T, kRotTriple}, {SZ_Q, kRotQuad}};
    for (const auto& z : sizes) {
        for (u32 imm = 0; imm < 32; ++imm) {
            cpu.vpr[127] = angle;
            fill_matrix(2, 9.0f);
            EXPECT_EQ(exec(vrot(z.size, imm, R(2, 0), S(7, 3, 3))), 12);
            std::stringstream lanes(z.table[imm]);
            std::string lane;
            for (u32 i = 0; std::getline(lanes, lane, ','); ++i) {
                const float want = lane == "c" ? c : lane == "s" ? s : lane == "-s" ? -s : 0.0f;
                EXPECT_NEAR(cpu.vpr[32 + i], want, 4.8e-7) << z.table[imm] << " lane " << i;
            }
            if (z.size < SZ_Q) {
                EXPECT_EQ(cpu.vpr[32 + z.size + 1], 9.0f) << "past the vector";
            }
        }
    }
}

TEST_F(VfpuTest, CrossAndQuaternionProducts) {
    set_row(0, 0, {1, 2, 3, 4});
    set_row(1, 0, {5, 6, 7, 8});
    EXPECT_EQ(exec(V3(VCRSP, SZ_T, R(2, 0), R(0, 0), R(1, 0))), 12);
    expect_lanes(32, 1, {2 * 7 - 3 * 6, 3 * 5 - 1 * 7, 1 * 6 - 2 * 5.0f}, "vcrsp.t");
    EXPECT_EQ(exec(V3(VCRS, SZ_T, R(2, 0), R(0, 0), R(1, 0))), 12);
    expect_lanes(32, 1, {2 * 7, 3 * 5, 1 * 6.0f}, "vcrs.t: the first halves");
    EXPECT_EQ(exec(V3(VCRSP, SZ_Q, R(2, 0), R(0, 0), R(1, 0))), 12);  // vqmul.q
    expect_lanes(32, 1, {24, 48, 48, -6}, "(1, 2, 3, 4) x (5, 6, 7, 8) as quaternions");

    set_row(0, 0, {1, 0, 0, 0});
    set_row(1, 0, {0, 1, 0, 0});
    exec(V3(VCRSP, SZ_Q, R(2, 0), R(0, 0), R(1, 0)));
    expect_lanes(32, 1, {0, 0, 1, 0}, "i j = k");
}

TEST_F(VfpuTest, VdetAndVscl) {
    set_row(0, 0, {3, 5});
    set_row(1, 0, {2, 7});
    fill_matrix(2, 9.0f);
    EXPECT_EQ(exec(V3(VDET, SZ_P, S(2, 1, 0), R(0, 0), R(1, 0))), 12);
    expect_lanes(32, 1, {9, 3 * 7 - 5 * 2.0f, 9, 9}, "vdet writes one single");
    // The products are subtracted before rounding: a rounded product would give 0.
    const float a = 1.0f + 0x1p-12f;
    set_row(0, 0, {a, 1});
    set_row(1, 0, {1 + 0x1p-11f, a});
    exec(V3(VDET, SZ_P, S(2, 0, 0), R(0, 0), R(1, 0)));
    EXPECT_EQ(cpu.vpr[32], 0x1p-24f);

    set_row(0, 0, {1, -2, 3});
    cpu.vpr[20] = 2.5f;
    EXPECT_EQ(exec(V3(VSCL, SZ_T, R(2, 0), R(0, 0), S(1, 0, 1))), 12);
    expect_lanes(32, 1, {2.5f, -5, 7.5f}, "vscl.t");
}

}  // namespace
