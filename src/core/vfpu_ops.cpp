// VFPU groups 0, 1 and 3 (primary opcodes 0x18, 0x19, 0x1B): element-wise binary
// arithmetic, the reductions and products, and the comparisons. Each costs a flat 12
// cycles.

#include <cmath>

#include "core/vfpu.h"
#include "core/vfpu_lanes.h"
#include "core/vfpu_regs.h"

using namespace vfpu_detail;

namespace {

// vd[i] = op(vs[i], vt[i]) on bit patterns.
template <typename Op>
inline i32 binary_bits(u32 accept, Op op) {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr), n = size + 1;
    u32 s[4], t[4], d[4];
    read_vs(s, instr, size, n, accept);
    read_vt(t, instr, size, n, accept);
    for (u32 i = 0; i < n; ++i) d[i] = op(s[i], t[i]);
    write_vd(d, instr, size, n, accept);
    return op_cost;
}

template <typename Op>
inline i32 binary(u32 accept, Op op) {
    return binary_bits(accept,
                       [op](u32 s, u32 t) { return float_bits(op(bits_float(s), bits_float(t))); });
}

// A result in vd alone: the reductions write one element whatever the size code says.
inline void write_single(u32 instr, float value, u32 accept) {
    const u32 d[4] = {float_bits(value)};
    write_vd(d, instr, 0, 1, accept);
}

i32 exec_vdot() {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr), n = size + 1;
    u32 s[4], t[4];
    read_vs(s, instr, size, n, PFX_STD);
    read_vt(t, instr, size, n, PFX_STD);
    float sum = 0.0f;
    for (u32 i = 0; i < n; ++i) sum = accumulate(sum, bits_float(s[i]), bits_float(t[i]));
    write_single(instr, sum, PFX_STD);
    return op_cost;
}

// Homogeneous dot product: the last lane of vs counts as 1, so the last lane of vt is
// added as it stands.
i32 exec_vhdp() {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr), n = size + 1;
    u32 s[4], t[4];
    read_vs(s, instr, size, n, PFX_T | PFX_D);
    read_vt(t, instr, size, n, PFX_T | PFX_D);
    float sum = 0.0f;
    for (u32 i = 0; i + 1 < n; ++i) sum = accumulate(sum, bits_float(s[i]), bits_float(t[i]));
    sum = accumulate(sum, 1.0f, bits_float(t[n - 1]));
    write_single(instr, sum, PFX_T | PFX_D);
    return op_cost;
}

// vd = vs x vt[0], vt a single.
i32 exec_vscl() {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr), n = size + 1;
    u32 s[4], t[4], d[4];
    read_vs(s, instr, size, n, PFX_S | PFX_D);
    read_vt(t, instr, 0, 1, PFX_S | PFX_D);
    const float scale = bits_float(t[0]);
    for (u32 i = 0; i < n; ++i) d[i] = float_bits(bits_float(s[i]) * scale);
    write_vd(d, instr, size, n, PFX_S | PFX_D);
    return op_cost;
}

// The determinant of the 2x2 matrix with rows vs and vt (pairs), rounded once.
i32 exec_vdet() {
    const u32 instr = cpu.instr;
    u32 s[4], t[4];
    read_vs(s, instr, 1, 2, PFX_S | PFX_D);
    read_vt(t, instr, 1, 2, PFX_S | PFX_D);
    const double a = static_cast<double>(bits_float(s[0])) * bits_float(t[1]);
    const double b = static_cast<double>(bits_float(s[1])) * bits_float(t[0]);
    write_single(instr, round_to_float(a - b), PFX_S | PFX_D);
    return op_cost;
}

// The partial cross product of two triples: (s1 t2, s2 t0, s0 t1).
i32 exec_vcrs() {
    const u32 instr = cpu.instr;
    u32 s[4], t[4], d[4];
    read_vs(s, instr, 2, 3, PFX_D);
    read_vt(t, instr, 2, 3, PFX_D);
    for (u32 i = 0; i < 3; ++i)
        d[i] = float_bits(bits_float(s[(i + 1) % 3]) * bits_float(t[(i + 2) % 3]));
    write_vd(d, instr, 2, 3, PFX_D);
    return op_cost;
}

// The exponent of vs replaced by vt + 127 (vt an integer word); zero, infinity and
// NaN pass unchanged.
u32 scale_exponent(u32 s, u32 t) {
    const u32 e = (s >> 23) & 0xFF;
    if (e == 0 || e == 0xFF) return s;
    return (s & 0x807FFFFF) | (((t + 127) & 0xFF) << 23);
}

bool compare(u32 condition, float s, float t) {
    switch (condition) {
        case 0: return false;
        case 1: return s == t;
        case 2: return s < t;
        case 3: return s <= t;
        case 4: return true;
        case 5: return s != t;
        case 6: return s >= t;
        case 7: return s > t;
        case 8: return s == 0.0f;
        case 9: return std::isnan(s);
        case 10: return std::isinf(s);
        case 11: return !std::isfinite(s);
        case 12: return s != 0.0f;
        case 13: return !std::isnan(s);
        case 14: return !std::isinf(s);
        default: return std::isfinite(s);
    }
}

// The condition register gets one bit per lane compared (the bits of lanes beyond the
// size keep their value), bit 4 when any of those lanes is true, bit 5 when all are.
i32 exec_vcmp() {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr), n = size + 1;
    u32 s[4], t[4];
    read_vs(s, instr, size, n, PFX_S | PFX_T);
    read_vt(t, instr, size, n, PFX_S | PFX_T);
    const u32 condition = instr & 0xF;
    u32 lanes = 0;
    for (u32 i = 0; i < n; ++i)
        if (compare(condition, bits_float(s[i]), bits_float(t[i]))) lanes |= 1u << i;
    const u32 examined = (1u << n) - 1;
    u32 cc = (cpu.vfpu_ctrl[VFPU_CC] & 0xF & ~examined) | lanes;
    if (lanes) cc |= 0x10;
    if (lanes == examined) cc |= 0x20;
    cpu.vfpu_ctrl[VFPU_CC] = cc;
    return op_cost;
}

i32 group0() {
    switch ((cpu.instr >> 23) & 7) {
        case 0: return binary(PFX_STD, [](float s, float t) { return s + t; });  // vadd
        case 1: return binary(PFX_STD, [](float s, float t) { return s - t; });  // vsub
        case 2: return binary_bits(PFX_STD, scale_exponent);                     // vsbn
        case 7:                                                                  // vdiv
            return binary(PFX_STD | PFX_SINGLE, [](float s, float t) { return s / t; });
        default: return unused_encoding();
    }
}

i32 group1() {
    switch ((cpu.instr >> 23) & 7) {
        case 0: return binary(PFX_STD, [](float s, float t) { return s * t; });  // vmul
        case 1: return exec_vdot();
        case 2: return exec_vscl();
        case 4: return exec_vhdp();
        case 5: return vfpu_size_code(cpu.instr) == 2 ? exec_vcrs() : unused_encoding();
        case 6: return vfpu_size_code(cpu.instr) == 1 ? exec_vdet() : unused_encoding();
        default: return unused_encoding();
    }
}

i32 group3() {
    switch ((cpu.instr >> 23) & 7) {
        case 0: return exec_vcmp();
        case 2: return binary(PFX_STD, [](float s, float t) { return std::fmin(s, t); });
        case 3: return binary(PFX_STD, [](float s, float t) { return std::fmax(s, t); });
        case 5:  // vscmp
            return binary(PFX_STD, [](float s, float t) {
                return s < t ? -1.0f : s > t ? 1.0f : 0.0f;
            });
        case 6: return binary(PFX_STD, [](float s, float t) { return s >= t ? 1.0f : 0.0f; });
        case 7: return binary(PFX_STD, [](float s, float t) { return s < t ? 1.0f : 0.0f; });
        default: return unused_encoding();
    }
}

}  // namespace

i32 vfpu_exec_group0() {
    const i32 cost = group0();
    vfpu_drop_prefixes();
    return cost;
}

i32 vfpu_exec_group1() {
    const i32 cost = group1();
    vfpu_drop_prefixes();
    return cost;
}

i32 vfpu_exec_group3() {
    const i32 cost = group3();
    vfpu_drop_prefixes();
    return cost;
}
