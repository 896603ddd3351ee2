// VFPU loads and stores (lv.s, sv.s, lv.q, sv.q and the unaligned quad halves) and
// group 5 (primary opcode 0x37): the prefix loads, viim and vfim. The quad loads and
// stores cost 12 cycles; the others 16, as every word of these opcodes did before the
// unit ran them.

#include "core/memory.h"
#include "core/vfpu.h"
#include "core/vfpu_lanes.h"
#include "core/vfpu_regs.h"

using namespace vfpu_detail;

namespace {

constexpr i32 slow_cost = 16;

// gpr[rs] plus the offset of bits 2-15 (in words), sign-extended.
inline u32 address(u32 instr) {
    const i32 offset = static_cast<i16>(static_cast<u16>(instr & 0xFFFC));
    return cpu.gpr[(instr >> 21) & 0x1F] + static_cast<u32>(offset);
}

// The quad register of the quad forms: bits 16-20, with bit 0 of the word as bit 5.
inline vfpu_operand quad_register(u32 instr) {
    return vfpu_locate(((instr >> 16) & 0x1F) | ((instr & 1) << 5), 3);
}

// The single of lv.s/sv.s: bits 16-20, with bits 0-1 of the word as bits 5-6.
inline u32 single_register(u32 instr) {
    return vfpu_locate(((instr >> 16) & 0x1F) | ((instr & 3) << 5), 0).index;
}

// The unaligned halves work inside the 16-byte block that holds the address: k is the
// word of the address in it. The left form moves lanes 3-k .. 3 with the block's
// words 0 .. k, the right form lanes 0 .. 3-k with the words k .. 3.
struct half_quad {
    u32 block, k;
    bool right;
};
inline half_quad unaligned(u32 instr) {
    const u32 a = address(instr);
    return {a & ~15u, (a >> 2) & 3, ((instr >> 1) & 1) != 0};
}

}  // namespace

i32 vfpu_exec_lvq() {
    const u32 instr = cpu.instr;
    const vfpu_operand d = quad_register(instr);
    const u32 a = address(instr);
    u32 w[4];
    for (u32 i = 0; i < 4; ++i) w[i] = mem_read32(a + 4 * i);
    for (u32 i = 0; i < 4; ++i) store_bits(d.index + i * d.stride, w[i]);
    return op_cost;
}

i32 vfpu_exec_svq() {
    const u32 instr = cpu.instr;
    const vfpu_operand s = quad_register(instr);
    const u32 a = address(instr);
    for (u32 i = 0; i < 4; ++i) mem_write32(a + 4 * i, load_bits(s.index + i * s.stride));
    return op_cost;
}

i32 vfpu_exec_lvs() {
    const u32 instr = cpu.instr;
    store_bits(single_register(instr), mem_read32(address(instr)));
    return slow_cost;
}

i32 vfpu_exec_svs() {
    const u32 instr = cpu.instr;
    mem_write32(address(instr), load_bits(single_register(instr)));
    return slow_cost;
}

i32 vfpu_exec_lvlr() {
    const u32 instr = cpu.instr;
    const vfpu_operand d = quad_register(instr);
    const half_quad h = unaligned(instr);
    if (h.right) {
        for (u32 j = 0; j + h.k < 4; ++j)
            store_bits(d.index + j * d.stride, mem_read32(h.block + 4 * (h.k + j)));
    } else {
        for (u32 j = 0; j <= h.k; ++j)
            store_bits(d.index + (3 - h.k + j) * d.stride, mem_read32(h.block + 4 * j));
    }
    return slow_cost;
}

i32 vfpu_exec_svlr() {
    const u32 instr = cpu.instr;
    const vfpu_operand s = quad_register(instr);
    const half_quad h = unaligned(instr);
    if (h.right) {
        for (u32 j = 0; j + h.k < 4; ++j)
            mem_write32(h.block + 4 * (h.k + j), load_bits(s.index + j * s.stride));
    } else {
        for (u32 j = 0; j <= h.k; ++j)
            mem_write32(h.block + 4 * j, load_bits(s.index + (3 - h.k + j) * s.stride));
    }
    return slow_cost;
}

// Bits 24-25: 0 vpfxs, 1 vpfxt, 2 vpfxd (the payload is bits 0-23), 3 viim (bit 23
// clear) or vfim, whose single is bits 16-22 and immediate bits 0-15.
i32 vfpu_exec_group5() {
    const u32 instr = cpu.instr;
    const u32 kind = (instr >> 24) & 3;
    if (kind < 3) {
        vfpu_write_control(VFPU_PFXS + kind, instr & 0xFFFFFF);
        return slow_cost;
    }
    const u32 imm = instr & 0xFFFF;
    const u32 value = (instr & 0x00800000)
                          ? half_to_float(imm)
                          : float_bits(static_cast<float>(static_cast<i16>(static_cast<u16>(imm))));
    const u32 d[4] = {value};
    write_vector(d, (instr >> 16) & 0x7F, 0, 1, PFX_D);
    vfpu_drop_prefixes();
    return slow_cost;
}
