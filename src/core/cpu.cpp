// The interpreter: one guest instruction per cpu_step, with its cycle cost.
//
// The handheld's Allegrex core is a little-endian MIPS II with a few MIPS32 and
// vendor additions (min/max, ext/ins, seb/seh, madd, clz) and no exceptions: every
// encoding the interpreter does not know runs as a no-op with a fixed charge.

#include "core/cpu.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/guest_log.h"
#include "core/memory.h"
#include "core/vfpu.h"

cpu_context cpu;
u64 total_cycles = 0;
bool cpu_run_stopped = false;
bool cpu_idle_skip = true;

namespace {

u32 endless_used = 0;
const u32 endless_limit = 0xFFFFFFFF;
bool fetch_outside_reported = false;  // one report per reset

i32 no_dispatch(u32) {
    return 0;
}
void no_switch() {
    *cpu_slice_used = 0;
}

}  // namespace

u32* cpu_slice_used = &endless_used;
u32* cpu_slice_limit = const_cast<u32*>(&endless_limit);
cpu_dispatch_fn cpu_hle_dispatch = no_dispatch;
cpu_dispatch_fn cpu_syscall_dispatch = no_dispatch;
void (*cpu_thread_switch)() = no_switch;

void cpu_detach_hooks() {
    endless_used = 0;
    cpu_slice_used = &endless_used;
    cpu_slice_limit = const_cast<u32*>(&endless_limit);
    cpu_hle_dispatch = no_dispatch;
    cpu_syscall_dispatch = no_dispatch;
    cpu_thread_switch = no_switch;
}

void cpu_reset() {
    std::memset(&cpu, 0, sizeof cpu);
    cpu.gpr[29] = CPU_RESET_SP;
    cpu.gpr[31] = CPU_EXIT_STUB;
    cpu.fcr31 = CPU_FCR31_POWER_ON;
    fetch_outside_reported = false;
    vfpu_reset_reports();
}

void cpu_power_on() {
    cpu_reset();
    total_cycles = 1;
}

namespace {

// The slice counters, the cycle total and the program counter with its pending
// branch, held in locals across a run of steps so the hot loop keeps them in registers. They are
// written back before anything outside the core can look at them (system calls, the thread switch)
// and re-read afterwards, since a handler may give up the slice or switch threads.
//
// A step adds its cost to `spent` alone and compares it with `budget`, the room left
// before the first of the slice and the run's cycle limit is passed; only then are the
// counters brought up to date and the boundary handled, so one add and one compare
// per step stand for three counters and two compares.
struct step_counters {
    u32* used_p;
    u32 used;
    u32 limit;
    u64 cycles;
    i32 run_limit = 0;       // cpu_run_until's cycle limit; lowered past reach by a stop
    i32 line = 0;            // cpu_run_until's cycle count, compared with run_limit
    u64 steps = 0;           // steps taken by cpu_run_until
    bool idle_skip = false;  // whole turns of the idle loop may be counted at once
    i64 spent = 0;           // cycles not yet added to used, cycles and line
    i64 budget = 0;          // spent may grow to this before a limit is passed
    // cpu.pc, cpu.delay and cpu.branch_target, kept here between calls out.
    u32 pc;
    u32 delay;
    u32 target;

    void load() {
        pc = cpu.pc;
        delay = cpu.delay;
        target = cpu.branch_target;
        used_p = cpu_slice_used;
        used = *used_p;
        limit = *cpu_slice_limit;
        cycles = total_cycles;
        if (cpu_run_stopped) [[unlikely]]
            run_limit = INT32_MIN;
        rebudget();
    }
    // Folds the pending cycles into the counters.
    void sync() {
        used += static_cast<u32>(spent);
        cycles += static_cast<u64>(spent);
        line += static_cast<i32>(spent);
        spent = 0;
    }
    void rebudget() {
        const i64 slice_room = static_cast<i64>(limit) - used;
        const i64 line_room = static_cast<i64>(run_limit) - line;
        budget = slice_room < line_room ? slice_room : line_room;
    }
    void store() {
        cpu.pc = pc;
        cpu.delay = delay;
        cpu.branch_target = target;
        sync();
        *used_p = used;
        total_cycles = cycles;
    }
};

// Calls out of the core with the counters visible to the callee.
inline i32 call_out(cpu_dispatch_fn fn, u32 arg, step_counters& sc) {
    sc.store();
    const i32 r = fn(arg);
    sc.load();
    return r;
}

// Instruction fields.
inline u32 op_rs(u32 i) {
    return (i >> 21) & 31;
}
inline u32 op_rt(u32 i) {
    return (i >> 16) & 31;
}
inline u32 op_rd(u32 i) {
    return (i >> 11) & 31;
}
inline u32 op_sa(u32 i) {
    return (i >> 6) & 31;
}
inline u32 op_funct(u32 i) {
    return i & 63;
}
inline u32 op_imm(u32 i) {
    return i & 0xFFFF;
}
inline u32 op_simm(u32 i) {
    return static_cast<u32>(static_cast<i32>(static_cast<i16>(i & 0xFFFF)));
}
inline u32 op_index(u32 i) {
    return i & 0x3FFFFFF;
}

inline float as_float(u32 bits) {
    return std::bit_cast<float>(bits);
}
inline u32 as_bits(float f) {
    return std::bit_cast<u32>(f);
}

// A taken branch: the delay slot runs next, then the destination.
inline void branch(step_counters& sc, u32 offset_words_simm) {
    sc.delay = 2;
    sc.target = sc.pc + (offset_words_simm << 2);
}

inline void jump_to(step_counters& sc, u32 destination) {
    sc.delay = 2;
    sc.target = destination - 4;
}

// Conditional branch; a likely branch that is not taken skips its delay slot.
inline void branch_if(step_counters& sc, bool taken, bool likely, u32 instr) {
    if (taken)
        branch(sc, op_simm(instr));
    else if (likely)
        sc.pc += 4;
}

inline u32 mask_bits(i32 n) {
    if (n <= 0) return 0;
    if (n >= 32) return 0xFFFFFFFF;
    return (1u << n) - 1;
}

inline u64 hilo() {
    return (static_cast<u64>(cpu.hi) << 32) | cpu.lo;
}
inline void set_hilo(u64 v) {
    cpu.hi = static_cast<u32>(v >> 32);
    cpu.lo = static_cast<u32>(v);
}

inline i64 signed_product(u32 a, u32 b) {
    return static_cast<i64>(static_cast<i32>(a)) * static_cast<i64>(static_cast<i32>(b));
}

// Float to int32 as the FPU saturates: NaN, +inf and values >= 2^31 give 0x7FFFFFFF;
// -inf and values < -2^31 give 0x80000000. The value must already be integral.
inline u32 float_to_word(double v) {
    if (v >= -2147483648.0 && v < 2147483648.0) [[likely]]
        return static_cast<u32>(static_cast<i32>(v));
    return v < 0 ? 0x80000000 : 0x7FFFFFFF;
}

// cvt.w.s rounds by the mode in bits 0-1 of the control/status word.
inline double round_by_mode(double v) {
    switch (cpu.fcr31 & 3) {
        case 0: return std::nearbyint(v);  // nearest, ties to even
        case 1: return std::trunc(v);
        case 2: return std::ceil(v);
        default: return std::floor(v);
    }
}

// An IEEE invalid operation (0/0, inf - inf, 0 x inf, the square root of a negative
// number) makes a NaN from operands that are not; it sets the invalid cause and flag.
inline u32 arith_result(float result, float a, float b) {
    if (std::isnan(result) && !std::isnan(a) && !std::isnan(b)) [[unlikely]]
        cpu.fcr31 |= CPU_FCR31_INVALID;
    return as_bits(result);
}

[[gnu::always_inline]] inline i32 exec_special(u32 instr, step_counters& sc) {
    u32* const r = cpu.gpr;
    const u32 rs = op_rs(instr), rt = op_rt(instr), rd = op_rd(instr), sa = op_sa(instr);
    switch (op_funct(instr)) {
        case 0: r[rd] = r[rt] << sa; return 16;  // sll
        case 2:                                  // srl; rs field 1 selects rotr
            r[rd] = (rs & 1) ? std::rotr(r[rt], static_cast<int>(sa)) : r[rt] >> sa;
            return 16;
        case 3: r[rd] = static_cast<u32>(static_cast<i32>(r[rt]) >> sa); return 16;  // sra
        case 4: r[rd] = r[rt] << (r[rs] & 31); return 16;                            // sllv
        case 6:  // srlv; sa field 1 selects rotrv
            r[rd] =
                (sa & 1) ? std::rotr(r[rt], static_cast<int>(r[rs] & 31)) : r[rt] >> (r[rs] & 31);
            return 16;
        case 7: r[rd] = static_cast<u32>(static_cast<i32>(r[rt]) >> (r[rs] & 31)); return 16;
        case 8: jump_to(sc, r[rs]); return 16;  // jr
        case 9: {  // jalr: the target is read before the link is written (rd may be rs)
            const u32 target = r[rs];
            r[rd] = sc.pc + 8;
            jump_to(sc, target);
            return 16;
        }
        case 10:
            if (r[rt] == 0) r[rd] = r[rs];
            return 16;  // movz
        case 11:
            if (r[rt] != 0) r[rd] = r[rs];
            return 16;  // movn
        case 12: return call_out(cpu_syscall_dispatch, (instr >> 6) & 0xFFFFF, sc) + 4;
        case 13: return 16;  // break
        case 15: return 16;  // sync
        case 16: r[rd] = cpu.hi; return 16;
        case 17: cpu.hi = r[rs]; return 16;  // mthi
        case 18: r[rd] = cpu.lo; return 16;
        case 19: cpu.lo = r[rs]; return 16;
        case 22: r[rd] = static_cast<u32>(std::countl_zero(r[rs])); return 16;  // clz
        case 23: r[rd] = static_cast<u32>(std::countl_one(r[rs])); return 16;   // clo
        case 24: set_hilo(static_cast<u64>(signed_product(r[rs], r[rt]))); return 12;
        case 25: set_hilo(static_cast<u64>(r[rs]) * r[rt]); return 12;
        case 26: {  // div: a zero divisor leaves hi and lo alone
            const i32 a = static_cast<i32>(r[rs]), b = static_cast<i32>(r[rt]);
            if (b == 0) return 75;
            if (a == INT32_MIN && b == -1) {
                cpu.lo = 0x80000000;
                cpu.hi = 0;
            } else {
                cpu.lo = static_cast<u32>(a / b);
                cpu.hi = static_cast<u32>(a % b);
            }
            return 75;
        }
        case 27:  // divu
            if (r[rt] != 0) {
                cpu.lo = r[rs] / r[rt];
                cpu.hi = r[rs] % r[rt];
            }
            return 75;
        case 28: set_hilo(hilo() + static_cast<u64>(signed_product(r[rs], r[rt]))); return 16;
        case 29: set_hilo(hilo() + static_cast<u64>(r[rs]) * r[rt]); return 16;  // maddu
        case 32:
        case 33: r[rd] = r[rs] + r[rt]; return 16;  // add, addu
        case 34:
        case 35: r[rd] = r[rs] - r[rt]; return 16;  // sub, subu
        case 36: r[rd] = r[rs] & r[rt]; return 16;
        case 37: r[rd] = r[rs] | r[rt]; return 16;
        case 38: r[rd] = r[rs] ^ r[rt]; return 16;
        case 39: r[rd] = ~(r[rs] | r[rt]); return 16;
        case 42: r[rd] = static_cast<i32>(r[rs]) < static_cast<i32>(r[rt]); return 16;
        case 43: r[rd] = r[rs] < r[rt]; return 16;
        case 44:  // max
            r[rd] = static_cast<i32>(r[rs]) > static_cast<i32>(r[rt]) ? r[rs] : r[rt];
            return 16;
        case 45:  // min
            r[rd] = static_cast<i32>(r[rs]) < static_cast<i32>(r[rt]) ? r[rs] : r[rt];
            return 16;
        case 46: set_hilo(hilo() - static_cast<u64>(signed_product(r[rs], r[rt]))); return 16;
        case 47: set_hilo(hilo() - static_cast<u64>(r[rs]) * r[rt]); return 16;  // msubu
        default: return 16;
    }
}

[[gnu::always_inline]] inline i32 exec_regimm(u32 instr, step_counters& sc) {
    const i32 v = static_cast<i32>(cpu.gpr[op_rs(instr)]);
    const u32 rt = op_rt(instr);
    switch (rt) {
        case 0: branch_if(sc, v < 0, false, instr); break;   // bltz
        case 1: branch_if(sc, v >= 0, false, instr); break;  // bgez
        case 2: branch_if(sc, v < 0, true, instr); break;    // bltzl
        case 3: branch_if(sc, v >= 0, true, instr); break;   // bgezl
        case 16:
        case 17:
        case 18:
        case 19: {  // bltzal, bgezal, bltzall, bgezall: the link is always written
            const bool taken = (rt & 1) ? v >= 0 : v < 0;
            cpu.gpr[31] = sc.pc + 8;
            branch_if(sc, taken, rt >= 18, instr);
            break;
        }
        default: break;
    }
    return 16;
}

i32 exec_special2(u32 instr) {
    switch (op_funct(instr)) {
        case 0x24:
            if ((instr & 0x00E00000) == 0) cpu.gpr[op_rt(instr)] = cpu.ic;  // mfic
            break;
        case 0x26: cpu.ic = cpu.gpr[op_rt(instr)]; break;  // mtic
        default: break;
    }
    return 16;
}

u32 bit_reverse(u32 v) {
    u32 out = 0;
    for (int i = 0; i < 32; ++i) out |= ((v >> i) & 1u) << (31 - i);
    return out;
}

i32 exec_special3(u32 instr) {
    u32* const r = cpu.gpr;
    const u32 rs = op_rs(instr), rt = op_rt(instr), rd = op_rd(instr), sa = op_sa(instr);
    switch (op_funct(instr)) {
        case 0:  // ext
            r[rt] = (r[rs] >> sa) & mask_bits(static_cast<i32>(rd) + 1);
            return 16;
        case 4: {  // ins
            const u32 m = mask_bits(static_cast<i32>(rd) - static_cast<i32>(sa) + 1);
            r[rt] = (r[rt] & ~(m << sa)) | ((r[rs] & m) << sa);
            return 16;
        }
        case 0x20:
            switch (instr & 0x7FF) {
                case 0x420:
                    r[rd] = static_cast<u32>(static_cast<i32>(static_cast<i8>(r[rt])));
                    return 4;
                case 0x620:
                    r[rd] = static_cast<u32>(static_cast<i32>(static_cast<i16>(r[rt])));
                    return 4;
                case 0x0A0:  // wsbh: swap the bytes within each halfword
                    r[rd] = ((r[rt] & 0x00FF00FF) << 8) | ((r[rt] >> 8) & 0x00FF00FF);
                    return 16;
                case 0x0E0: r[rd] = __builtin_bswap32(r[rt]); return 16;  // wsbw
                case 0x520: r[rd] = bit_reverse(r[rt]); return 16;        // bitrev
                default: return 16;
            }
        default: return 16;
    }
}

// c.cond.s: bit 0 of the condition accepts unordered, bit 1 equal, bit 2 less.
inline u32 fpu_compare(u32 cond, float a, float b) {
    const bool unordered = std::isnan(a) || std::isnan(b);
    if (unordered) return cond & 1;
    return ((cond & 2) && a == b) || ((cond & 4) && a < b);
}

[[gnu::always_inline]] inline i32 exec_fpu_arith(u32 instr) {
    u32* const f = cpu.fpr;
    const u32 ft = op_rt(instr), fs = op_rd(instr), fd = op_sa(instr);
    const float a = as_float(f[fs]), b = as_float(f[ft]);
    const u32 funct = op_funct(instr);
    switch (funct) {
        case 0: f[fd] = arith_result(a + b, a, b); return 16;
        case 1: f[fd] = arith_result(a - b, a, b); return 16;
        case 2: f[fd] = arith_result(a * b, a, b); return 16;
        case 3: f[fd] = arith_result(a / b, a, b); return 16;  // x/0 is a signed infinity
        case 4: f[fd] = arith_result(std::sqrt(a), a, 0.0f); return 16;
        case 5: f[fd] = f[fs] & 0x7FFFFFFF; return 4;
        case 6: f[fd] = f[fs]; return 16;
        case 7: f[fd] = f[fs] ^ 0x80000000; return 4;
        case 12:
            f[fd] = float_to_word(std::nearbyint(static_cast<double>(a)));
            return 16;                                                                  // round.w.s
        case 13: f[fd] = float_to_word(std::trunc(static_cast<double>(a))); return 16;  // trunc.w.s
        case 14: f[fd] = float_to_word(std::ceil(static_cast<double>(a))); return 16;   // ceil.w.s
        case 15: f[fd] = float_to_word(std::floor(static_cast<double>(a))); return 16;  // floor.w.s
        case 32:
            f[fd] = as_bits(static_cast<float>(static_cast<i32>(f[fs])));
            return 16;  // cvt.s.w
        case 36:
            f[fd] = float_to_word(round_by_mode(static_cast<double>(a)));
            return 16;  // cvt.w.s
        default:
            if (funct >= 48) cpu.fpu_cond = fpu_compare(funct & 7, a, b);
            return 16;
    }
}

[[gnu::always_inline]] inline i32 exec_cop1(u32 instr, step_counters& sc) {
    const u32 fmt = op_rs(instr);
    if (fmt == 0) {
        cpu.gpr[op_rt(instr)] = cpu.fpr[op_rd(instr)];  // mfc1
        return 16;
    }
    if (fmt == 4) {
        cpu.fpr[op_rd(instr)] = cpu.gpr[op_rt(instr)];  // mtc1
        return 16;
    }
    if (fmt == 2) {  // cfc1
        const u32 fs = op_rd(instr);
        u32 v = 0;
        if (fs == 0) v = CPU_FCR0;
        if (fs == 31) v = cpu.fcr31 | (cpu.fpu_cond ? CPU_FCR31_COND : 0);
        cpu.gpr[op_rt(instr)] = v;
        return 16;
    }
    if (fmt == 6) {  // ctc1: only $31 takes writes
        if (op_rd(instr) == 31) {
            const u32 v = cpu.gpr[op_rt(instr)];
            cpu.fcr31 = v & CPU_FCR31_WRITABLE & ~CPU_FCR31_COND;
            cpu.fpu_cond = (v & CPU_FCR31_COND) ? 1 : 0;
        }
        return 16;
    }
    if (fmt < 8) return 16;
    if (fmt < 16) {
        switch ((instr >> 16) & 0xFF) {
            case 0: branch_if(sc, cpu.fpu_cond == 0, false, instr); break;  // bc1f
            case 1: branch_if(sc, cpu.fpu_cond != 0, false, instr); break;  // bc1t
            case 2: branch_if(sc, cpu.fpu_cond == 0, true, instr); break;   // bc1fl
            case 3: branch_if(sc, cpu.fpu_cond != 0, true, instr); break;   // bc1tl
            default: break;
        }
        return 16;
    }
    if (fmt < 24) return exec_fpu_arith(instr);
    return 0;
}

// Unaligned word loads and stores merge with the aligned word that holds the address.
u32 load_left(u32 reg, u32 mem, u32 k) {
    switch (k) {
        case 0: return (reg & 0x00FFFFFF) | (mem << 24);
        case 1: return (reg & 0x0000FFFF) | (mem << 16);
        case 2: return (reg & 0x000000FF) | (mem << 8);
        default: return mem;
    }
}

u32 load_right(u32 reg, u32 mem, u32 k) {
    switch (k) {
        case 0: return mem;
        case 1: return (reg & 0xFF000000) | (mem >> 8);
        case 2: return (reg & 0xFFFF0000) | (mem >> 16);
        default: return (reg & 0xFFFFFF00) | (mem >> 24);
    }
}

u32 store_left(u32 reg, u32 mem, u32 k) {
    switch (k) {
        case 0: return (mem & 0xFFFFFF00) | (reg >> 24);
        case 1: return (mem & 0xFFFF0000) | (reg >> 16);
        case 2: return (mem & 0xFF000000) | (reg >> 8);
        default: return reg;
    }
}

u32 store_right(u32 reg, u32 mem, u32 k) {
    switch (k) {
        case 0: return reg;
        case 1: return (reg << 8) | (mem & 0xFF);
        case 2: return (reg << 16) | (mem & 0xFFFF);
        default: return (reg << 24) | (mem & 0xFFFFFF);
    }
}

[[gnu::always_inline]] inline i32 execute(u32 instr, step_counters& sc) {
    u32* const r = cpu.gpr;
    const u32 rs = op_rs(instr), rt = op_rt(instr);
    switch (instr >> 26) {
        case 0x00: return exec_special(instr, sc);
        case 0x01: return exec_regimm(instr, sc);
        case 0x02: jump_to(sc, (sc.pc & 0xF0000000) | (op_index(instr) << 2)); return 16;
        case 0x03:
            r[31] = sc.pc + 8;
            jump_to(sc, (sc.pc & 0xF0000000) | (op_index(instr) << 2));
            return 16;
        case 0x04: branch_if(sc, r[rs] == r[rt], false, instr); return 16;
        case 0x05: branch_if(sc, r[rs] != r[rt], false, instr); return 16;
        case 0x06: branch_if(sc, static_cast<i32>(r[rs]) <= 0, false, instr); return 16;
        case 0x07: branch_if(sc, static_cast<i32>(r[rs]) > 0, false, instr); return 16;
        case 0x08:
        case 0x09: r[rt] = r[rs] + op_simm(instr); return 16;
        case 0x0A: r[rt] = static_cast<i32>(r[rs]) < static_cast<i32>(op_simm(instr)); return 16;
        case 0x0B: r[rt] = r[rs] < op_simm(instr); return 16;
        case 0x0C: r[rt] = r[rs] & op_imm(instr); return 16;
        case 0x0D: r[rt] = r[rs] | op_imm(instr); return 16;
        case 0x0E: r[rt] = r[rs] ^ op_imm(instr); return 16;
        case 0x0F: r[rt] = op_imm(instr) << 16; return 16;
        case 0x11: return exec_cop1(instr, sc);
        case 0x12:
            // bvf, bvt, bvfl, bvtl: bits 18-20 pick the condition bit, 16 the value
            // that branches, 17 the likely form.
            if (rs == 8) {
                const u32 bit = (cpu.vfpu_ctrl[VFPU_CC] >> ((instr >> 18) & 7)) & 1;
                branch_if(sc, bit == ((instr >> 16) & 1), (instr >> 17) & 1, instr);
                return 16;
            }
            return vfpu_exec_cop2();
        case 0x14: branch_if(sc, r[rs] == r[rt], true, instr); return 16;
        case 0x15: branch_if(sc, r[rs] != r[rt], true, instr); return 16;
        case 0x16: branch_if(sc, static_cast<i32>(r[rs]) <= 0, true, instr); return 16;
        case 0x17: branch_if(sc, static_cast<i32>(r[rs]) > 0, true, instr); return 16;
        case 0x18: return vfpu_exec_group0();
        case 0x19: return vfpu_exec_group1();
        case 0x1B: return vfpu_exec_group3();
        case 0x1C: return exec_special2(instr);
        case 0x1F: return exec_special3(instr);
        case 0x20:
            r[rt] = static_cast<u32>(
                static_cast<i32>(static_cast<i8>(mem_read8(r[rs] + op_simm(instr)))));
            return 16;
        case 0x21:
            r[rt] = static_cast<u32>(
                static_cast<i32>(static_cast<i16>(mem_read16(r[rs] + op_simm(instr)))));
            return 16;
        case 0x22: {
            const u32 ea = r[rs] + op_simm(instr);
            r[rt] = load_left(r[rt], mem_read32(ea), ea & 3);
            return 16;
        }
        case 0x23: r[rt] = mem_read32(r[rs] + op_simm(instr)); return 16;
        case 0x24: r[rt] = mem_read8(r[rs] + op_simm(instr)); return 16;
        case 0x25: r[rt] = mem_read16(r[rs] + op_simm(instr)); return 16;
        case 0x26: {
            const u32 ea = r[rs] + op_simm(instr);
            r[rt] = load_right(r[rt], mem_read32(ea), ea & 3);
            return 16;
        }
        case 0x28: mem_write8(r[rs] + op_simm(instr), r[rt]); return 16;
        case 0x29: mem_write16(r[rs] + op_simm(instr), r[rt]); return 16;
        case 0x2A: {
            const u32 ea = r[rs] + op_simm(instr);
            mem_write32(ea, store_left(r[rt], mem_read32(ea), ea & 3));
            return 16;
        }
        case 0x2B: mem_write32(r[rs] + op_simm(instr), r[rt]); return 16;
        case 0x2E: {
            const u32 ea = r[rs] + op_simm(instr);
            mem_write32(ea, store_right(r[rt], mem_read32(ea), ea & 3));
            return 16;
        }
        case 0x30: r[rt] = mem_read32(r[rs] + op_simm(instr)); return 16;  // ll
        case 0x31: cpu.fpr[rt] = mem_read32(r[rs] + op_simm(instr)); return 16;
        case 0x32: return vfpu_exec_lvs();
        case 0x34: return vfpu_exec_group4();
        case 0x35: return vfpu_exec_lvlr();
        case 0x36: return vfpu_exec_lvq();
        case 0x37: return vfpu_exec_group5();
        case 0x38:  // sc: there is no other processor, so it always succeeds
            mem_write32(r[rs] + op_simm(instr), r[rt]);
            r[rt] = 1;
            return 16;
        case 0x39: mem_write32(r[rs] + op_simm(instr), cpu.fpr[rt]); return 16;
        case 0x3A: return vfpu_exec_svs();
        case 0x3C: return vfpu_exec_group6();
        case 0x3D: return vfpu_exec_svlr();
        case 0x3E: return vfpu_exec_svq();
        case 0x3F: {
            // vnop, vsync and vflush (0xFFFF0000, 0320, 040D) share the opcode: they do
            // nothing but use up the pending prefixes. Other 0xFFFF words are reported.
            if (op_index(instr) >= CPU_HLE_INDEX_LIMIT) {
                if ((instr >> 16) == 0xFFFF && instr != 0xFFFF0000 && instr != 0xFFFF0320 &&
                    instr != 0xFFFF040D) [[unlikely]]
                    vfpu_report_unused();
                vfpu_drop_prefixes();
                return 16;
            }
            // hle_call: the loader's word in an import stub. The handler runs, then the
            // word becomes "jr ra" and executes within this same step.
            const i32 r_cost = call_out(cpu_hle_dispatch, op_index(instr), sc);
            cpu.instr = 0x03E00008;
            jump_to(sc, r[31]);
            return 4 * r_cost + 16;
        }
        default: return 16;
    }
}

[[gnu::noinline, gnu::cold]] void report_fetch_outside(u32 pc) {
    fetch_outside_reported = true;
    guest_log("instruction fetch outside memory at 0x%08X, last branch at 0x%08X", pc,
              cpu.last_branch);
}

inline bool in_memory(u32 address) {
    const u32 region = (address >> 24) & 0x3F;
    return region == 4 || region == 8 || region == 9;
}

// The loop at address 0, where the idle thread runs: word 0 reads as "j 0" and word 4
// as a nop, 16 cycles each, and a turn changes nothing but the counters. So as many
// whole turns as fit before the run's cycle limit and before the end of the slice are
// counted at once; the turn that reaches a limit runs step by step as before, and
// every counter, the switch and the line timing come out as they would.
[[gnu::always_inline]] inline void skip_idle_turns(step_counters& sc) {
    sc.sync();
    sc.rebudget();  // the budget counts from the last sync
    if (sc.used >= sc.limit || sc.line > sc.run_limit) return;
    const u64 line_room = static_cast<u64>(static_cast<i64>(sc.run_limit) - sc.line);
    const u64 slice_room = sc.limit - sc.used;
    const u64 turns = (line_room < slice_room ? line_room : slice_room) / 32;
    if (turns == 0) return;
    sc.line += static_cast<i32>(turns * 32);
    sc.used += static_cast<u32>(turns * 32);
    sc.cycles += turns * 32;
    sc.steps += 2 * turns;
    cpu.last_branch = 0;  // the "j 0" of the last turn
    sc.rebudget();
}

// Instruction fetch: code almost always runs from main RAM (regions 8 and 9), now and
// then from VRAM. A branch from memory to anywhere else means the guest has lost its
// way, which is reported once; what it fetches there is unchanged. A context that
// never branched out of memory is not reported: the idle thread spins at address 0
// ("j 0") by design.
[[gnu::always_inline]] inline u32 fetch(u32 pc, step_counters& sc) {
    if (((pc >> 25) & 0x1F) == 4) [[likely]] {
        u32 w;
        std::memcpy(&w, guest_memory + (pc & 0x1FFFFFC), 4);
        return w;
    }
    if (!fetch_outside_reported && !in_memory(pc) && in_memory(cpu.last_branch)) [[unlikely]]
        report_fetch_outside(pc);
    if (pc == 0 && sc.delay == 0 && sc.idle_skip) [[unlikely]]
        skip_idle_turns(sc);
    return mem_read32(pc);
}

// The rare end of a step: the slice or the run's limit may be passed. Returns the
// cycles the step adds beyond its own cost (the switch).
[[gnu::always_inline]] inline i32 step_boundary(step_counters& sc) {
    sc.sync();
    i32 extra = 0;
    if (sc.used > sc.limit) {
        sc.store();
        cpu_thread_switch();
        sc.load();
        sc.line += CPU_SWITCH_COST;
        extra = CPU_SWITCH_COST;
    }
    sc.rebudget();
    return extra;
}

[[gnu::always_inline]] inline i32 step(step_counters& sc) {
    const u32 instr = fetch(sc.pc, sc);
    cpu.instr = instr;
    i32 total = execute(instr, sc);
    cpu.gpr[0] = 0;

    if (sc.delay) [[unlikely]] {
        if (sc.delay == 1) {
            cpu.last_branch = sc.pc - 4;  // the branch whose delay slot just ran
            sc.pc = sc.target;
            sc.delay = 0;
        } else {
            --sc.delay;
        }
    }
    sc.pc += 4;

    sc.spent += total;
    if (sc.spent > sc.budget) [[unlikely]]
        total += step_boundary(sc);
    return total;
}

}  // namespace

i32 cpu_step() {
    step_counters sc;
    sc.load();
    const i32 total = step(sc);
    sc.store();
    return total;
}

i32 cpu_run_until(i32 cycles, i32 limit, u64& steps) {
    step_counters sc;
    sc.run_limit = limit;
    sc.line = cycles;
    sc.idle_skip = cpu_idle_skip;
    sc.load();
    while (sc.line <= sc.run_limit) {
        // Every step in between stays inside the budget; the one that passes it brings
        // line up to date, so the test above sees each step that ends past the limit.
        do {
            step(sc);
            ++sc.steps;
        } while (sc.spent != 0);
    }
    sc.store();
    steps += sc.steps;
    return sc.line;
}
