/*
 * Holds the instruction bodies as a macro list in which each entry pairs an op name with the
 * statements that carry it out. A body takes register numbers and constants from the decoded op
 * and leaves its result in the register arrays, the cpu state or memory. None of them moves the
 * program counter: a taken branch only records sc.delay and sc.target, and the expanding code goes
 * on from there. Bodies do not test for register 0, because the decoder has already turned plain
 * writes to it into nop, jalr into jr and sc into sw.
 */
#pragma once

// What each decoded plain or branch instruction does, written once: the interpreter
// expands this list twice, as the single steps' handlers and as the block runner's,
// which differ only in how they go on to the next instruction. Bodies read the
// decoded fields of `o` (core/decoder.h), the registers through `r` and `f`, and set a
// branch through ORU_BRANCH_IF / ORU_BRANCH_LIKELY_IF; the expanding code defines
// ORU_SKIP_SLOT, the likely branch's skip of its delay slot, and ORU_WRITE8/16/32, the
// stores (the block runner's skip the store watch, which is null while blocks run).
//
// Only included by core/cpu.cpp, inside the interpreter's function.

#define ORU_TAKE(destination_minus_4)      \
    do {                                   \
        sc.delay = 2;                      \
        sc.target = (destination_minus_4); \
    } while (0)
// When the condition fails, sc is left alone and execution runs on through the delay slot. A beq
// at 0x1000 with offset 3 has imm 0x100C; taken, that becomes sc.target, and the 4 added on
// leaving the slot leads to 0x1010. The macro brings its own semicolon, so list entries add none.
// The condition is evaluated at this point, which is why the linking branches copy rs to v before
// they write r31: rs may itself be 31, and the test needs its old value.
#define ORU_BRANCH_IF(cond) \
    if (cond) ORU_TAKE(o->imm);
// A likely branch runs its delay slot only when taken: a bnel at 0x2000 that fails goes on at
// 0x2008 and the word at 0x2004 never runs. The do-while in ORU_TAKE matters here, since with
// plain braces the semicolon after it would end the if and leave the else without a partner. In
// bltzall and bgezall the link is written before this macro, so r31 changes even when the branch
// fails, as it does in the compiled code.
#define ORU_BRANCH_LIKELY_IF(cond) \
    if (cond)                      \
        ORU_TAKE(o->imm);          \
    else                           \
        ORU_SKIP_SLOT();
// Declares the two operands of a float op: a from rd, b from rt, while the result goes to sa. The
// order matters for subtraction, division and the compare. Both are copied out of f before the
// body stores anything, so the destination may be one of the sources. The arithmetic bodies pass a
// and b on beside the result; the compiled code likewise looks at the operands, to tell a NaN that
// came in from one the operation made, as 0/0 does. As this declares names, each expanded body
// needs a scope of its own. sqrt_s has one operand and declares a itself.
#define ORU_FLOAT_AB                    \
    const float a = as_float(f[o->rd]); \
    const float b = as_float(f[o->rt]);

// clang-format off
#define ORU_OP_BODIES(X)                                                                   \
    X(nop, )                                                                               \
    X(sll, r[o->rd] = r[o->rt] << o->sa;)                                                  \
    X(srl, r[o->rd] = r[o->rt] >> o->sa;)                                                  \
    X(rotr, r[o->rd] = std::rotr(r[o->rt], static_cast<int>(o->sa));)                      \
    X(sra, r[o->rd] = static_cast<u32>(static_cast<i32>(r[o->rt]) >> o->sa);)              \
    X(sllv, r[o->rd] = r[o->rt] << (r[o->rs] & 31);)                                       \
    X(srlv, r[o->rd] = r[o->rt] >> (r[o->rs] & 31);)                                       \
    X(rotrv, r[o->rd] = std::rotr(r[o->rt], static_cast<int>(r[o->rs] & 31));)             \
    X(srav, r[o->rd] = static_cast<u32>(static_cast<i32>(r[o->rt]) >> (r[o->rs] & 31));)   \
    X(movz, if (r[o->rt] == 0) r[o->rd] = r[o->rs];)                                       \
    X(movn, if (r[o->rt] != 0) r[o->rd] = r[o->rs];)                                       \
    X(mfhi, r[o->rd] = cpu.hi;)                                                            \
    X(mthi, cpu.hi = r[o->rs];)                                                            \
    X(mflo, r[o->rd] = cpu.lo;)                                                            \
    X(mtlo, cpu.lo = r[o->rs];)                                                            \
    X(clz, r[o->rd] = static_cast<u32>(std::countl_zero(r[o->rs]));)                       \
    X(clo, r[o->rd] = static_cast<u32>(std::countl_one(r[o->rs]));)                        \
    X(mult, set_hilo(static_cast<u64>(signed_product(r[o->rs], r[o->rt])));)               \
    X(multu, set_hilo(static_cast<u64>(r[o->rs]) * r[o->rt]);)                             \
    X(div, divide_signed(r[o->rs], r[o->rt]);)                                             \
    X(divu, divide_unsigned(r[o->rs], r[o->rt]);)                                          \
    X(madd, set_hilo(hilo() + static_cast<u64>(signed_product(r[o->rs], r[o->rt])));)      \
    X(maddu, set_hilo(hilo() + static_cast<u64>(r[o->rs]) * r[o->rt]);)                    \
    X(msub, set_hilo(hilo() - static_cast<u64>(signed_product(r[o->rs], r[o->rt])));)      \
    X(msubu, set_hilo(hilo() - static_cast<u64>(r[o->rs]) * r[o->rt]);)                    \
    X(addu, r[o->rd] = r[o->rs] + r[o->rt];)                                               \
    X(subu, r[o->rd] = r[o->rs] - r[o->rt];)                                               \
    X(and_, r[o->rd] = r[o->rs] & r[o->rt];)                                               \
    X(or_, r[o->rd] = r[o->rs] | r[o->rt];)                                                \
    X(xor_, r[o->rd] = r[o->rs] ^ r[o->rt];)                                               \
    X(nor, r[o->rd] = ~(r[o->rs] | r[o->rt]);)                                             \
    X(slt, r[o->rd] = static_cast<i32>(r[o->rs]) < static_cast<i32>(r[o->rt]);)            \
    X(sltu, r[o->rd] = r[o->rs] < r[o->rt];)                                               \
    X(max, r[o->rd] = signed_max(r[o->rs], r[o->rt]);)                                     \
    X(min, r[o->rd] = signed_min(r[o->rs], r[o->rt]);)                                     \
    X(addiu, r[o->rt] = r[o->rs] + o->imm;)                                                \
    X(slti, r[o->rt] = static_cast<i32>(r[o->rs]) < static_cast<i32>(o->imm);)             \
    X(sltiu, r[o->rt] = r[o->rs] < o->imm;)                                                \
    X(andi, r[o->rt] = r[o->rs] & o->imm;)                                                 \
    X(ori, r[o->rt] = r[o->rs] | o->imm;)                                                  \
    X(xori, r[o->rt] = r[o->rs] ^ o->imm;)                                                 \
    X(lui, r[o->rt] = o->imm;)                                                             \
    X(lb, r[o->rt] = static_cast<u32>(static_cast<i32>(                                    \
              static_cast<i8>(mem_read8(r[o->rs] + o->imm))));)                            \
    X(lh, r[o->rt] = static_cast<u32>(static_cast<i32>(                                    \
              static_cast<i16>(mem_read16(r[o->rs] + o->imm))));)                          \
    X(lwl, const u32 ea = r[o->rs] + o->imm;                                               \
           r[o->rt] = load_left(r[o->rt], mem_read32(ea), ea & 3);)                        \
    X(lw, r[o->rt] = mem_read32(r[o->rs] + o->imm);)                                       \
    X(lbu, r[o->rt] = mem_read8(r[o->rs] + o->imm);)                                       \
    X(lhu, r[o->rt] = mem_read16(r[o->rs] + o->imm);)                                      \
    X(lwr, const u32 ea = r[o->rs] + o->imm;                                               \
           r[o->rt] = load_right(r[o->rt], mem_read32(ea), ea & 3);)                       \
    X(sb, ORU_WRITE8(r[o->rs] + o->imm, r[o->rt]);)                                        \
    X(sh, ORU_WRITE16(r[o->rs] + o->imm, r[o->rt]);)                                       \
    X(swl, const u32 ea = r[o->rs] + o->imm;                                               \
           ORU_WRITE32(ea, store_left(r[o->rt], mem_read32(ea), ea & 3));)                 \
    X(sw, ORU_WRITE32(r[o->rs] + o->imm, r[o->rt]);)                                       \
    X(swr, const u32 ea = r[o->rs] + o->imm;                                               \
           ORU_WRITE32(ea, store_right(r[o->rt], mem_read32(ea), ea & 3));)                \
    X(sc, ORU_WRITE32(r[o->rs] + o->imm, r[o->rt]); r[o->rt] = 1;)                         \
    X(lwc1, f[o->rt] = mem_read32(r[o->rs] + o->imm);)                                     \
    X(swc1, ORU_WRITE32(r[o->rs] + o->imm, f[o->rt]);)                                     \
    X(ext, r[o->rt] = (r[o->rs] >> o->sa) & o->imm;)                                       \
    X(ins, r[o->rt] = (r[o->rt] & ~(o->imm << o->sa)) | ((r[o->rs] & o->imm) << o->sa);)   \
    X(seb, r[o->rd] = static_cast<u32>(static_cast<i32>(static_cast<i8>(r[o->rt])));)      \
    X(seh, r[o->rd] = static_cast<u32>(static_cast<i32>(static_cast<i16>(r[o->rt])));)     \
    X(wsbh, r[o->rd] = ((r[o->rt] & 0x00FF00FF) << 8) | ((r[o->rt] >> 8) & 0x00FF00FF);)   \
    X(wsbw, r[o->rd] = __builtin_bswap32(r[o->rt]);)                                       \
    X(bitrev, r[o->rd] = bit_reverse(r[o->rt]);)                                           \
    X(mfc1, r[o->rt] = f[o->rd];)                                                          \
    X(mtc1, f[o->rd] = r[o->rt];)                                                          \
    X(cfc1, r[o->rt] = read_fpu_control(o->rd);)                                           \
    X(ctc1, write_fpu_control(o->rd, r[o->rt]);)                                           \
    X(add_s, ORU_FLOAT_AB f[o->sa] = arith_result(a + b, a, b);)                           \
    X(sub_s, ORU_FLOAT_AB f[o->sa] = arith_result(a - b, a, b);)                           \
    X(mul_s, ORU_FLOAT_AB f[o->sa] = arith_result(a * b, a, b);)                           \
    X(div_s, ORU_FLOAT_AB f[o->sa] = arith_result(a / b, a, b);)                           \
    X(sqrt_s, const float a = as_float(f[o->rd]);                                          \
              f[o->sa] = arith_result(std::sqrt(a), a, 0.0f);)                             \
    X(abs_s, f[o->sa] = f[o->rd] & 0x7FFFFFFF;)                                            \
    X(mov_s, f[o->sa] = f[o->rd];)                                                         \
    X(neg_s, f[o->sa] = f[o->rd] ^ 0x80000000;)                                            \
    X(round_w_s, f[o->sa] = float_to_word(std::nearbyint(double_of(f[o->rd])));)           \
    X(trunc_w_s, f[o->sa] = float_to_word(std::trunc(double_of(f[o->rd])));)               \
    X(ceil_w_s, f[o->sa] = float_to_word(std::ceil(double_of(f[o->rd])));)                 \
    X(floor_w_s, f[o->sa] = float_to_word(std::floor(double_of(f[o->rd])));)               \
    X(cvt_s_w, f[o->sa] = as_bits(static_cast<float>(static_cast<i32>(f[o->rd])));)        \
    X(cvt_w_s, f[o->sa] = float_to_word(round_by_mode(double_of(f[o->rd])));)              \
    X(c_s, ORU_FLOAT_AB cpu.fpu_cond = fpu_compare(o->imm, a, b);)                         \
    X(vnop, vfpu_drop_prefixes();)                                                         \
    X(j, ORU_TAKE(o->imm);)                                                                \
    X(jal, r[31] = o->aux; ORU_TAKE(o->imm);)                                              \
    X(jr, ORU_TAKE(r[o->rs] - 4);)                                                         \
    X(jalr, const u32 to = r[o->rs]; r[o->rd] = o->aux; ORU_TAKE(to - 4);)                 \
    X(beq, ORU_BRANCH_IF(r[o->rs] == r[o->rt]))                                            \
    X(bne, ORU_BRANCH_IF(r[o->rs] != r[o->rt]))                                            \
    X(blez, ORU_BRANCH_IF(static_cast<i32>(r[o->rs]) <= 0))                                \
    X(bgtz, ORU_BRANCH_IF(static_cast<i32>(r[o->rs]) > 0))                                 \
    X(beql, ORU_BRANCH_LIKELY_IF(r[o->rs] == r[o->rt]))                                    \
    X(bnel, ORU_BRANCH_LIKELY_IF(r[o->rs] != r[o->rt]))                                    \
    X(blezl, ORU_BRANCH_LIKELY_IF(static_cast<i32>(r[o->rs]) <= 0))                        \
    X(bgtzl, ORU_BRANCH_LIKELY_IF(static_cast<i32>(r[o->rs]) > 0))                         \
    X(bltz, ORU_BRANCH_IF(static_cast<i32>(r[o->rs]) < 0))                                 \
    X(bgez, ORU_BRANCH_IF(static_cast<i32>(r[o->rs]) >= 0))                                \
    X(bltzl, ORU_BRANCH_LIKELY_IF(static_cast<i32>(r[o->rs]) < 0))                         \
    X(bgezl, ORU_BRANCH_LIKELY_IF(static_cast<i32>(r[o->rs]) >= 0))                        \
    X(bltzal, const i32 v = static_cast<i32>(r[o->rs]); r[31] = o->aux;                    \
              ORU_BRANCH_IF(v < 0))                                                        \
    X(bgezal, const i32 v = static_cast<i32>(r[o->rs]); r[31] = o->aux;                    \
              ORU_BRANCH_IF(v >= 0))                                                       \
    X(bltzall, const i32 v = static_cast<i32>(r[o->rs]); r[31] = o->aux;                   \
               ORU_BRANCH_LIKELY_IF(v < 0))                                                \
    X(bgezall, const i32 v = static_cast<i32>(r[o->rs]); r[31] = o->aux;                   \
               ORU_BRANCH_LIKELY_IF(v >= 0))                                               \
    X(bc1f, ORU_BRANCH_IF(cpu.fpu_cond == 0))                                              \
    X(bc1t, ORU_BRANCH_IF(cpu.fpu_cond != 0))                                              \
    X(bc1fl, ORU_BRANCH_LIKELY_IF(cpu.fpu_cond == 0))                                      \
    X(bc1tl, ORU_BRANCH_LIKELY_IF(cpu.fpu_cond != 0))                                      \
    X(bv, ORU_BRANCH_IF(((cpu.vfpu_ctrl[VFPU_CC] >> o->rs) & 1) == o->rt))                 \
    X(bvl, ORU_BRANCH_LIKELY_IF(((cpu.vfpu_ctrl[VFPU_CC] >> o->rs) & 1) == o->rt))
// clang-format on
