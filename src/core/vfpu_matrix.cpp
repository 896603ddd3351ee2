// VFPU group 6 (primary opcode 0x3C): the matrix instructions, the transforms, the
// full cross product and the quaternion product, and vrot. Bits 23-25 pick the
// instruction: 0 vmmul, 1-3 vtfm2-4 / vhtfm2-4 (told apart by the size code), 4 vmscl,
// 5 vcrsp / vqmul, 7 vmmov, vmidt, vmzero, vmone (bits 16-22) and vrot (bits 21-22 =
// 1). None takes a prefix. Each costs 12 cycles.
//
// A matrix operand is a list of L vectors (core/vfpu_lanes.h: matrix_element); with
// M-form operands vmmul gives vd = transpose(vs) x vt and vtfm gives
// transpose(vs) x vt, so an assembler writes vs in the E form for the plain product.

#include <cmath>
#include <numbers>

#include "core/vfpu.h"
#include "core/vfpu_lanes.h"
#include "core/vfpu_regs.h"

using namespace vfpu_detail;

namespace {

inline u32 element(u32 v, u32 size, u32 j, u32 k) {
    return matrix_element(v, size, j, k);
}

// Every element of the block, vector j and lane k, from value(j, k) (already bits).
template <typename Value>
inline i32 fill_block(Value value) {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr), n = size + 1;
    const u32 d = vfpu_vd(instr);
    u32 out[16];
    for (u32 j = 0; j < n; ++j)
        for (u32 k = 0; k < n; ++k) out[4 * j + k] = value(j, k);
    for (u32 j = 0; j < n; ++j)
        for (u32 k = 0; k < n; ++k) store_bits(element(d, size, j, k), out[4 * j + k]);
    return op_cost;
}

// The n x n block of matrix operand v as vectors: out[4 * j + k] is lane k of vector j.
inline void load_block(float out[16], u32 v, u32 size, u32 n) {
    for (u32 j = 0; j < n; ++j)
        for (u32 k = 0; k < n; ++k) out[4 * j + k] = cpu.vpr[element(v, size, j, k)];
}

// vd[j][k] = sum over i of vs[k][i] x vt[j][i], accumulated like vdot; the product is
// formed whole before it is written. One body per size, so the loops unroll.
template <u32 N>
i32 vmmul_n() {
    const u32 instr = cpu.instr;
    constexpr u32 size = N - 1;
    float a[16], b[16], sum[16] = {};
    load_block(a, vfpu_vs(instr), size, N);
    load_block(b, vfpu_vt(instr), size, N);
    for (u32 i = 0; i < N; ++i)
        for (u32 j = 0; j < N; ++j)
            for (u32 k = 0; k < N; ++k)
                sum[4 * j + k] = accumulate(sum[4 * j + k], a[4 * k + i], b[4 * j + i]);
    const u32 d = vfpu_vd(instr);
    for (u32 j = 0; j < N; ++j)
        for (u32 k = 0; k < N; ++k) cpu.vpr[element(d, size, j, k)] = sum[4 * j + k];
    return op_cost;
}

i32 exec_vmmul() {
    switch (vfpu_size_code(cpu.instr)) {
        case 1: return vmmul_n<2>();
        case 2: return vmmul_n<3>();
        case 3: return vmmul_n<4>();
        default: return unused_encoding();
    }
}

// vtfmN: vd[i] = vs[i] . vt over N lanes. vhtfmN: vt has N-1 lanes and the last lane
// of each vs vector is added as it stands; the size code is N-2. The hardware writes
// vhtfm2 and vhtfm3 to a vd of 64 and above (bit 6 set) one lane early (pair) or one
// lane late, wrapping (triple).
i32 exec_transform(u32 n) {
    const u32 instr = cpu.instr;
    const u32 code = vfpu_size_code(instr);
    const bool homogeneous = code + 2 == n;
    if (!homogeneous && code + 1 != n) return unused_encoding();
    const u32 size = n - 1;
    const u32 s = vfpu_vs(instr), vd = vfpu_vd(instr);
    u32 t[4];
    read_vector(t, vfpu_vt(instr), homogeneous ? size - 1 : size, homogeneous ? n - 1 : n, 0, 1);
    const float* const r = cpu.vpr;
    u32 out[4];
    for (u32 i = 0; i < n; ++i) {
        float sum = 0.0f;
        const u32 m = homogeneous ? n - 1 : n;
        for (u32 k = 0; k < m; ++k)
            sum = accumulate(sum, r[element(s, size, i, k)], bits_float(t[k]));
        if (homogeneous) sum = accumulate(sum, 1.0f, r[element(s, size, i, n - 1)]);
        out[i] = float_bits(sum);
    }
    if (homogeneous && (vd & 0x40) && n < 4) {
        const u32 x = vd & 3, base = ((vd >> 2) & 7) * 16;
        const u32 first = n == 2 ? 1 : 2;
        for (u32 i = 0; i < n; ++i) {
            const u32 p = (first + i) & 3;
            store_bits((vd & 0x20) ? base + 4 * x + p : base + x + 4 * p, out[i]);
        }
        return op_cost;
    }
    write_vector(out, vd, size, n, 0);
    return op_cost;
}

// vd = vs x vt[0], vt a single.
i32 exec_vmscl() {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr);
    const u32 s = vfpu_vs(instr);
    const float scale = cpu.vpr[vfpu_locate(vfpu_vt(instr), 0).index];
    const float* const r = cpu.vpr;
    return fill_block([=](u32 j, u32 k) { return float_bits(r[element(s, size, j, k)] * scale); });
}

i32 exec_vmmov() {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr);
    const u32 s = vfpu_vs(instr);
    return fill_block([=](u32 j, u32 k) { return load_bits(element(s, size, j, k)); });
}

// vcrsp.t: the cross product; vqmul.q: the quaternion product (x, y, z, w), each lane
// summed exactly and rounded once.
i32 exec_cross_or_quaternion() {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr);
    if (size != 2 && size != 3) return unused_encoding();
    const u32 n = size + 1;
    u32 sb[4], tb[4], d[4];
    read_vs(sb, instr, size, n, 0);
    read_vt(tb, instr, size, n, 0);
    double s[4], t[4];
    for (u32 i = 0; i < n; ++i) s[i] = bits_float(sb[i]), t[i] = bits_float(tb[i]);
    double out[4];
    if (size == 2) {
        out[0] = s[1] * t[2] - s[2] * t[1];
        out[1] = s[2] * t[0] - s[0] * t[2];
        out[2] = s[0] * t[1] - s[1] * t[0];
    } else {
        out[0] = s[3] * t[0] - s[2] * t[1] + s[1] * t[2] + s[0] * t[3];
        out[1] = s[3] * t[1] + s[2] * t[0] + s[1] * t[3] - s[0] * t[2];
        out[2] = s[3] * t[2] + s[2] * t[3] - s[1] * t[0] + s[0] * t[1];
        out[3] = s[3] * t[3] - s[2] * t[2] - s[1] * t[1] - s[0] * t[0];
    }
    for (u32 i = 0; i < n; ++i) d[i] = float_bits(round_to_float(out[i]));
    write_vd(d, instr, size, n, 0);
    return op_cost;
}

// vrot: a row of a rotation matrix from the angle in the single vs (quarter turns).
// Bits 16-17 of the word give the lane of the cosine, bits 18-19 that of the sine
// and bit 20 negates the sine; when both lanes are one, every other lane gets the
// sine. Lanes past the vector's size are dropped.
i32 exec_vrot() {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr), n = size + 1;
    const u32 imm = (instr >> 16) & 0x1F;
    const float angle = cpu.vpr[vfpu_locate(vfpu_vs(instr), 0).index];
    const double a = std::fmod(static_cast<double>(angle), 4.0) * (std::numbers::pi / 2.0);
    float sine = round_to_float(std::sin(a));
    const float cosine = round_to_float(std::cos(a));
    if (imm & 0x10) sine = -sine;
    const u32 c_lane = imm & 3, s_lane = (imm >> 2) & 3;
    u32 d[4];
    for (u32 i = 0; i < n; ++i) {
        float v;
        if (i == c_lane)
            v = cosine;
        else if (c_lane == s_lane || i == s_lane)
            v = sine;
        else
            v = 0.0f;
        d[i] = float_bits(v);
    }
    write_vd(d, instr, size, n, 0);
    return op_cost;
}

i32 group6() {
    const u32 instr = cpu.instr;
    switch ((instr >> 23) & 7) {
        case 0: return exec_vmmul();
        case 1: return exec_transform(2);
        case 2: return exec_transform(3);
        case 3: return exec_transform(4);
        case 4: return exec_vmscl();
        case 5: return exec_cross_or_quaternion();
        case 7:
            if (((instr >> 21) & 3) == 1) return exec_vrot();
            switch ((instr >> 16) & 0x7F) {
                case 0: return exec_vmmov();
                case 3:
                    return fill_block([](u32 j, u32 k) { return j == k ? bits_one : bits_zero; });
                case 6: return fill_block([](u32, u32) { return bits_zero; });
                case 7: return fill_block([](u32, u32) { return bits_one; });
                default: return unused_encoding();
            }
        default: return unused_encoding();
    }
}

}  // namespace

i32 vfpu_exec_group6() {
    const i32 cost = group6();
    vfpu_drop_prefixes();
    return cost;
}
