#pragma once

// Element access shared by the VFPU executors. Registers are floats, but moves, loads,
// stores, the integer instructions and the prefixes work on bit patterns, so lanes
// are carried as words and turned into floats only by the arithmetic.
//
// Every executor reads all its source lanes before it writes any: the hardware gives
// the right result when a destination overlaps a source.

#include <bit>
#include <cstring>
#include <limits>

#include "core/cpu.h"
#include "core/vfpu.h"
#include "core/vfpu_regs.h"

namespace vfpu_detail {

inline u32 load_bits(u32 index) {
    u32 bits;
    std::memcpy(&bits, &cpu.vpr[index], 4);
    return bits;
}

inline void store_bits(u32 index, u32 bits) {
    std::memcpy(&cpu.vpr[index], &bits, 4);
}

inline u32 float_bits(float f) {
    return std::bit_cast<u32>(f);
}
inline float bits_float(u32 b) {
    return std::bit_cast<float>(b);
}

// double -> float with round-to-nearest. A finite double beyond float's range is
// undefined behaviour for a plain cast, so overflow is turned into the infinity that
// IEEE rounding gives: at FLT_MAX plus half an ulp and above.
inline float round_to_float(double d) {
    constexpr double overflow = 0x1.ffffffp127;
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (d >= overflow) return inf;
    if (d <= -overflow) return -inf;
    return static_cast<float>(d);
}

// One step of the dot-product accumulation: the product is exact in double, the
// running sum is rounded to float after each lane.
inline float accumulate(float sum, float a, float b) {
    return round_to_float(static_cast<double>(sum) +
                          static_cast<double>(a) * static_cast<double>(b));
}

inline constexpr i32 op_cost = 12;
inline constexpr u32 bits_zero = 0x00000000;
inline constexpr u32 bits_one = 0x3F800000;
inline constexpr u32 sign_bit = 0x80000000;

// Lane k of vector v of the given size, counted from its first lane and wrapping
// inside the row or column that holds it (a swizzle may name a lane past the end).
// A single is taken as the column it sits in.
constexpr u32 vector_lane(u32 v, u32 size_code, u32 k) {
    const u32 x = v & 3;
    const u32 base = ((v >> 2) & 7) * 16;
    const u32 b6 = (v >> 6) & 1;
    u32 first;
    switch (size_code & 3) {
        case 0: return base + x + 4 * ((((v >> 5) & 3) + k) & 3);
        case 1: first = 2 * b6; break;
        case 2: first = b6; break;
        default: first = 0; break;
    }
    const u32 p = (first + k) & 3;
    return (v & 0x20) ? base + 4 * x + p : base + x + 4 * p;
}

// Element k of vector j of matrix operand v (an L x L block, L = size code + 1). A
// matrix is L column vectors (M form, bit 5 clear) or L row vectors (E form); bits
// 0-1 give the first column (first row for E) and bit 6 the other offset, as for
// vectors. Offsets that leave the matrix wrap inside it.
constexpr u32 matrix_element(u32 v, u32 size_code, u32 j, u32 k) {
    const u32 f = v & 3;
    const u32 base = ((v >> 2) & 7) * 16;
    const u32 b6 = (v >> 6) & 1;
    const u32 o = (size_code & 3) == 1 ? 2 * b6 : (size_code & 3) == 2 ? b6 : 0;
    const u32 outer = (f + j) & 3, inner = (o + k) & 3;
    return (v & 0x20) ? base + 4 * outer + inner : base + 4 * inner + outer;
}

// A half float as the unit widens it: exponent 0 gives a signed zero (no denormals),
// exponent 31 becomes 255 with the 10-bit mantissa copied unshifted.
constexpr u32 half_to_float(u32 h) {
    const u32 sign = (h & 0x8000) << 16;
    const u32 e = (h >> 10) & 0x1F, m = h & 0x3FF;
    if (e == 0) return sign;
    if (e == 31) return sign | 0x7F800000 | m;
    return sign | ((e + 112) << 23) | (m << 13);
}

// Which parts of the prefixes an instruction honours.
inline constexpr u32 PFX_S = 1;        // the whole source prefix on vs
inline constexpr u32 PFX_S_SWIZ = 2;   // only the swizzle of the source prefix
inline constexpr u32 PFX_T = 4;        // the whole target prefix on vt
inline constexpr u32 PFX_D = 8;        // saturation and write mask on vd
inline constexpr u32 PFX_D_MASK = 16;  // only the write mask
inline constexpr u32 PFX_SINGLE = 32;  // the above only in the single form
inline constexpr u32 PFX_STD = PFX_S | PFX_T | PFX_D;

// The prefix constants: swizzle + 4 x the absolute bit selects one.
inline constexpr u32 prefix_constants[8] = {
    0x00000000, 0x3F800000, 0x40000000, 0x3F000000,  // 0, 1, 2, 1/2
    0x40400000, 0x3EAAAAAB, 0x3E800000, 0x3E2AAAAB,  // 3, 1/3, 1/4, 1/6
};

// A source lane through prefix p: swizzle, then absolute value or a constant, then
// negation, all on bits. swizzle_only keeps just the first step.
[[gnu::cold]] inline void apply_source_prefix(u32 out[4], u32 v, u32 size_code, u32 n, u32 p,
                                              bool swizzle_only) {
    u32 raw[4];
    for (u32 k = 0; k < 4; ++k) raw[k] = load_bits(vector_lane(v, size_code, k));
    for (u32 i = 0; i < n; ++i) {
        const u32 swizzle = (p >> (2 * i)) & 3;
        if (swizzle_only) {
            out[i] = raw[swizzle];
            continue;
        }
        const bool absolute = (p >> (8 + i)) & 1;
        u32 bits;
        if ((p >> (12 + i)) & 1) {
            bits = prefix_constants[swizzle + 4 * absolute];
        } else {
            bits = raw[swizzle];
            if (absolute) bits &= ~sign_bit;
        }
        if ((p >> (16 + i)) & 1) bits ^= sign_bit;
        out[i] = bits;
    }
}

inline bool prefix_applies(u32 pending_bit, u32 accept, u32 wanted, u32 size_code) {
    return (cpu.vfpu_pfx_pending & pending_bit) && (accept & wanted) &&
           (!(accept & PFX_SINGLE) || size_code == 0);
}

// Reads n lanes of vector v. which is 0 for vs (prefix S) and 1 for vt (prefix T).
inline void read_vector(u32 out[4], u32 v, u32 size_code, u32 n, u32 accept, u32 which) {
    const u32 full = which == 0 ? PFX_S : PFX_T;
    const u32 swiz = which == 0 ? PFX_S_SWIZ : 0;
    if (prefix_applies(1u << which, accept, full | swiz, size_code)) [[unlikely]] {
        apply_source_prefix(out, v, size_code, n, cpu.vfpu_ctrl[which], (accept & full) == 0);
        return;
    }
    const vfpu_operand o = vfpu_locate(v, size_code);
    for (u32 i = 0; i < n; ++i) out[i] = load_bits(o.index + i * o.stride);
}

inline void read_vs(u32 out[4], u32 instr, u32 size_code, u32 n, u32 accept) {
    read_vector(out, vfpu_vs(instr), size_code, n, accept, 0);
}
inline void read_vt(u32 out[4], u32 instr, u32 size_code, u32 n, u32 accept) {
    read_vector(out, vfpu_vt(instr), size_code, n, accept, 1);
}

// Saturation of the destination prefix: 1 clamps to [0, 1] (-0.0 becomes +0.0),
// 3 to [-1, 1]; NaN passes.
inline u32 saturate(u32 bits, u32 mode) {
    const float x = bits_float(bits);
    if (mode == 1) return x > 1.0f ? bits_one : x <= 0.0f ? bits_zero : bits;
    if (mode == 3) return x > 1.0f ? bits_one : x < -1.0f ? 0xBF800000u : bits;
    return bits;
}

[[gnu::cold]] inline void write_prefixed(const u32 in[4], u32 v, u32 size_code, u32 n,
                                         bool mask_only) {
    const u32 p = cpu.vfpu_ctrl[VFPU_PFXD];
    const vfpu_operand o = vfpu_locate(v, size_code);
    for (u32 i = 0; i < n; ++i) {
        if ((p >> (8 + i)) & 1) continue;  // masked: the lane keeps its value
        store_bits(o.index + i * o.stride, mask_only ? in[i] : saturate(in[i], (p >> (2 * i)) & 3));
    }
}

// Writes n lanes of vector v through the destination prefix.
inline void write_vector(const u32 in[4], u32 v, u32 size_code, u32 n, u32 accept) {
    if (prefix_applies(4, accept, PFX_D | PFX_D_MASK, size_code)) [[unlikely]] {
        write_prefixed(in, v, size_code, n, (accept & PFX_D) == 0);
        return;
    }
    const vfpu_operand o = vfpu_locate(v, size_code);
    for (u32 i = 0; i < n; ++i) store_bits(o.index + i * o.stride, in[i]);
}

inline void write_vd(const u32 in[4], u32 instr, u32 size_code, u32 n, u32 accept) {
    write_vector(in, vfpu_vd(instr), size_code, n, accept);
}

// An encoding of the vector unit's opcode space that no instruction uses: reported
// once per word, costs 0, changes nothing.
i32 unused_encoding();

}  // namespace vfpu_detail
