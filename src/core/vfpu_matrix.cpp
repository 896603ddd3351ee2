// VFPU matrix instructions (primary opcode 0x3C). A matrix operand is the top-left
// L x L block of the matrix named by bits 2-4 of its register number; the other bits
// are not looked at. Element (row i, column j) of matrix m is vpr[m*16 + 4*i + j].

#include "core/vfpu.h"
#include "core/vfpu_lanes.h"
#include "core/vfpu_regs.h"

using namespace vfpu_detail;

namespace {

template <typename Value>
inline i32 fill_block(Value value) {
    const u32 instr = cpu.instr;
    const u32 base = vfpu_matrix_base(vfpu_vd(instr));
    const u32 n = vfpu_size_code(instr) + 1;
    for (u32 i = 0; i < n; ++i) {
        for (u32 j = 0; j < n; ++j) cpu.vpr[base + 4 * i + j] = value(i, j);
    }
    return op_cost;
}

// vd = vs x vt, rows of vd from rows of vs: D(i, j) = sum over k of S(i, k) x T(k, j),
// accumulated like vdot. The disassembler shows vs with bit 5 inverted, so the word an
// assembler makes for "vmmul M0, M1, M2" (vs bit 5 set) reads back as exactly that.
// The product is formed whole before the block is written, so a vd that is also vs or
// vt (M0 = M0 x M1) gets the product of the old matrices.
i32 exec_vmmul() {
    const u32 instr = cpu.instr;
    const u32 d = vfpu_matrix_base(vfpu_vd(instr));
    const u32 s = vfpu_matrix_base(vfpu_vs(instr));
    const u32 t = vfpu_matrix_base(vfpu_vt(instr));
    const u32 n = vfpu_size_code(instr) + 1;
    float* const r = cpu.vpr;
    float product[16];
    for (u32 i = 0; i < n; ++i) {
        for (u32 j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (u32 k = 0; k < n; ++k) sum = accumulate(sum, r[s + 4 * i + k], r[t + 4 * k + j]);
            product[4 * i + j] = sum;
        }
    }
    for (u32 i = 0; i < n; ++i) {
        for (u32 j = 0; j < n; ++j) r[d + 4 * i + j] = product[4 * i + j];
    }
    return op_cost;
}

}  // namespace

i32 vfpu_exec_group6() {
    const u32 instr = cpu.instr;
    switch ((instr >> 23) & 7) {
        case 0: return exec_vmmul();
        case 7:
            // Bits 20-22 are not looked at, so vrot words with bits 16-19 = 3 run vmidt.
            switch ((instr >> 16) & 0xF) {
                case 3: return fill_block([](u32 i, u32 j) { return i == j ? 1.0f : 0.0f; });
                case 6: return fill_block([](u32, u32) { return 0.0f; });
                case 7: return fill_block([](u32, u32) { return 1.0f; });
                default: return 0;
            }
        default: return 0;
    }
}
