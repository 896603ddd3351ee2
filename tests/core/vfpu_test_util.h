/*
 * Builds VFPU instruction words from register numbers, sizes and opcode bases, and runs them on
 * the global cpu. A test makes a word with the encoders, fills cpu.vpr through the fixture, passes
 * the word to exec and compares the lanes afterwards. Element (row y, column x) of matrix m is
 * cpu.vpr[m * 16 + 4 * y + x], and the fixture's helpers and the tests' expected indices rely on
 * that layout. Because the state is global, SetUp resets the cpu and memory before each test.
 */
#pragma once

// Encoders of VFPU words and a fixture that calls the executors directly.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/vfpu.h"
#include "core/vfpu_regs.h"

namespace vfpu_test {

// --- encoders ------------------------------------------------------------------

// Register numbers.
constexpr u32 S(u32 m, u32 x, u32 y) {
    // The row is split: its low bit goes to bit 5 and its high bit to bit 6. S(2, 1, 2) is 1 + 8 +
    // 0x40 = 0x49.
    return x | (m << 2) | ((y & 1) << 5) | ((y >> 1) << 6);
}
constexpr u32 C(u32 m, u32 x) {
    return x | (m << 2);
}  // column vector from row 0
// In a vector number bit 5 means row instead of being part of a coordinate; R(1, 3) is 0x27.
constexpr u32 R(u32 m, u32 y) {
    return y | (m << 2) | 0x20;
}  // row vector from column 0
constexpr u32 M(u32 m) {
    return m << 2;
}

enum : u32 { SZ_S = 0, SZ_P = 1, SZ_T = 2, SZ_Q = 3 };
// The size code is the lane count less one, split over bits 7 and 15: a triple (2) sets only bit
// 15, a quad (3) both.
constexpr u32 size_bits(u32 size) {
    return ((size & 1) << 7) | ((size >> 1) << 15);
}

// Nothing is masked, so register numbers must fit in 7 bits; bit 7 of vd or vs would fall on a
// size bit.
constexpr u32 V3(u32 base, u32 size, u32 vd, u32 vs, u32 vt) {
    return base | size_bits(size) | (vt << 16) | (vs << 8) | vd;
}
constexpr u32 V2(u32 base, u32 size, u32 vd, u32 vs) {
    return V3(base, size, vd, vs, 0);
}

constexpr u32 VADD = 0x60000000, VSUB = 0x60800000, VDIV = 0x63800000;
constexpr u32 VMUL = 0x64000000, VDOT = 0x64800000, VHDP = 0x66000000;
constexpr u32 VCMP = 0x6C000000, VMIN = 0x6D000000, VMAX = 0x6D800000;
constexpr u32 VSCMP = 0x6E800000, VSGE = 0x6F000000, VSLT = 0x6F800000, VSBN = 0x61000000;
constexpr u32 VSCL = 0x65000000, VCRS = 0x66800000, VDET = 0x67000000;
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
// The low two bits of the offset are dropped, so it must be a multiple of 4. Bit 5 of the
// register, the row flag, takes the freed bit 0.
constexpr u32 quad_mem(u32 primary, u32 v, u32 rs, i32 offset) {
    return (primary << 26) | (rs << 21) | ((v & 0x1F) << 16) | (static_cast<u32>(offset) & 0xFFFC) |
           ((v >> 5) & 1);
}
constexpr u32 LVQ = 0x36, SVQ = 0x3E;

constexpr u32 B(float f) {
    return std::bit_cast<u32>(f);
}

inline u32 fbits(float f) {
    u32 b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float bfloat(u32 b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
inline const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Runs a VFPU word through the executor its primary opcode reaches.
inline i32 exec(u32 word) {
    cpu.instr = word;
    switch (word >> 26) {
        case 0x12: return vfpu_exec_cop2();
        case 0x18: return vfpu_exec_group0();
        case 0x19: return vfpu_exec_group1();
        case 0x1B: return vfpu_exec_group3();
        case 0x34: return vfpu_exec_group4();
        case 0x32: return vfpu_exec_lvs();
        case 0x35: return vfpu_exec_lvlr();
        case 0x36: return vfpu_exec_lvq();
        case 0x37: return vfpu_exec_group5();
        case 0x3A: return vfpu_exec_svs();
        case 0x3C: return vfpu_exec_group6();
        case 0x3D: return vfpu_exec_svlr();
        case 0x3E: return vfpu_exec_svq();
        // The -1 also fails a caller that expects 12 cycles.
        default: ADD_FAILURE() << "not a VFPU opcode: " << std::hex << word; return -1;
    }
}

class VfpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs without memory.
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
        // Only the lanes listed in want are checked. Comparing bits tells -0.0 from +0.0.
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

}  // namespace vfpu_test
