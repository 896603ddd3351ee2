// Element-wise VFPU operations, reductions, vcmp and the quad loads and stores.
// Each executor decodes cpu.instr itself and costs a flat 12 cycles; a selector
// value that names no operation changes nothing and costs 0. Lanes are computed in
// increasing order and written as they are computed, so a destination overlapping a
// source sees the lanes already written.

#include <cmath>
#include <numbers>

#include "core/memory.h"
#include "core/vfpu.h"
#include "core/vfpu_lanes.h"
#include "core/vfpu_regs.h"

using namespace vfpu_detail;

namespace {

constexpr double half_pi = std::numbers::pi / 2.0;

struct operands {
    vfpu_operand d, s, t;
    u32 lanes;
};

inline operands decode(u32 instr) {
    const u32 size = vfpu_size_code(instr);
    return {vfpu_locate(vfpu_vd(instr), size), vfpu_locate(vfpu_vs(instr), size),
            vfpu_locate(vfpu_vt(instr), size), size + 1};
}

template <typename Op>
inline i32 binary(Op op) {
    const operands o = decode(cpu.instr);
    float* const r = cpu.vpr;
    for (u32 i = 0; i < o.lanes; ++i) {
        r[o.d.index + i * o.d.stride] =
            op(r[o.s.index + i * o.s.stride], r[o.t.index + i * o.t.stride]);
    }
    return op_cost;
}

template <typename Op>
inline i32 unary(Op op) {
    const operands o = decode(cpu.instr);
    float* const r = cpu.vpr;
    for (u32 i = 0; i < o.lanes; ++i)
        r[o.d.index + i * o.d.stride] = op(r[o.s.index + i * o.s.stride]);
    return op_cost;
}

// For the operations defined on the bit pattern (moves, sign bit), so that NaN
// payloads survive untouched.
template <typename Op>
inline i32 unary_bits(Op op) {
    const operands o = decode(cpu.instr);
    for (u32 i = 0; i < o.lanes; ++i) {
        store_bits(o.d.index + i * o.d.stride, op(load_bits(o.s.index + i * o.s.stride)));
    }
    return op_cost;
}

// Lane i of vd gets value(i, lanes).
template <typename Value>
inline i32 fill(Value value) {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr);
    const vfpu_operand d = vfpu_locate(vfpu_vd(instr), size);
    for (u32 i = 0; i <= size; ++i) store_bits(d.index + i * d.stride, value(i, size + 1));
    return op_cost;
}

constexpr u32 bits_zero = 0x00000000;
constexpr u32 bits_one = 0x3F800000;

// The reductions write one element: vd is a single whatever the size code says.
inline u32 single_destination(u32 instr) {
    return vfpu_locate(vfpu_vd(instr), 0).index;
}

i32 exec_vdot() {
    const operands o = decode(cpu.instr);
    const float* const r = cpu.vpr;
    float sum = 0.0f;
    for (u32 i = 0; i < o.lanes; ++i) {
        sum = accumulate(sum, r[o.s.index + i * o.s.stride], r[o.t.index + i * o.t.stride]);
    }
    cpu.vpr[single_destination(cpu.instr)] = sum;
    return op_cost;
}

// Homogeneous dot product: the last lane of vs is added as it stands.
i32 exec_vhdp() {
    const operands o = decode(cpu.instr);
    const u32 d = single_destination(cpu.instr);
    if (o.lanes == 1) {
        store_bits(d, load_bits(o.s.index));
        return op_cost;
    }
    const float* const r = cpu.vpr;
    float sum = 0.0f;
    for (u32 i = 0; i + 1 < o.lanes; ++i) {
        sum = accumulate(sum, r[o.s.index + i * o.s.stride], r[o.t.index + i * o.t.stride]);
    }
    sum = round_to_float(static_cast<double>(sum) +
                         static_cast<double>(r[o.s.index + (o.lanes - 1) * o.s.stride]));
    cpu.vpr[d] = sum;
    return op_cost;
}

// Lane predicates of vcmp; conditions outside this set test nothing.
inline bool compare(u32 condition, float s, float t) {
    const bool unordered = std::isnan(s) || std::isnan(t);
    switch (condition) {
        case 1: return s == t;
        case 2: return unordered || t < s;
        case 3: return unordered || t <= s;
        case 5: return s != t;
        case 6: return unordered || s <= t;
        case 7: return unordered || s < t;
        case 8: return s == 0.0f;
        default: return s != 0.0f;  // 12
    }
}

// The result goes to control register 132: bits 0-3 the lanes (lanes beyond the
// size count as true), bit 4 any lane true, bit 5 all four true.
i32 exec_vcmp() {
    const u32 instr = cpu.instr;
    const u32 condition = instr & 0xF;
    u32 mask = 0xF;
    switch (condition) {
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
        case 8:
        case 12: {
            const operands o = decode(instr);
            const float* const r = cpu.vpr;
            for (u32 i = 0; i < o.lanes; ++i) {
                if (!compare(condition, r[o.s.index + i * o.s.stride],
                             r[o.t.index + i * o.t.stride])) {
                    mask &= ~(1u << i);
                }
            }
            break;
        }
        default: break;
    }
    cpu.vfpu_ctrl[4] = mask == 0 ? 0 : mask == 0xF ? 0x3F : (mask | 0x10);
    return op_cost;
}

constexpr u32 sign_bit = 0x80000000;

// Angles are in quarter turns: an input of 1.0 is a right angle.
inline float quarter_sin(float x) {
    return round_to_float(std::sin(static_cast<double>(x) * half_pi));
}

inline float reciprocal_unless_plus_zero(float x) {
    return float_bits(x) == 0 ? 0.0f : 1.0f / x;
}

i32 exec_unary_basic(u32 sub) {
    switch (sub) {
        case 0: return unary_bits([](u32 b) { return b; });              // vmov
        case 1: return unary_bits([](u32 b) { return b & ~sign_bit; });  // vabs
        case 2: return unary_bits([](u32 b) { return b ^ sign_bit; });   // vneg
        case 3:
            return fill([](u32 i, u32 n) { return i + 1 == n ? bits_one : bits_zero; });  // vidt
        case 4:  // vsat0: -0.0 becomes +0.0, NaN passes
            return unary([](float x) { return x > 1.0f ? 1.0f : x <= 0.0f ? 0.0f : x; });
        case 5:  // vsat1
            return unary([](float x) { return x > 1.0f ? 1.0f : x <= -1.0f ? -1.0f : x; });
        case 6: return fill([](u32, u32) { return bits_zero; });  // vzero
        case 7: return fill([](u32, u32) { return bits_one; });   // vone
        default: return 0;
    }
}

i32 exec_unary_math(u32 sub) {
    switch (sub) {
        case 0: return unary(reciprocal_unless_plus_zero);  // vrcp
        case 1:                                             // vrsq
            return unary([](float x) {
                return reciprocal_unless_plus_zero(
                    round_to_float(std::sqrt(static_cast<double>(x))));
            });
        case 2: return unary(quarter_sin);  // vsin
        case 3:                             // vcos
            return unary(
                [](float x) { return round_to_float(std::cos(static_cast<double>(x) * half_pi)); });
        case 4:  // vexp2
            return unary(
                [](float x) { return round_to_float(std::pow(2.0, static_cast<double>(x))); });
        case 5:  // vlog2
            return unary([](float x) {
                return round_to_float(std::log(static_cast<double>(x)) / std::numbers::ln2);
            });
        case 6:  // vsqrt
            return unary([](float x) { return round_to_float(std::sqrt(static_cast<double>(x))); });
        case 7:  // vasin, result in quarter turns
            return unary([](float x) {
                return round_to_float(std::asin(static_cast<double>(x)) *
                                      (2.0 * std::numbers::inv_pi));
            });
        case 8:  // vnrcp
            return unary([](float x) { return float_bits(x) == 0 ? 0.0f : -1.0f / x; });
        case 10:  // vnsin
            return unary([](float x) { return -quarter_sin(x); });
        case 12:  // vrexp2
            return unary([](float x) {
                return reciprocal_unless_plus_zero(
                    round_to_float(std::pow(2.0, static_cast<double>(x))));
            });
        default: return 0;
    }
}

// vcst constants by index (bits 16-20), as exact float bit patterns.
constexpr u32 vcst_bits[32] = {
    0x00000000,  // 0
    0x7FC00000,  // quiet NaN
    0x3FB504F3,  // sqrt 2
    0x3F3504F3,  // 1 / sqrt 2
    0x3F906EBB,  // 2 / sqrt pi
    0x3F22F983,  // 2 / pi
    0x3EA2F983,  // 1 / pi
    0x3F490FDB,  // pi / 4
    0x3FC90FDB,  // pi / 2
    0x40490FDB,  // pi
    0x402DF854,  // e
    0x3FB8AA3B,  // log2 e
    0x3EDE5BD9,  // log10 e
    0x3F317218,  // ln 2
    0x40135D8E,  // ln 10
    0x40C90FDB,  // 2 pi
    0x3F060A92,  // pi / 6
    0x3E9A209B,  // log10 2
    0x40549A78,  // log2 10
    0x3F5DB3D7,  // sqrt 3 / 2
    // 20-31: zero
};

i32 exec_vcst() {
    const u32 bits = vcst_bits[(cpu.instr >> 16) & 0x1F];
    return fill([bits](u32, u32) { return bits; });
}

inline u32 quad_address(u32 instr) {
    const i32 offset = static_cast<i16>(static_cast<u16>(instr & 0xFFFC));
    return cpu.gpr[(instr >> 21) & 0x1F] + static_cast<u32>(offset);
}

// The quad register of lv.q/sv.q: bits 16-20, with bit 0 of the word as its form bit.
inline vfpu_operand quad_register(u32 instr) {
    return vfpu_locate(((instr >> 16) & 0x1F) | ((instr & 1) << 5), 3);
}

}  // namespace

i32 vfpu_exec_group0() {
    switch ((cpu.instr >> 23) & 7) {
        case 0: return binary([](float s, float t) { return s + t; });  // vadd
        case 1: return binary([](float s, float t) { return s - t; });  // vsub
        case 7: return binary([](float s, float t) { return s / t; });  // vdiv
        default: return 0;
    }
}

i32 vfpu_exec_group1() {
    switch ((cpu.instr >> 23) & 7) {
        case 0: return binary([](float s, float t) { return s * t; });  // vmul
        case 1: return exec_vdot();
        case 4: return exec_vhdp();
        default: return 0;
    }
}

i32 vfpu_exec_group3() {
    switch ((cpu.instr >> 23) & 7) {
        case 0: return exec_vcmp();
        // NaN in either lane gives vt in both.
        case 2: return binary([](float s, float t) { return t > s ? s : t; });  // vmin
        case 3: return binary([](float s, float t) { return s > t ? s : t; });  // vmax
        default: return 0;
    }
}

i32 vfpu_exec_group4() {
    const u32 instr = cpu.instr;
    const u32 sub = (instr >> 16) & 0xF;
    switch ((instr >> 20) & 0x3F) {
        case 0: return exec_unary_basic(sub);
        case 1: return exec_unary_math(sub);
        case 4:  // every encoding of this group is the sign operation (vsgn)
            return unary_bits([](u32 b) { return (b & sign_bit) ? 0xBF800000u : bits_one; });
        // vcst's index is bits 16-20, so its bit 4 shares bit 20 with the selector.
        case 6:
        case 7: return exec_vcst();
        default: return 0;
    }
}

i32 vfpu_exec_lvq() {
    const u32 instr = cpu.instr;
    const vfpu_operand d = quad_register(instr);
    const u32 address = quad_address(instr);
    for (u32 i = 0; i < 4; ++i) store_bits(d.index + i * d.stride, mem_read32(address + 4 * i));
    return op_cost;
}

i32 vfpu_exec_svq() {
    const u32 instr = cpu.instr;
    const vfpu_operand s = quad_register(instr);
    const u32 address = quad_address(instr);
    for (u32 i = 0; i < 4; ++i) mem_write32(address + 4 * i, load_bits(s.index + i * s.stride));
    return op_cost;
}
