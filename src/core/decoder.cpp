/*
 * Turns one instruction word and its address into the decoded_op that the interpreter and the
 * block compiler read. decode_instruction stores the raw register fields first, then decoding::run
 * picks a path on the top six bits and passes groups that need a second selector to a helper. The
 * helpers choose id and cost, and replace imm, aux and sometimes rs and rt, where an op needs more
 * than the raw fields. The kind comes last, looked up from the final id. Nothing is kept between
 * calls, so the result depends on the word and pc alone.
 */
#include "core/decoder.h"

#include "core/cpu.h"

namespace {

// Expanded from the same list as op_id, so entry i holds the kind of op i and a reordered list
// keeps both in step. The short aliases turn the list's letters into op_kind names and must stay
// defined until the list has been expanded.
constexpr op_kind kind_of[OP_COUNT] = {
#define ORU_OP_KIND(name, kind) OPK_##kind,
#define OPK_P OPK_PLAIN
#define OPK_B OPK_BRANCH
#define OPK_S OPK_STEP
#define OPK_V OPK_VECTOR
    ORU_DECODED_OPS(ORU_OP_KIND)
#undef OPK_P
#undef OPK_B
#undef OPK_S
#undef OPK_V
#undef ORU_OP_KIND
};

inline u32 field_rs(u32 w) {
    return (w >> 21) & 31;
}
inline u32 field_rt(u32 w) {
    return (w >> 16) & 31;
}
inline u32 field_rd(u32 w) {
    return (w >> 11) & 31;
}
// Bit 15 is copied upwards: 0xFFFC becomes 0xFFFFFFFC, which unsigned addition then treats as
// minus 4.
inline u32 simm(u32 w) {
    return static_cast<u32>(static_cast<i32>(static_cast<i16>(w & 0xFFFF)));
}

// The n lowest bits set: 8 gives 0xFF. Both ends are handled apart because shifting a 32-bit value
// by 32 or by a negative count is undefined.
inline u32 mask_bits(i32 n) {
    if (n <= 0) return 0;
    if (n >= 32) return 0xFFFFFFFF;
    return (1u << n) - 1;
}

// Works on one op for the length of one call. Each path through run must end in set, directly or
// through writes or branch, because id and cost get no default beforehand and id then indexes
// kind_of.
struct decoding {
    decoded_op& o;
    u32 w;
    u32 pc;

    // The cost is kept in one byte, so it must not exceed 255.
    void set(op_id id, u32 cost = 16) {
        o.id = id;
        o.cost = static_cast<u8>(cost);
    }
    // An instruction that only writes general register `dest`: with dest = 0 it has
    // no effect but its cost.
    void writes(op_id id, u32 dest, u32 cost = 16) { set(dest == 0 ? OP_nop : id, cost); }
    // Conditional branch: the target is kept minus 4, as the interpreter adds 4 when
    // it leaves the delay slot.
    void branch(op_id id) {
        set(id);
        // At pc 0x1000 an offset of 3 gives 0x100C, and the 4 added later makes the target 0x1010.
        // An offset of 0xFFFF gives pc - 4, a branch to itself.
        o.imm = pc + (simm(w) << 2);
    }
    void linking_branch(op_id id) {
        branch(id);
        // The link is the word after the delay slot.
        o.aux = pc + 8;
    }

    // Ops that write only rd go through writes. Jumps and ops that write hi and lo use set, since
    // they still have an effect when the rd field is 0.
    void special() {
        const u32 rd = o.rd;
        switch (w & 63) {
            case 0: writes(OP_sll, rd); break;
            // Rotates share the function code of the logical right shift; the lowest bit of an
            // otherwise unused register field tells them apart, here rs and for the variable form
            // sa.
            case 2: writes((o.rs & 1) ? OP_rotr : OP_srl, rd); break;
            case 3: writes(OP_sra, rd); break;
            case 4: writes(OP_sllv, rd); break;
            case 6: writes((o.sa & 1) ? OP_rotrv : OP_srlv, rd); break;
            case 7: writes(OP_srav, rd); break;
            case 8: set(OP_jr); break;
            case 9:
                set(rd == 0 ? OP_jr : OP_jalr);
                // Filled for both forms, though only the jalr body reads it.
                o.aux = pc + 8;
                break;
            case 10: writes(OP_movz, rd); break;
            case 11: writes(OP_movn, rd); break;
            case 12: set(OP_syscall, 0); break;
            case 16: writes(OP_mfhi, rd); break;
            case 17: set(OP_mthi); break;
            case 18: writes(OP_mflo, rd); break;
            case 19: set(OP_mtlo); break;
            case 22: writes(OP_clz, rd); break;
            case 23: writes(OP_clo, rd); break;
            case 24: set(OP_mult, 12); break;
            case 25: set(OP_multu, 12); break;
            case 26: set(OP_div, 75); break;
            case 27: set(OP_divu, 75); break;
            case 28: set(OP_madd); break;
            case 29: set(OP_maddu); break;
            // The signed and unsigned forms share one op, so addition wraps and raises no
            // overflow; the subtractions below do the same.
            case 32:
            case 33: writes(OP_addu, rd); break;
            case 34:
            case 35: writes(OP_subu, rd); break;
            case 36: writes(OP_and_, rd); break;
            case 37: writes(OP_or_, rd); break;
            case 38: writes(OP_xor_, rd); break;
            case 39: writes(OP_nor, rd); break;
            case 42: writes(OP_slt, rd); break;
            case 43: writes(OP_sltu, rd); break;
            case 44: writes(OP_max, rd); break;
            case 45: writes(OP_min, rd); break;
            case 46: set(OP_msub); break;
            case 47: set(OP_msubu); break;
            default: set(OP_nop); break;
        }
    }

    // The rt field is a selector here, not a register number.
    void regimm() {
        switch (o.rt) {
            case 0: branch(OP_bltz); break;
            case 1: branch(OP_bgez); break;
            case 2: branch(OP_bltzl); break;
            case 3: branch(OP_bgezl); break;
            case 16: linking_branch(OP_bltzal); break;
            case 17: linking_branch(OP_bgezal); break;
            case 18: linking_branch(OP_bltzall); break;
            case 19: linking_branch(OP_bgezall); break;
            default: set(OP_nop); break;
        }
    }

    void special2() {
        switch (w & 63) {
            case 0x24: set(OP_mfic); break;
            case 0x26: set(OP_mtic); break;
            default: set(OP_nop); break;
        }
    }

    void special3() {
        const u32 rt = o.rt, rd = o.rd, sa = o.sa;
        switch (w & 63) {
            case 0:
                writes(OP_ext, rt);
                // rd holds the field's size minus 1: 7 gives the mask 0xFF, applied after the
                // shift right by sa. With rd = 31 the count is 32 and the mask is all ones.
                o.imm = mask_bits(static_cast<i32>(rd) + 1);
                return;
            case 4:
                writes(OP_ins, rt);
                // Here rd is the field's top bit and sa its lowest: 15 and 8 give 8 bits, mask
                // 0xFF, which the body shifts up by sa. If rd is below sa by more than one the
                // count is negative, the mask 0, and rt keeps its value.
                o.imm = mask_bits(static_cast<i32>(rd) - static_cast<i32>(sa) + 1);
                return;
            case 0x20:
                // Compares the sa field and the function code together: 0x420 is sa 16 with
                // function 0x20.
                switch (w & 0x7FF) {
                    case 0x420: writes(OP_seb, rd, 4); return;
                    case 0x620: writes(OP_seh, rd, 4); return;
                    case 0x0A0: writes(OP_wsbh, rd); return;
                    case 0x0E0: writes(OP_wsbw, rd); return;
                    case 0x520: writes(OP_bitrev, rd); return;
                    default: set(OP_nop); return;
                }
            default: set(OP_nop); return;
        }
    }

    // The operands are rd and rt and the result goes to sa. Floating-point register 0 is an
    // ordinary register, so these use set and not writes.
    void fpu_arith() {
        const u32 funct = w & 63;
        switch (funct) {
            case 0: set(OP_add_s); break;
            case 1: set(OP_sub_s); break;
            case 2: set(OP_mul_s); break;
            case 3: set(OP_div_s); break;
            case 4: set(OP_sqrt_s); break;
            case 5: set(OP_abs_s, 4); break;
            case 6: set(OP_mov_s); break;
            case 7: set(OP_neg_s, 4); break;
            case 12: set(OP_round_w_s); break;
            case 13: set(OP_trunc_w_s); break;
            case 14: set(OP_ceil_w_s); break;
            case 15: set(OP_floor_w_s); break;
            case 32: set(OP_cvt_s_w); break;
            case 36: set(OP_cvt_w_s); break;
            default:
                if (funct >= 48) {
                    set(OP_c_s);
                    // Drops bit 3, so functions 52 and 60 both give 4. In the compiled compare bit
                    // 2 asks for less, bit 1 for equal, and bit 0 is the result when an operand is
                    // NaN.
                    o.imm = funct & 7;
                } else {
                    set(OP_nop);
                }
                break;
        }
    }

    // The rs field selects the group. Moves to a general register go through writes; moves the
    // other way always have an effect and use set.
    void cop1() {
        const u32 fmt = o.rs;
        switch (fmt) {
            case 0: writes(OP_mfc1, o.rt); return;
            case 2: writes(OP_cfc1, o.rt); return;
            case 4: set(OP_mtc1); return;
            case 6: set(OP_ctc1); return;
            default: break;
        }
        if (fmt < 8) return set(OP_nop);
        if (fmt < 16) {
            // These eight bits include the low three of rs, so only fmt 8 can match a branch; 9 to
            // 15 end as nop.
            switch ((w >> 16) & 0xFF) {
                case 0: return branch(OP_bc1f);
                case 1: return branch(OP_bc1t);
                case 2: return branch(OP_bc1fl);
                case 3: return branch(OP_bc1tl);
                default: return set(OP_nop);
            }
        }
        if (fmt < 24) return fpu_arith();
        set(OP_nop, 0);
    }

    // bvf, bvt, bvfl, bvtl: bits 18-20 pick the condition bit (kept in rs), bit 16 the
    // value that branches (kept in rt), bit 17 the likely form.
    void cop2() {
        if (o.rs != 8) return set(OP_cop2, 0);
        branch(((w >> 17) & 1) ? OP_bvl : OP_bv);
        // The raw fields are replaced only after the test of rs above. With bits 16 to 20 equal to
        // 5, rs becomes 1, rt 1 and the form is plain: branch if condition bit 1 is set.
        o.rs = static_cast<u8>((w >> 18) & 7);
        o.rt = static_cast<u8>((w >> 16) & 1);
    }

    // Primary 0x3F: system-function stubs below the index limit; vnop, vsync and
    // vflush and every other word above it use up the pending prefixes, and the
    // 0xFFFF words that are none of those three are reported when they run.
    void hle() {
        if ((w & 0x3FFFFFF) < CPU_HLE_INDEX_LIMIT) return set(OP_hle, 0);
        if ((w >> 16) == 0xFFFF && w != 0xFFFF0000 && w != 0xFFFF0320 && w != 0xFFFF040D)
            return set(OP_v_unused);
        set(OP_vnop);
    }

    // The first switch takes the ops that build their own imm or need none; what is left shares
    // the sign-extended offset set before the second.
    void run() {
        const u32 op = w >> 26;
        switch (op) {
            case 0x00: return special();
            case 0x01: return regimm();
            case 0x02:
            case 0x03:
                set(op == 2 ? OP_j : OP_jal);
                // The 26-bit field counts words and the top four bits come from pc: at pc
                // 0x08804000 a field of 0x2201000 means 0x08804000, kept as 0x08803FFC.
                o.imm = ((pc & 0xF0000000) | ((w & 0x3FFFFFF) << 2)) - 4;
                o.aux = pc + 8;
                return;
            case 0x04: return branch(OP_beq);
            case 0x05: return branch(OP_bne);
            case 0x06: return branch(OP_blez);
            case 0x07: return branch(OP_bgtz);
            case 0x08:
            case 0x09: o.imm = simm(w); return writes(OP_addiu, o.rt);
            case 0x0A: o.imm = simm(w); return writes(OP_slti, o.rt);
            // The immediate is sign-extended even though the comparison is unsigned: 0xFFFF
            // compares as 0xFFFFFFFF.
            case 0x0B: o.imm = simm(w); return writes(OP_sltiu, o.rt);
            // The logical ops zero-extend, so the upper half of the immediate is 0.
            case 0x0C: o.imm = w & 0xFFFF; return writes(OP_andi, o.rt);
            case 0x0D: o.imm = w & 0xFFFF; return writes(OP_ori, o.rt);
            case 0x0E: o.imm = w & 0xFFFF; return writes(OP_xori, o.rt);
            case 0x0F: o.imm = (w & 0xFFFF) << 16; return writes(OP_lui, o.rt);
            case 0x11: return cop1();
            case 0x12: return cop2();
            case 0x14: return branch(OP_beql);
            case 0x15: return branch(OP_bnel);
            case 0x16: return branch(OP_blezl);
            case 0x17: return branch(OP_bgtzl);
            case 0x18: return set(OP_vfpu0, 0);
            case 0x19: return set(OP_vfpu1, 0);
            case 0x1B: return set(OP_vfpu3, 0);
            case 0x1C: return special2();
            case 0x1F: return special3();
            case 0x32: return set(OP_lvs, 0);
            case 0x34: return set(OP_vfpu4, 0);
            case 0x35: return set(OP_lvlr, 0);
            case 0x36: return set(OP_lvq, 0);
            case 0x37: return set(OP_vfpu5, 0);
            case 0x3A: return set(OP_svs, 0);
            case 0x3C: return set(OP_vfpu6, 0);
            case 0x3D: return set(OP_svlr, 0);
            case 0x3E: return set(OP_svq, 0);
            case 0x3F: return hle();
            default: break;
        }
        // Offset of the loads and stores below. A load into general register 0 becomes nop and
        // makes no memory access.
        o.imm = simm(w);
        switch (op) {
            case 0x20: return writes(OP_lb, o.rt);
            case 0x21: return writes(OP_lh, o.rt);
            case 0x22: return writes(OP_lwl, o.rt);
            case 0x23:
            case 0x30: return writes(OP_lw, o.rt);  // lw, ll
            case 0x24: return writes(OP_lbu, o.rt);
            case 0x25: return writes(OP_lhu, o.rt);
            case 0x26: return writes(OP_lwr, o.rt);
            case 0x28: return set(OP_sb);
            case 0x29: return set(OP_sh);
            case 0x2A: return set(OP_swl);
            case 0x2B: return set(OP_sw);
            case 0x2E: return set(OP_swr);
            case 0x31: return set(OP_lwc1);
            // With rt = 0 the store must still happen, but writing the 1 would break the zero
            // register, so it runs as sw.
            case 0x38: return set(o.rt == 0 ? OP_sw : OP_sc);  // its result 1 goes to rt
            case 0x39: return set(OP_swc1);
            default: return set(OP_nop);
        }
    }
};

}  // namespace

// Sets each field of o except handler. Decoding again also undoes what was learnt later: run
// returns to 0, so no block may start here, and a vector op gets its first kind and cost back.
void decode_instruction(u32 word, u32 pc, decoded_op& o) {
    o.word = word;
    o.imm = 0;
    o.aux = 0;
    o.rs = static_cast<u8>(field_rs(word));
    o.rt = static_cast<u8>(field_rt(word));
    o.rd = static_cast<u8>(field_rd(word));
    o.sa = static_cast<u8>((word >> 6) & 31);
    o.reserved = 0;
    o.run = 0;
    // The register fields must be in place by now, because the helpers read them from o.
    decoding{o, word, pc}.run();
    o.kind = kind_of[o.id];
}
