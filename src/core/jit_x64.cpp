#include "core/jit.h"

#if defined(__x86_64__)

#include <sys/mman.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/vfpu.h"

namespace {

// ---- the emitter: the few x86-64 forms the templates use, 32-bit operands ----

enum host_reg : u8 { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
enum cond : u8 {
    CC_B = 2,
    CC_E = 4,
    CC_BE = 6,
    CC_P = 0xA,
    CC_NE = 5,
    CC_L = 0xC,
    CC_GE = 0xD,
    CC_LE = 0xE,
    CC_G = 0xF,
};
inline cond negate(cond c) {
    return static_cast<cond>(c ^ 1);
}
// Group-1 operations (81 /ext) and their reg-to-r/m opcodes.
enum alu : u8 {
    ALU_ADD = 0,
    ALU_OR = 1,
    ALU_ADC = 2,
    ALU_SBB = 3,
    ALU_AND = 4,
    ALU_SUB = 5,
    ALU_XOR = 6,
    ALU_CMP = 7
};
inline u8 alu_opcode(alu a) {
    return static_cast<u8>(a * 8 + 1);  // 01 add, 09 or, 11 adc, 19 sbb, 21 and, 29 sub, ...
}
enum shift : u8 { SH_ROR = 1, SH_SHL = 4, SH_SHR = 5, SH_SAR = 7 };

struct emitter {
    u8* buf;
    u32 cap;
    u32 n = 0;

    bool full() const { return n > cap; }
    void b(u32 x) {
        if (n < cap) buf[n] = static_cast<u8>(x);
        ++n;
    }
    void d(u32 x) {
        for (int i = 0; i < 4; ++i) b(x >> (8 * i));
    }
    void q(u64 x) {
        d(static_cast<u32>(x));
        d(static_cast<u32>(x >> 32));
    }
    void rex(u8 r, u8 rm, bool w = false, bool force = false) {
        const u8 v = static_cast<u8>(0x40 | (w ? 8 : 0) | ((r >> 3) << 2) | (rm >> 3));
        if (v != 0x40 || force) b(v);
    }
    void modrm(u8 mod, u8 r, u8 rm) { b((mod << 6) | ((r & 7) << 3) | (rm & 7)); }

    // op r/m32(dst), r32(src)
    void rr(u8 op, u8 dst, u8 src) {
        rex(src, dst);
        b(op);
        modrm(3, src, dst);
    }
    void mov(u8 dst, u8 src) {
        if (dst != src) rr(0x89, dst, src);
    }
    void alu_rr(alu a, u8 dst, u8 src) { rr(alu_opcode(a), dst, src); }
    void test(u8 a, u8 bb) { rr(0x85, a, bb); }
    void alu_ri(alu a, u8 dst, u32 imm) {
        rex(0, dst);
        b(0x81);
        modrm(3, a, dst);
        d(imm);
    }
    void mov_ri(u8 dst, u32 imm) {
        rex(0, dst);
        b(0xB8 + (dst & 7));
        d(imm);
    }
    void mov_rax_imm64(u64 v) {
        b(0x48);
        b(0xB8);
        q(v);
    }
    void shift_ri(shift s, u8 dst, u32 count) {
        rex(0, dst);
        b(0xC1);
        modrm(3, s, dst);
        b(count & 31);
    }
    void shift_cl(shift s, u8 dst) {
        rex(0, dst);
        b(0xD3);
        modrm(3, s, dst);
    }
    void group_f7(u8 ext, u8 rm) {  // 2 not, 4 mul, 5 imul, 6 div, 7 idiv
        rex(0, rm);
        b(0xF7);
        modrm(3, ext, rm);
    }
    void op0f_rr(u8 op, u8 r, u8 rm, bool force_rex = false) {
        rex(r, rm, false, force_rex);
        b(0x0F);
        b(op);
        modrm(3, r, rm);
    }
    void cmov(cond c, u8 dst, u8 src) { op0f_rr(0x40 | c, dst, src); }
    void setcc_dl(cond c) {
        b(0x0F);
        b(0x90 | c);
        modrm(3, 0, RDX);
    }
    void bswap(u8 r) {
        rex(0, r);
        b(0x0F);
        b(0xC8 + (r & 7));
    }

    // The context: [rbp + disp32].
    void ctx(u8 op, u8 r, u32 disp) {
        rex(r, RBP);
        b(op);
        modrm(2, r, RBP);
        d(disp);
    }
    void load_ctx(u8 dst, u32 disp) { ctx(0x8B, dst, disp); }
    void store_ctx(u32 disp, u8 src) { ctx(0x89, src, disp); }
    void alu_ctx(alu a, u32 disp, u8 src) { ctx(alu_opcode(a), src, disp); }
    void store_ctx_imm(u32 disp, u32 imm) {
        b(0xC7);
        modrm(2, 0, RBP);
        d(disp);
        d(imm);
    }
    void cmp_ctx_zero(u32 disp) {
        b(0x83);
        modrm(2, 7, RBP);
        d(disp);
        b(0);
    }

    // Scalar SSE on xmm0-xmm2: with the context ([rbp + disp32]) or between registers.
    void sse_ctx(u8 prefix, u8 op, u8 x, u32 disp) {
        if (prefix) b(prefix);
        b(0x0F);
        b(op);
        modrm(2, x, RBP);
        d(disp);
    }
    void sse_rr(u8 prefix, u8 op, u8 x, u8 y) {
        if (prefix) b(prefix);
        b(0x0F);
        b(op);
        modrm(3, x, y);
    }
    void or_ctx_imm(u32 disp, u32 imm) {
        b(0x81);
        modrm(2, 1, RBP);
        d(disp);
        d(imm);
    }

    // Guest memory: [r15 + rax] and [r15 + disp32].
    void guest(std::initializer_list<u8> ops, u8 r, bool force_rex = false) {
        auto it = ops.begin();
        if (*it == 0x66) {
            b(0x66);
            ++it;
        }
        rex(r, R15, false, force_rex);
        for (; it != ops.end(); ++it) b(*it);
        modrm(0, r, 4);
        b(0x07);  // SIB: base r15, index rax, scale 1
    }
    void cmp_guest_imm(u32 disp, u32 imm) {
        b(0x41);
        b(0x81);
        modrm(2, 7, R15);
        d(disp);
        d(imm);
    }

    // The scratch slot [rsp].
    void store_slot_imm(u32 imm) {
        b(0xC7);
        b(0x04);
        b(0x24);
        d(imm);
    }
    void store_slot(u8 src) {
        rex(src, 0);
        b(0x89);
        modrm(0, src, 4);
        b(0x24);
    }
    void load_slot_eax() {
        b(0x8B);
        b(0x04);
        b(0x24);
    }

    void push(u8 r) {
        rex(0, r);
        b(0x50 + (r & 7));
    }
    void pop(u8 r) {
        rex(0, r);
        b(0x58 + (r & 7));
    }
    void call_abs(const void* fn) {
        mov_rax_imm64(reinterpret_cast<u64>(fn));
        b(0xFF);
        b(0xD0);
    }
    // Jumps with a 32-bit displacement, bound later.
    u32 jcc(cond c) {
        b(0x0F);
        b(0x80 | c);
        d(0);
        return n - 4;
    }
    u32 jmp() {
        b(0xE9);
        d(0);
        return n - 4;
    }
    void bind(u32 at) { bind_to(at, n); }
    void bind_to(u32 at, u32 target) {
        const u32 rel = target - (at + 4);
        if (at + 4 <= cap)
            for (int i = 0; i < 4; ++i) buf[at + i] = static_cast<u8>(rel >> (8 * i));
    }
};

// ---- what the compiled code calls ----

u32 read8(u32 a) {
    return mem_read8(a);
}
u32 read16(u32 a) {
    return mem_read16(a);
}
u32 read32(u32 a) {
    return mem_read32(a);
}
void write8(u32 a, u32 v) {
    mem_write8_unwatched(a, v);
}
void write16(u32 a, u32 v) {
    mem_write16_unwatched(a, v);
}
void write32(u32 a, u32 v) {
    mem_write32_unwatched(a, v);
}

// The unaligned word accesses merge with the aligned word holding the address; k is
// the address's byte within it.
u32 load_left(u32 address, u32 reg) {
    const u32 k = address & 3, mem = mem_read32(address);
    return (reg & (0x00FFFFFFu >> (8 * k))) | (mem << (24 - 8 * k));
}
u32 load_right(u32 address, u32 reg) {
    const u32 k = address & 3, mem = mem_read32(address);
    return (reg & ~(0xFFFFFFFFu >> (8 * k))) | (mem >> (8 * k));
}
void store_left(u32 address, u32 reg) {
    const u32 k = address & 3, mem = mem_read32(address);
    mem_write32_unwatched(address, (mem & ~(0xFFFFFFFFu >> (24 - 8 * k))) | (reg >> (24 - 8 * k)));
}
void store_right(u32 address, u32 reg) {
    const u32 k = address & 3, mem = mem_read32(address);
    mem_write32_unwatched(address, (reg << (8 * k)) | (mem & ~(0xFFFFFFFFu << (8 * k))));
}

constexpr u32 gpr_at(u32 g) {
    return static_cast<u32>(offsetof(cpu_context, gpr) + 4 * g);
}
constexpr u32 fpr_at(u32 f) {
    return static_cast<u32>(offsetof(cpu_context, fpr) + 4 * f);
}
constexpr u32 HI_AT = offsetof(cpu_context, hi);
constexpr u32 LO_AT = offsetof(cpu_context, lo);
constexpr u32 FPU_COND_AT = offsetof(cpu_context, fpu_cond);
constexpr u32 FCR31_AT = offsetof(cpu_context, fcr31);
constexpr u32 PFX_AT = offsetof(cpu_context, vfpu_pfx_pending);
constexpr u32 LAST_BRANCH_AT = offsetof(cpu_context, last_branch);
constexpr u32 INSTR_AT = offsetof(cpu_context, instr);

const bool has_sse41 = __builtin_cpu_supports("sse4.1");

// Host registers that may hold guest registers; the first four survive calls.
constexpr u8 POOL[] = {RBX, R12, R13, R14, RSI, RDI, R8, R9, R10, R11};
constexpr u32 POOL_SIZE = sizeof POOL;
inline bool survives_calls(u8 r) {
    return r == RBX || r >= R12;
}
// Pushed by the prologue, popped in reverse by the epilogue.
constexpr u8 SAVED[] = {RBX, RBP, R12, R13, R14, R15};

enum load_kind : u8 { LD_S8, LD_U8, LD_S16, LD_U16, LD_32 };

struct compiler {
    const code_page& page;
    u32 first;  // index of the block's first word in the page
    u32 count;  // its instructions
    u32 pc0;    // guest address of the first
    u32 off0;   // its offset in main RAM
    emitter e;
    bool sizing;             // pass 1: learn the registers, emit into scratch
    bool self_loop = false;  // the branch that ends the block goes back to its start
    u32 chain_entry = 0;     // offset of the entry from another block's code
    u32 used = 0;
    u32 written = 0;
    u8 host[32] = {};
    bool ok = true;

    struct stub {
        u32 jump_at;
        u64 rax;
    };
    std::vector<stub> stubs = {};

    u8 H(u32 g) {
        used |= 1u << g;
        return sizing ? static_cast<u8>(RBX) : host[g];
    }
    u8 W(u32 g) {
        if (g == 0) ok = false;  // decoding never leaves a write to r0
        written |= 1u << g;
        return H(g);
    }
    u32 pc_of(u32 k) const { return pc0 + 4 * k; }

    // An exit taken from inside the code: rax is set out of line, then the epilogue.
    void exit_if(cond c, u64 rax) { stubs.push_back({e.jcc(c), rax}); }

    // The guest registers of `mask` (all used, or only those in registers a call does
    // not keep) written to the context, or read from it (r0: zeroed).
    u32 callers_only() const {
        u32 mask = 0;
        for (u32 g = 0; g < 32; ++g)
            if (!survives_calls(host[g])) mask |= 1u << g;
        return used & mask;
    }
    void store_registers(u32 mask) {
        for (u32 g = 1; g < 32; ++g)
            if ((mask >> g) & 1) e.store_ctx(gpr_at(g), host[g]);
    }
    void load_registers(u32 mask) {
        for (u32 g = 0; g < 32; ++g)
            if ((mask >> g) & 1) {
                if (g == 0)
                    e.alu_rr(ALU_XOR, host[g], host[g]);
                else
                    e.load_ctx(host[g], gpr_at(g));
            }
    }
    void spill_callers() { store_registers(callers_only()); }
    void reload_callers() { load_registers(callers_only()); }

    // eax = rs + imm; ecx = its segment test; jumps to the slow path outside main RAM.
    u32 address(const decoded_op& o) {
        e.mov(RAX, H(o.rs));
        if (o.imm) e.alu_ri(ALU_ADD, RAX, o.imm);
        e.mov(RCX, RAX);
        e.shift_ri(SH_SHR, RCX, 25);
        e.alu_ri(ALU_AND, RCX, 0x1F);
        e.alu_ri(ALU_CMP, RCX, 4);
        return e.jcc(CC_NE);
    }
    // The loaded value in eax.
    void load(const decoded_op& o, load_kind kind) {
        static const u32 masks[] = {0x1FFFFFF, 0x1FFFFFF, 0x1FFFFFE, 0x1FFFFFE, 0x1FFFFFC};
        const u32 slow = address(o);
        e.alu_ri(ALU_AND, RAX, masks[kind]);
        switch (kind) {
            case LD_S8: e.guest({0x0F, 0xBE}, RAX); break;
            case LD_U8: e.guest({0x0F, 0xB6}, RAX); break;
            case LD_S16: e.guest({0x0F, 0xBF}, RAX); break;
            case LD_U16: e.guest({0x0F, 0xB7}, RAX); break;
            case LD_32: e.guest({0x8B}, RAX); break;
        }
        const u32 done = e.jmp();
        e.bind(slow);
        spill_callers();
        e.mov(RDI, RAX);
        e.call_abs(kind == LD_32                      ? reinterpret_cast<const void*>(read32)
                   : kind == LD_S16 || kind == LD_U16 ? reinterpret_cast<const void*>(read16)
                                                      : reinterpret_cast<const void*>(read8));
        if (kind == LD_S8) e.op0f_rr(0xBE, RAX, RAX);
        if (kind == LD_S16) e.op0f_rr(0xBF, RAX, RAX);
        reload_callers();
        e.bind(done);
    }
    // Stores edx (its low 1, 2 or 4 bytes) at rs + imm. A store into a later word of
    // this block ends the block after it.
    void store(const decoded_op& o, u32 size, u32 k) {
        static const u32 masks[] = {0, 0x1FFFFFF, 0x1FFFFFE, 0, 0x1FFFFFC};
        const u32 slow = address(o);
        e.alu_ri(ALU_AND, RAX, masks[size]);
        if (size == 1) e.guest({0x88}, RDX);
        if (size == 2) e.guest({0x66, 0x89}, RDX);
        if (size == 4) e.guest({0x89}, RDX);
        // A block that loops on itself runs its earlier words again too.
        const u32 watched_from = self_loop ? 0 : k + 1;
        if (watched_from < count) {
            e.alu_ri(ALU_SUB, RAX, off0 + 4 * watched_from);
            e.alu_ri(ALU_CMP, RAX, 4 * (count - watched_from));
            exit_if(CC_B, (refund_from(k + 1) << 32) | (pc_of(k) + 4));
        }
        const u32 done = e.jmp();
        e.bind(slow);
        spill_callers();
        e.mov(RDI, RAX);
        e.mov(RSI, RDX);
        e.call_abs(size == 4   ? reinterpret_cast<const void*>(write32)
                   : size == 2 ? reinterpret_cast<const void*>(write16)
                               : reinterpret_cast<const void*>(write8));
        reload_callers();
        e.bind(done);
    }

    // xmm2 = the result, from xmm0 = fs (and xmm1 = ft). An invalid operation (a NaN
    // from operands that are not) sets the invalid cause and flag.
    void float_result(const decoded_op& o, bool two_operands) {
        e.sse_ctx(0xF3, 0x11, 2, fpr_at(o.sa));  // movss [fd], xmm2
        e.sse_rr(0, 0x2E, 2, 2);                 // ucomiss xmm2, xmm2
        const u32 number = e.jcc(negate(CC_P));
        e.sse_rr(0, 0x2E, 0, 0);
        const u32 nan_a = e.jcc(CC_P);
        u32 nan_b = 0;
        if (two_operands) {
            e.sse_rr(0, 0x2E, 1, 1);
            nan_b = e.jcc(CC_P);
        }
        e.or_ctx_imm(FCR31_AT, CPU_FCR31_INVALID);
        e.bind(number);
        e.bind(nan_a);
        if (two_operands) e.bind(nan_b);
    }
    void float_binary(u8 op, const decoded_op& o) {
        e.sse_ctx(0xF3, 0x10, 0, fpr_at(o.rd));  // movss xmm0, [fs]
        e.sse_ctx(0xF3, 0x10, 1, fpr_at(o.rt));  // movss xmm1, [ft]
        e.sse_rr(0xF3, 0x10, 2, 0);              // movss xmm2, xmm0
        e.sse_rr(0xF3, op, 2, 1);                // op xmm2, xmm1
        float_result(o, true);
    }
    void float_compare(const decoded_op& o) {
        e.sse_ctx(0xF3, 0x10, 0, fpr_at(o.rd));
        e.sse_ctx(0xF3, 0x10, 1, fpr_at(o.rt));
        e.alu_rr(ALU_XOR, RDX, RDX);
        e.sse_rr(0, 0x2E, 0, 1);  // ucomiss xmm0, xmm1
        const u32 unordered = e.jcc(CC_P);
        const u32 c = o.imm;
        if ((c & 6) == 6) e.setcc_dl(CC_BE);
        if ((c & 6) == 2) e.setcc_dl(CC_E);
        if ((c & 6) == 4) e.setcc_dl(CC_B);
        const u32 done = e.jmp();
        e.bind(unordered);
        e.mov_ri(RDX, c & 1);
        e.bind(done);
        e.store_ctx(FPU_COND_AT, RDX);
    }
    // fd = xmm0 rounded to an integer and converted as the FPU saturates: NaN and values
    // from 2^31 up give 0x7FFFFFFF, values below -2^31 0x80000000 (the host gives
    // 0x80000000 for all of them). round_mode: roundss's immediate, or -1 for the
    // control word's mode, or -2 for none (truncation by the conversion itself).
    void float_to_word(const decoded_op& o, int round_mode) {
        e.sse_ctx(0xF3, 0x10, 0, fpr_at(o.rd));  // movss xmm0, [fs]
        if (round_mode >= 0) {
            round_xmm0(static_cast<u8>(round_mode));
        } else if (round_mode == -1) {
            // Bits 0-1 of the control word: nearest, toward zero, up, down.
            static const u8 immediate_of[4] = {0, 3, 2, 1};
            e.load_ctx(RAX, FCR31_AT);
            e.alu_ri(ALU_AND, RAX, 3);
            u32 done_jumps[3];
            for (u32 mode = 0; mode < 3; ++mode) {
                e.alu_ri(ALU_CMP, RAX, mode);
                const u32 other = e.jcc(CC_NE);
                round_xmm0(immediate_of[mode]);
                done_jumps[mode] = e.jmp();
                e.bind(other);
            }
            round_xmm0(immediate_of[3]);
            for (u32 at : done_jumps) e.bind(at);
        }
        e.sse_rr(0xF3, 0x2C, RAX, 0);  // cvttss2si eax, xmm0
        e.alu_ri(ALU_CMP, RAX, 0x80000000);
        const u32 fine = e.jcc(CC_NE);
        e.sse_rr(0, 0x57, 1, 1);  // xorps xmm1, xmm1
        e.sse_rr(0, 0x2E, 0, 1);  // ucomiss xmm0, xmm1
        const u32 nan = e.jcc(CC_P);
        const u32 not_positive = e.jcc(CC_BE);
        e.bind(nan);
        e.mov_ri(RAX, 0x7FFFFFFF);
        e.bind(fine);
        e.bind(not_positive);
        e.store_ctx(fpr_at(o.sa), RAX);
    }
    void round_xmm0(u8 immediate) {  // roundss xmm0, xmm0, immediate
        for (u8 x : {0x66, 0x0F, 0x3A, 0x0A, 0xC0}) e.b(x);
        e.b(immediate | 8);  // 8: no precision exception
    }

    void float_bits(const decoded_op& o, alu a, u32 imm) {  // abs, neg, mov on the bits
        e.load_ctx(RAX, fpr_at(o.rd));
        if (imm) e.alu_ri(a, RAX, imm);
        e.store_ctx(fpr_at(o.sa), RAX);
    }

    // After a store at word k that has no check of its own (a helper's or an
    // executor's), the words of the block still to run (all of them when it loops) are
    // compared again; a changed one ends the block after word k.
    void recheck_after_store(u32 k) {
        for (u32 j = self_loop ? 0 : k + 1; j < count; ++j) {
            e.cmp_guest_imm(off0 + 4 * j, page.ops[first + j].word);
            exit_if(CC_NE, (refund_from(k + 1) << 32) | (pc_of(k) + 4));
        }
    }

    // A vector instruction: its executor reads the word from the context and the
    // general registers there too (and mfv writes one), so all are written back
    // before the call and read again after it.
    void vector(const decoded_op& o, u32 k, i32 (*executor)(), bool stores) {
        store_registers(used);
        e.store_ctx_imm(INSTR_AT, o.word);
        e.call_abs(reinterpret_cast<const void*>(executor));
        load_registers(used);
        if (stores) recheck_after_store(k);
    }

    // lwl, lwr, swl, swr: a call with the address and rt; the loads give the new rt.
    void unaligned(const decoded_op& o, u32 k, const void* helper, bool is_load) {
        e.mov(RAX, H(o.rs));
        if (o.imm) e.alu_ri(ALU_ADD, RAX, o.imm);
        e.mov(RDX, H(o.rt));
        spill_callers();
        e.mov(RDI, RAX);
        e.mov(RSI, RDX);
        e.call_abs(helper);
        reload_callers();
        if (is_load)
            e.mov(W(o.rt), RAX);
        else
            recheck_after_store(k);
    }

    void binary(alu a, const decoded_op& o) {
        e.mov(RAX, H(o.rs));
        e.alu_rr(a, RAX, H(o.rt));
        e.mov(W(o.rd), RAX);
    }
    void immediate(alu a, const decoded_op& o) {
        e.mov(RAX, H(o.rs));
        e.alu_ri(a, RAX, o.imm);
        e.mov(W(o.rt), RAX);
    }
    void shift_imm(shift s, const decoded_op& o) {
        e.mov(RAX, H(o.rt));
        if (o.sa) e.shift_ri(s, RAX, o.sa);
        e.mov(W(o.rd), RAX);
    }
    void shift_var(shift s, const decoded_op& o) {
        e.mov(RCX, H(o.rs));
        e.mov(RAX, H(o.rt));
        e.shift_cl(s, RAX);
        e.mov(W(o.rd), RAX);
    }
    void set_if(cond c, u32 dest) {  // after a compare that left edx alone
        e.setcc_dl(c);
        e.mov(W(dest), RDX);
    }
    void compare_set(cond c, const decoded_op& o) {
        e.alu_rr(ALU_XOR, RDX, RDX);
        e.alu_rr(ALU_CMP, H(o.rs), H(o.rt));
        set_if(c, o.rd);
    }
    void compare_set_imm(cond c, const decoded_op& o) {
        e.alu_rr(ALU_XOR, RDX, RDX);
        e.alu_ri(ALU_CMP, H(o.rs), o.imm);
        set_if(c, o.rt);
    }
    void count_leading_zeros(bool ones, const decoded_op& o) {
        e.mov(RAX, H(o.rs));
        if (ones) e.group_f7(2, RAX);
        e.op0f_rr(0xBD, RAX, RAX);  // bsr: ZF when the source is 0
        e.mov_ri(RDX, 63);
        e.cmov(CC_E, RAX, RDX);
        e.alu_ri(ALU_XOR, RAX, 31);
        e.mov(W(o.rd), RAX);
    }
    void product(u8 ext, const decoded_op& o) {  // edx:eax = rs * rt
        e.mov(RAX, H(o.rs));
        e.group_f7(ext, H(o.rt));
    }
    void divide(bool is_signed, const decoded_op& o) {
        e.mov(RCX, H(o.rt));
        e.test(RCX, RCX);
        const u32 by_zero = e.jcc(CC_E);
        e.mov(RAX, H(o.rs));
        u32 overflow_done = 0;
        bool has_overflow = false;
        if (is_signed) {
            e.alu_ri(ALU_CMP, RCX, 0xFFFFFFFF);
            const u32 normal1 = e.jcc(CC_NE);
            e.alu_ri(ALU_CMP, RAX, 0x80000000);
            const u32 normal2 = e.jcc(CC_NE);
            e.store_ctx_imm(LO_AT, 0x80000000);
            e.store_ctx_imm(HI_AT, 0);
            overflow_done = e.jmp();
            has_overflow = true;
            e.bind(normal1);
            e.bind(normal2);
            e.b(0x99);  // cdq
            e.group_f7(7, RCX);
        } else {
            e.alu_rr(ALU_XOR, RDX, RDX);
            e.group_f7(6, RCX);
        }
        e.store_ctx(LO_AT, RAX);
        e.store_ctx(HI_AT, RDX);
        e.bind(by_zero);
        if (has_overflow) e.bind(overflow_done);
    }

    // A branch at word k: the compare has set the flags (cc: taken). The next pc goes
    // to the scratch slot; the slot's instruction follows.
    void branch(cond taken, bool likely, const decoded_op& o, u32 k, bool link) {
        const u32 target = o.imm + 4;
        if (link) e.mov_ri(W(31), o.aux);  // written whatever the outcome
        if (likely) {
            exit_if(negate(taken), (refund_from(k + 1) << 32) | (pc_of(k) + 8));
            e.store_slot_imm(target);
            e.store_ctx_imm(LAST_BRANCH_AT, pc_of(k));
            return;
        }
        e.store_slot_imm(pc_of(k) + 8);
        const u32 skip = e.jcc(negate(taken));
        e.store_slot_imm(target);
        e.store_ctx_imm(LAST_BRANCH_AT, pc_of(k));
        e.bind(skip);
    }
    // A jump is always taken: it is the last branch once its slot has run.
    void record_jump(u32 k) { e.store_ctx_imm(LAST_BRANCH_AT, pc_of(k)); }

    bool instruction(const decoded_op& o, u32 k) {
        switch (o.id) {
            case OP_nop: break;
            case OP_sll: shift_imm(SH_SHL, o); break;
            case OP_srl: shift_imm(SH_SHR, o); break;
            case OP_sra: shift_imm(SH_SAR, o); break;
            case OP_rotr: shift_imm(SH_ROR, o); break;
            case OP_sllv: shift_var(SH_SHL, o); break;
            case OP_srlv: shift_var(SH_SHR, o); break;
            case OP_srav: shift_var(SH_SAR, o); break;
            case OP_rotrv: shift_var(SH_ROR, o); break;
            case OP_movz:
            case OP_movn: {
                const u8 dst = W(o.rd);
                e.test(H(o.rt), H(o.rt));
                e.cmov(o.id == OP_movz ? CC_E : CC_NE, dst, H(o.rs));
                break;
            }
            case OP_mfhi: e.load_ctx(W(o.rd), HI_AT); break;
            case OP_mflo: e.load_ctx(W(o.rd), LO_AT); break;
            case OP_mthi: e.store_ctx(HI_AT, H(o.rs)); break;
            case OP_mtlo: e.store_ctx(LO_AT, H(o.rs)); break;
            case OP_clz: count_leading_zeros(false, o); break;
            case OP_clo: count_leading_zeros(true, o); break;
            case OP_mult:
            case OP_multu:
                product(o.id == OP_mult ? 5 : 4, o);
                e.store_ctx(LO_AT, RAX);
                e.store_ctx(HI_AT, RDX);
                break;
            case OP_madd:
            case OP_maddu:
            case OP_msub:
            case OP_msubu: {
                const bool add = o.id == OP_madd || o.id == OP_maddu;
                product(o.id == OP_madd || o.id == OP_msub ? 5 : 4, o);
                e.alu_ctx(add ? ALU_ADD : ALU_SUB, LO_AT, RAX);
                e.alu_ctx(add ? ALU_ADC : ALU_SBB, HI_AT, RDX);
                break;
            }
            case OP_div: divide(true, o); break;
            case OP_divu: divide(false, o); break;
            case OP_addu: binary(ALU_ADD, o); break;
            case OP_subu: binary(ALU_SUB, o); break;
            case OP_and_: binary(ALU_AND, o); break;
            case OP_or_: binary(ALU_OR, o); break;
            case OP_xor_: binary(ALU_XOR, o); break;
            case OP_nor:
                e.mov(RAX, H(o.rs));
                e.alu_rr(ALU_OR, RAX, H(o.rt));
                e.group_f7(2, RAX);
                e.mov(W(o.rd), RAX);
                break;
            case OP_slt: compare_set(CC_L, o); break;
            case OP_sltu: compare_set(CC_B, o); break;
            case OP_max:
            case OP_min:
                e.mov(RAX, H(o.rs));
                e.alu_rr(ALU_CMP, RAX, H(o.rt));
                e.cmov(o.id == OP_max ? CC_L : CC_G, RAX, H(o.rt));
                e.mov(W(o.rd), RAX);
                break;
            case OP_addiu: immediate(ALU_ADD, o); break;
            case OP_andi: immediate(ALU_AND, o); break;
            case OP_ori: immediate(ALU_OR, o); break;
            case OP_xori: immediate(ALU_XOR, o); break;
            case OP_slti: compare_set_imm(CC_L, o); break;
            case OP_sltiu: compare_set_imm(CC_B, o); break;
            case OP_lui: e.mov_ri(W(o.rt), o.imm); break;
            case OP_lb:
            case OP_lbu:
            case OP_lh:
            case OP_lhu:
            case OP_lw: {
                const load_kind kind = o.id == OP_lb    ? LD_S8
                                       : o.id == OP_lbu ? LD_U8
                                       : o.id == OP_lh  ? LD_S16
                                       : o.id == OP_lhu ? LD_U16
                                                        : LD_32;
                load(o, kind);
                e.mov(W(o.rt), RAX);
                break;
            }
            case OP_lwc1:
                load(o, LD_32);
                e.store_ctx(fpr_at(o.rt), RAX);
                break;
            case OP_sb:
            case OP_sh:
            case OP_sw:
            case OP_sc:
                e.mov(RDX, H(o.rt));
                store(o, o.id == OP_sb ? 1 : o.id == OP_sh ? 2 : 4, k);
                if (o.id == OP_sc) e.mov_ri(W(o.rt), 1);
                break;
            case OP_swc1:
                e.load_ctx(RDX, fpr_at(o.rt));
                store(o, 4, k);
                break;
            case OP_ext:
                e.mov(RAX, H(o.rs));
                if (o.sa) e.shift_ri(SH_SHR, RAX, o.sa);
                e.alu_ri(ALU_AND, RAX, o.imm);
                e.mov(W(o.rt), RAX);
                break;
            case OP_ins:
                e.mov(RAX, H(o.rs));
                e.alu_ri(ALU_AND, RAX, o.imm);
                if (o.sa) e.shift_ri(SH_SHL, RAX, o.sa);
                e.mov(RDX, H(o.rt));
                e.alu_ri(ALU_AND, RDX, ~(o.imm << o.sa));
                e.alu_rr(ALU_OR, RAX, RDX);
                e.mov(W(o.rt), RAX);
                break;
            case OP_seb:
            case OP_seh:
                e.op0f_rr(o.id == OP_seb ? 0xBE : 0xBF, RAX, H(o.rt), true);
                e.mov(W(o.rd), RAX);
                break;
            case OP_wsbh:
                e.mov(RAX, H(o.rt));
                e.mov(RDX, RAX);
                e.alu_ri(ALU_AND, RAX, 0x00FF00FF);
                e.shift_ri(SH_SHL, RAX, 8);
                e.shift_ri(SH_SHR, RDX, 8);
                e.alu_ri(ALU_AND, RDX, 0x00FF00FF);
                e.alu_rr(ALU_OR, RAX, RDX);
                e.mov(W(o.rd), RAX);
                break;
            case OP_wsbw:
                e.mov(RAX, H(o.rt));
                e.bswap(RAX);
                e.mov(W(o.rd), RAX);
                break;
            case OP_mfc1: e.load_ctx(W(o.rt), fpr_at(o.rd)); break;
            case OP_mtc1: e.store_ctx(fpr_at(o.rd), H(o.rt)); break;
            case OP_vnop: e.store_ctx_imm(PFX_AT, 0); break;
            case OP_add_s: float_binary(0x58, o); break;
            case OP_sub_s: float_binary(0x5C, o); break;
            case OP_mul_s: float_binary(0x59, o); break;
            case OP_div_s: float_binary(0x5E, o); break;
            case OP_sqrt_s:
                e.sse_ctx(0xF3, 0x10, 0, fpr_at(o.rd));
                e.sse_rr(0xF3, 0x51, 2, 0);  // sqrtss xmm2, xmm0
                float_result(o, false);
                break;
            case OP_abs_s: float_bits(o, ALU_AND, 0x7FFFFFFF); break;
            case OP_neg_s: float_bits(o, ALU_XOR, 0x80000000); break;
            case OP_mov_s: float_bits(o, ALU_AND, 0); break;
            case OP_cvt_s_w:
                e.sse_ctx(0xF3, 0x2A, 2, fpr_at(o.rd));  // cvtsi2ss xmm2, [fs]
                e.sse_ctx(0xF3, 0x11, 2, fpr_at(o.sa));
                break;
            case OP_c_s: float_compare(o); break;
            case OP_lwl: unaligned(o, k, reinterpret_cast<const void*>(load_left), true); break;
            case OP_lwr: unaligned(o, k, reinterpret_cast<const void*>(load_right), true); break;
            case OP_swl: unaligned(o, k, reinterpret_cast<const void*>(store_left), false); break;
            case OP_swr: unaligned(o, k, reinterpret_cast<const void*>(store_right), false); break;
#define ORU_JIT_VECTOR(name, executor)                                               \
    case OP_##name:                                                                  \
        vector(o, k, executor, o.id == OP_svs || o.id == OP_svlr || o.id == OP_svq); \
        break;
                ORU_VFPU_EXECUTORS(ORU_JIT_VECTOR)
#undef ORU_JIT_VECTOR
            case OP_trunc_w_s: float_to_word(o, -2); break;
            case OP_round_w_s:
            case OP_ceil_w_s:
            case OP_floor_w_s:
            case OP_cvt_w_s:
                if (!has_sse41) return false;
                float_to_word(o, o.id == OP_round_w_s   ? 0
                                 : o.id == OP_ceil_w_s  ? 2
                                 : o.id == OP_floor_w_s ? 1
                                                        : -1);
                break;

            case OP_j:
            case OP_jal:
                if (o.id == OP_jal) e.mov_ri(W(31), o.aux);
                e.store_slot_imm(o.imm + 4);
                record_jump(k);
                break;
            case OP_jr:
            case OP_jalr:
                e.store_slot(H(o.rs));  // read before the link is written (rd may be rs)
                if (o.id == OP_jalr) e.mov_ri(W(o.rd), o.aux);
                record_jump(k);
                break;
            case OP_beq:
            case OP_bne:
            case OP_beql:
            case OP_bnel:
                e.alu_rr(ALU_CMP, H(o.rs), H(o.rt));
                branch(o.id == OP_beq || o.id == OP_beql ? CC_E : CC_NE,
                       o.id == OP_beql || o.id == OP_bnel, o, k, false);
                break;
            case OP_blez:
            case OP_bgtz:
            case OP_blezl:
            case OP_bgtzl:
                e.alu_ri(ALU_CMP, H(o.rs), 0);
                branch(o.id == OP_blez || o.id == OP_blezl ? CC_LE : CC_G,
                       o.id == OP_blezl || o.id == OP_bgtzl, o, k, false);
                break;
            case OP_bltz:
            case OP_bgez:
            case OP_bltzl:
            case OP_bgezl:
            case OP_bltzal:
            case OP_bgezal:
            case OP_bltzall:
            case OP_bgezall: {
                const bool less =
                    o.id == OP_bltz || o.id == OP_bltzl || o.id == OP_bltzal || o.id == OP_bltzall;
                const bool likely = o.id == OP_bltzl || o.id == OP_bgezl || o.id == OP_bltzall ||
                                    o.id == OP_bgezall;
                const bool link = o.id == OP_bltzal || o.id == OP_bgezal || o.id == OP_bltzall ||
                                  o.id == OP_bgezall;
                e.alu_ri(ALU_CMP, H(o.rs), 0);
                branch(less ? CC_L : CC_GE, likely, o, k, link);
                break;
            }
            case OP_bc1f:
            case OP_bc1t:
            case OP_bc1fl:
            case OP_bc1tl:
                e.cmp_ctx_zero(FPU_COND_AT);
                branch(o.id == OP_bc1f || o.id == OP_bc1fl ? CC_E : CC_NE,
                       o.id == OP_bc1fl || o.id == OP_bc1tl, o, k, false);
                break;
            default: return false;  // bitrev, cfc1/ctc1, bvf/bvt, ...
        }
        return true;
    }

    // Steps and cycles of the block's instructions from k on, as an exit gives back.
    u64 refund_from(u32 k) const {
        u32 cycles = 0;
        for (u32 i = k; i < count; ++i) cycles += page.ops[first + i].cost;
        return (static_cast<u64>(count - k) << JIT_REFUND_STEP_SHIFT) | cycles;
    }

    // The block's word k against memory; jumps collected for `to`.
    void check_words(u32 from, std::vector<u32>& to) {
        for (u32 k = from; k < count; ++k) {
            e.cmp_guest_imm(off0 + 4 * k, page.ops[first + k].word);
            to.push_back(e.jcc(CC_NE));
        }
    }
    // The turn about to start is counted if it fits in the budget, else `over`.
    u32 count_turn() {
        const u32 cycles = page.ops[first].run >> OP_RUN_STEP_BITS;
        for (u8 x : {0x48, 0x8B, 0x4C, 0x24, 0x08}) e.b(x);  // mov rcx, [rsp + 8]
        for (u8 x : {0x48, 0x8B, 0x11}) e.b(x);              // mov rdx, [rcx]
        for (u8 x : {0x48, 0x81, 0xC2}) e.b(x);              // add rdx, cycles
        e.d(cycles);
        for (u8 x : {0x48, 0x3B, 0x51, 0x08}) e.b(x);  // cmp rdx, [rcx + 8]
        const u32 over = e.jcc(CC_G);
        for (u8 x : {0x48, 0x89, 0x11}) e.b(x);        // mov [rcx], rdx
        for (u8 x : {0x48, 0x81, 0x41, 0x10}) e.b(x);  // add qword [rcx + 16], count
        e.d(count);
        return over;
    }

    // Layout: the header (the chain entry's offset), the entry from the interpreter, the
    // entry from another block's code, the body, the exits.
    void body() {
        for (int i = 0; i < JIT_HEADER; ++i) e.b(0);
        // From the interpreter: the saved registers, a 16-byte aligned frame with the
        // scratch slot and the counters, rbp = the context, r15 = guest memory. The
        // interpreter has checked the first word and counted the block.
        for (u8 r : SAVED) e.push(r);
        for (u8 x : {0x48, 0x83, 0xEC, 0x18}) e.b(x);        // sub rsp, 24
        for (u8 x : {0x48, 0x89, 0x54, 0x24, 0x08}) e.b(x);  // mov [rsp + 8], rdx
        for (u8 x : {0x48, 0x89, 0xFD}) e.b(x);              // mov rbp, rdi
        for (u8 x : {0x49, 0x89, 0xF7}) e.b(x);              // mov r15, rsi
        std::vector<u32> changed;
        check_words(1, changed);
        const u32 to_registers = e.jmp();
        // From another block (same frame): every word is checked and the block counted.
        chain_entry = e.n;
        std::vector<u32> chain_changed;
        check_words(0, chain_changed);
        const u32 chain_over = count_turn();
        e.bind(to_registers);
        load_registers(used);

        const decoded_op& branch_op = page.ops[first + (count >= 2 ? count - 2 : 0)];
        const bool ends_in_branch = count >= 2 && branch_op.kind == OPK_BRANCH;
        const bool dynamic = ends_in_branch && (branch_op.id == OP_jr || branch_op.id == OP_jalr);
        const u32 taken_pc = branch_op.imm + 4, next_pc = pc_of(count);
        self_loop = ends_in_branch && !dynamic && taken_pc == pc0;
        const u32 body_start = e.n;
        for (u32 k = 0; k < count && ok; ++k)
            if (!instruction(page.ops[first + k], k)) ok = false;
        if (ends_in_branch)
            e.load_slot_eax();
        else
            e.mov_ri(RAX, next_pc);
        if (self_loop) {
            // Back to the start while the next turn fits in the budget.
            e.alu_ri(ALU_CMP, RAX, pc0);
            const u32 leave = e.jcc(CC_NE);
            const u32 over = count_turn();
            e.bind_to(e.jmp(), body_start);
            e.bind(leave);
            e.bind(over);
        }
        store_registers(written);
        // Static exits go through a jump the interpreter may point at the next block's
        // chain entry; at first it leads back to the interpreter, naming itself.
        u32 link_sites[2] = {0, 0};
        u32 link_pcs[2] = {0, 0};
        u32 links = 0;
        u32 bare_jump = 0;
        if (dynamic) {
            bare_jump = e.jmp();
        } else {
            if (ends_in_branch && !self_loop) {
                e.alu_ri(ALU_CMP, RAX, taken_pc);
                const u32 not_taken = e.jcc(CC_NE);
                link_pcs[links] = taken_pc;
                link_sites[links++] = e.jmp();
                e.bind(not_taken);
            }
            link_pcs[links] = ends_in_branch && self_loop ? taken_pc : next_pc;
            if (ends_in_branch && self_loop) {
                // The loop's own start (a turn that did not fit) or the fall-through.
                e.alu_ri(ALU_CMP, RAX, taken_pc);
                bare_jump = e.jcc(CC_E);
                link_pcs[links] = next_pc;
            }
            link_sites[links++] = e.jmp();
        }
        const u32 bare = e.n;
        if (bare_jump) e.bind(bare_jump);
        for (u8 x : {0x48, 0x83, 0xC4, 0x18}) e.b(x);  // add rsp, 24
        for (int i = static_cast<int>(std::size(SAVED)) - 1; i >= 0; --i) e.pop(SAVED[i]);
        e.b(0xC3);

        // Out of line. A changed word seen from the interpreter's entry: nothing ran.
        const u32 failed = e.n;
        e.mov_rax_imm64(static_cast<u64>(JIT_CHECK_FAILED) << 32);
        e.bind_to(e.jmp(), bare);
        for (u32 at : changed) e.bind_to(at, failed);
        // From another block, a changed word or a turn that does not fit: back to the
        // interpreter at the block's start, nothing run or counted.
        const u32 not_entered = e.n;
        e.mov_ri(RAX, pc0);
        e.bind_to(e.jmp(), bare);
        for (u32 at : chain_changed) e.bind_to(at, not_entered);
        e.bind_to(chain_over, not_entered);
        // The early exits write the registers back, then leave.
        u32 write_back = 0;
        if (!stubs.empty()) {
            write_back = e.n;
            store_registers(written);
            e.bind_to(e.jmp(), bare);
        }
        for (const stub& st : stubs) {
            e.bind(st.jump_at);
            e.mov_rax_imm64(st.rax);
            e.bind_to(e.jmp(), write_back);
        }
        for (u32 i = 0; i < links; ++i) {
            e.bind(link_sites[i]);
            // counters->link = the jump's displacement field; eax = where it goes.
            for (u8 x : {0x48, 0x8B, 0x4C, 0x24, 0x08}) e.b(x);  // mov rcx, [rsp + 8]
            for (u8 x : {0x48, 0x8D, 0x05}) e.b(x);              // lea rax, [rip + disp]
            e.d(link_sites[i] - (e.n + 4));
            for (u8 x : {0x48, 0x89, 0x41, 0x18}) e.b(x);  // mov [rcx + 24], rax
            e.mov_ri(RAX, link_pcs[i]);
            e.bind_to(e.jmp(), bare);
        }
    }
};

constexpr u32 CODE_SIZE = 16u << 20;
u8* code = nullptr;
u32 code_used = 0;
bool code_writable = false;
u32 generation = 0;  // code memory reused this many times

bool ensure_code_memory() {
    if (code) return true;
    void* p = mmap(nullptr, CODE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        jit_available = false;
        return false;
    }
    code = static_cast<u8*>(p);
    code_writable = true;
    return true;
}

// Code memory is writable or executable, never both. Should the host refuse a change,
// no native code runs again: every block's is forgotten and the interpreter runs all.
bool set_writable(bool on) {
    if (on == code_writable) return true;
    if (mprotect(code, CODE_SIZE, on ? PROT_READ | PROT_WRITE : PROT_READ | PROT_EXEC) != 0) {
        jit_available = false;
        code_cache_forget_native();
        return false;
    }
    code_writable = on;
    return true;
}

}  // namespace

bool jit_available = true;  // false once the host refused to map or protect code memory

jit_fn jit_compile(const code_page& page, u32 index) {
    const u32 count = page.ops[index].run & OP_RUN_STEP_MASK;
    if (count == 0 || !jit_available || !ensure_code_memory()) return nullptr;
    compiler c{page,
               index,
               count,
               page.base + 4 * index,
               (page.base & 0x1FFFFFF) + 4 * index,
               emitter{nullptr, 0},
               true};
    // Pass 1: which registers, and whether every instruction is taken.
    c.body();
    if (!c.ok || static_cast<u32>(std::popcount(c.used)) > POOL_SIZE) return nullptr;
    u32 next = 0;
    for (u32 g = 0; g < 32; ++g)
        if ((c.used >> g) & 1) c.host[g] = POOL[next++];
    // Pass 2 into scratch (the registers chosen change the lengths), then into place;
    // the code holds no absolute address of its own.
    static u8 scratch[256 * 1024];
    compiler emit{page, index, count, c.pc0, c.off0, emitter{scratch, sizeof scratch}, false};
    emit.used = c.used;
    std::memcpy(emit.host, c.host, sizeof emit.host);
    emit.body();
    const u32 size = emit.e.n;
    if (!emit.ok || emit.e.full()) return nullptr;
    const u32 chain = emit.chain_entry - JIT_HEADER;
    std::memcpy(scratch, &chain, 4);
    if (code_used + size > CODE_SIZE) jit_reset();
    if (!set_writable(true)) return nullptr;
    std::memcpy(code + code_used, scratch, size);
    if (!set_writable(false)) return nullptr;
    jit_fn fn = reinterpret_cast<jit_fn>(code + code_used + JIT_HEADER);
    code_used += (size + 15) & ~15u;
    return fn;
}

void jit_link(u8* site, jit_fn target) {
    u32 chain;
    std::memcpy(&chain, reinterpret_cast<u8*>(target) - JIT_HEADER, 4);
    const u8* entry = reinterpret_cast<u8*>(target) + chain;
    const u32 rel = static_cast<u32>(entry - (site + 4));
    if (!set_writable(true)) return;
    std::memcpy(site, &rel, 4);
    set_writable(false);
}

u32 jit_generation() {
    return generation;
}

void jit_reset() {
    code_cache_forget_native();
    code_used = 0;
    ++generation;
}

#else  // no compiler for this host

bool jit_available = false;
jit_fn jit_compile(const code_page&, u32) {
    return nullptr;
}
void jit_reset() {}
void jit_link(u8*, jit_fn) {}
u32 jit_generation() {
    return 0;
}

#endif
