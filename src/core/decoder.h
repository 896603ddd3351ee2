#pragma once

// Instruction words decoded once into the form the interpreter runs: a handler, the
// operand fields it reads (register numbers, the immediate already extended or turned
// into an absolute branch target, the link address) and the instruction's cost.
//
// Each handler has a kind. Plain (P) instructions never change the flow; branches (B)
// do, and run with the word after them as their delay slot; both may run inside a
// block of straight-line code (core/code_cache.h). Step-only (S) instructions leave
// the core (system calls, system-function stubs) or are rare: they always run as
// single steps. The vector unit's (V) executors give their cost when they run; it
// follows from the word alone, so each runs as a single step once, keeps the cost it
// gave and is plain from then on.

#include "core/types.h"

// clang-format off
#define ORU_DECODED_OPS(X)                                                              \
    X(nop, P) X(sll, P) X(srl, P) X(rotr, P) X(sra, P) X(sllv, P) X(srlv, P)            \
    X(rotrv, P) X(srav, P) X(movz, P) X(movn, P) X(mfhi, P) X(mthi, P) X(mflo, P)       \
    X(mtlo, P) X(clz, P) X(clo, P) X(mult, P) X(multu, P) X(div, P) X(divu, P)          \
    X(madd, P) X(maddu, P) X(msub, P) X(msubu, P) X(addu, P) X(subu, P) X(and_, P)      \
    X(or_, P) X(xor_, P) X(nor, P) X(slt, P) X(sltu, P) X(max, P) X(min, P)             \
    X(addiu, P) X(slti, P) X(sltiu, P) X(andi, P) X(ori, P) X(xori, P) X(lui, P)        \
    X(lb, P) X(lh, P) X(lwl, P) X(lw, P) X(lbu, P) X(lhu, P) X(lwr, P) X(sb, P)         \
    X(sh, P) X(swl, P) X(sw, P) X(swr, P) X(sc, P) X(lwc1, P) X(swc1, P) X(ext, P)      \
    X(ins, P) X(seb, P) X(seh, P) X(wsbh, P) X(wsbw, P) X(bitrev, P) X(mfc1, P)         \
    X(mtc1, P) X(cfc1, P) X(ctc1, P) X(add_s, P) X(sub_s, P) X(mul_s, P) X(div_s, P)    \
    X(sqrt_s, P) X(abs_s, P) X(mov_s, P) X(neg_s, P) X(round_w_s, P) X(trunc_w_s, P)    \
    X(ceil_w_s, P) X(floor_w_s, P) X(cvt_s_w, P) X(cvt_w_s, P) X(c_s, P) X(vnop, P)     \
    X(j, B) X(jal, B) X(jr, B) X(jalr, B) X(beq, B) X(bne, B) X(blez, B) X(bgtz, B)     \
    X(beql, B) X(bnel, B) X(blezl, B) X(bgtzl, B) X(bltz, B) X(bgez, B) X(bltzl, B)     \
    X(bgezl, B) X(bltzal, B) X(bgezal, B) X(bltzall, B) X(bgezall, B) X(bc1f, B)        \
    X(bc1t, B) X(bc1fl, B) X(bc1tl, B) X(bv, B) X(bvl, B)                               \
    X(syscall, S) X(hle, S) X(v_unused, S) X(mfic, S) X(mtic, S) X(cop2, V)             \
    X(vfpu0, V) X(vfpu1, V) X(vfpu3, V) X(vfpu4, V) X(vfpu5, V) X(vfpu6, V) X(lvs, V)   \
    X(lvlr, V) X(lvq, V) X(svs, V) X(svlr, V) X(svq, V)
// clang-format on

enum op_id : u8 {
#define ORU_OP_ENUM(name, kind) OP_##name,
    ORU_DECODED_OPS(ORU_OP_ENUM)
#undef ORU_OP_ENUM
        OP_COUNT
};

enum op_kind : u8 { OPK_PLAIN, OPK_BRANCH, OPK_STEP, OPK_VECTOR };

struct decoded_op {
    const void* handler;  // the block runner's label for id (set by the page decoder)
    u32 word;             // the word this was decoded from; checked before it runs
    u32 imm;              // immediate, branch target minus 4, or a mask
    u32 aux;              // link address (pc + 8) of the linking branches
    u8 rs, rt, rd, sa;
    u8 id;    // op_id
    u8 cost;  // cycles charged (0 for the step-only kinds that compute theirs)
    u8 kind;  // op_kind
    u8 reserved;
    // A block entered here: steps in the low 11 bits, their cycles above; 0 when no
    // block may start here.
    u32 run;
};
static_assert(sizeof(decoded_op) == 32);

inline constexpr u32 OP_RUN_STEP_BITS = 11;
inline constexpr u32 OP_RUN_STEP_MASK = (1u << OP_RUN_STEP_BITS) - 1;

// Decodes the word found at pc. Instructions whose only effect is a write to the
// zero register decode as nop with their own cost; jalr with rd = 0 as jr.
void decode_instruction(u32 word, u32 pc, decoded_op& o);
