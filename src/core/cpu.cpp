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

// Index of an instruction's handler: the primary opcode, or 64 + the function field
// for the SPECIAL group (opcode 0), so the commonest register operations need no
// second dispatch.
inline u32 handler_index(u32 instr) {
    const u32 op = instr >> 26;
    return op ? op : 64 + (instr & 63);
}

// Runs steps until the run's cycle limit is passed and returns the new cycle count, or
// with single runs one step and returns its cycles. Each handler ends in its own copy of the step's
// tail and of the next dispatch, so the host predicts each indirect jump from the
// handler it leaves instead of from one jump shared by every instruction. A step
// inside the budget only adds its cost; the one that passes it takes the rare path,
// which handles the slice switch and the run's limit exactly as a single step would.
// GCC would otherwise merge the identical tails back into one shared jump.
#if defined(__GNUC__) && !defined(__clang__)
#define ORU_KEEP_TAILS [[gnu::optimize("no-crossjumping", "no-gcse")]]
#else
#define ORU_KEEP_TAILS
#endif

template <bool single>
[[gnu::noinline]] ORU_KEEP_TAILS i32 run_steps(i32 line, i32 run_limit, bool idle_skip,
                                               u64& steps) {
#define ORU_DEFAULT_4(prefix) \
    &&prefix##_default, &&prefix##_default, &&prefix##_default, &&prefix##_default
    static const void* const handlers[128] = {
        // 0x00-0x0F
        &&op_default, &&op_regimm, &&op_j, &&op_jal, &&op_beq, &&op_bne, &&op_blez, &&op_bgtz,
        &&op_addiu, &&op_addiu, &&op_slti, &&op_sltiu, &&op_andi, &&op_ori, &&op_xori, &&op_lui,
        // 0x10-0x1F
        &&op_default, &&op_cop1, &&op_cop2, &&op_default, &&op_beql, &&op_bnel, &&op_blezl,
        &&op_bgtzl, &&op_vfpu0, &&op_vfpu1, &&op_default, &&op_vfpu3, &&op_special2, &&op_default,
        &&op_default, &&op_special3,
        // 0x20-0x2F
        &&op_lb, &&op_lh, &&op_lwl, &&op_lw, &&op_lbu, &&op_lhu, &&op_lwr, &&op_default, &&op_sb,
        &&op_sh, &&op_swl, &&op_sw, &&op_default, &&op_default, &&op_swr, &&op_default,
        // 0x30-0x3F
        &&op_lw, &&op_lwc1, &&op_lvs, &&op_default, &&op_vfpu4, &&op_lvlr, &&op_lvq, &&op_vfpu5,
        &&op_sc, &&op_swc1, &&op_svs, &&op_default, &&op_vfpu6, &&op_svlr, &&op_svq, &&op_hle,
        // SPECIAL 0x00-0x0F
        &&sp_sll, &&op_default, &&sp_srl, &&sp_sra, &&sp_sllv, &&op_default, &&sp_srlv, &&sp_srav,
        &&sp_jr, &&sp_jalr, &&sp_movz, &&sp_movn, &&sp_syscall, &&op_default, &&op_default,
        &&op_default,
        // SPECIAL 0x10-0x1F
        &&sp_mfhi, &&sp_mthi, &&sp_mflo, &&sp_mtlo, &&op_default, &&op_default, &&sp_clz, &&sp_clo,
        &&sp_mult, &&sp_multu, &&sp_div, &&sp_divu, &&sp_madd, &&sp_maddu, &&op_default,
        &&op_default,
        // SPECIAL 0x20-0x2F
        &&sp_addu, &&sp_addu, &&sp_subu, &&sp_subu, &&sp_and, &&sp_or, &&sp_xor, &&sp_nor,
        &&op_default, &&op_default, &&sp_slt, &&sp_sltu, &&sp_max, &&sp_min, &&sp_msub, &&sp_msubu,
        // SPECIAL 0x30-0x3F
        ORU_DEFAULT_4(op), ORU_DEFAULT_4(op), ORU_DEFAULT_4(op), ORU_DEFAULT_4(op)};
#undef ORU_DEFAULT_4

    step_counters sc;
    sc.run_limit = run_limit;
    sc.line = line;
    sc.idle_skip = idle_skip;
    sc.load();
    u32* const r = cpu.gpr;
    u32 instr;
    i32 cost = 0;
    i32 extra = 0;

// The next step: code in main RAM is read directly; anything else takes the full
// fetch (VRAM, the idle loop at 0, the report of a fetch outside memory).
#define DISPATCH()                                                  \
    do {                                                            \
        if (((sc.pc >> 25) & 0x1F) != 4) [[unlikely]]               \
            goto slow_fetch;                                        \
        std::memcpy(&instr, guest_memory + (sc.pc & 0x1FFFFFC), 4); \
        cpu.instr = instr;                                          \
        goto* handlers[handler_index(instr)];                       \
    } while (0)
// The end of a step that cost c cycles.
#define FINISH(c)                                        \
    do {                                                 \
        cost = (c);                                      \
        r[0] = 0;                                        \
        if (sc.delay) [[unlikely]]                       \
            goto delay_tail;                             \
        sc.pc += 4;                                      \
        sc.spent += cost;                                \
        if (single || sc.spent > sc.budget) [[unlikely]] \
            goto boundary;                               \
        ++sc.steps;                                      \
        DISPATCH();                                      \
    } while (0)

    if constexpr (!single) {
        if (sc.line > sc.run_limit) goto done;
    }
    DISPATCH();

slow_fetch:
    instr = fetch(sc.pc, sc);
    cpu.instr = instr;
    goto* handlers[handler_index(instr)];

delay_tail:
    if (sc.delay == 1) {
        cpu.last_branch = sc.pc - 4;  // the branch whose delay slot just ran
        sc.pc = sc.target;
        sc.delay = 0;
    } else {
        --sc.delay;
    }
    sc.pc += 4;
    sc.spent += cost;
    if (single || sc.spent > sc.budget) [[unlikely]]
        goto boundary;
    ++sc.steps;
    DISPATCH();

boundary:
    ++sc.steps;
    extra = step_boundary(sc);
    if (single || sc.line > sc.run_limit) goto done;
    DISPATCH();

done:
    sc.store();
    steps += sc.steps;
    if constexpr (single) return cost + extra;
    return sc.line;

    // ---- SPECIAL ----
sp_sll:
    r[op_rd(instr)] = r[op_rt(instr)] << op_sa(instr);
    FINISH(16);
sp_srl:  // rs field 1 selects rotr
    r[op_rd(instr)] = (op_rs(instr) & 1)
                          ? std::rotr(r[op_rt(instr)], static_cast<int>(op_sa(instr)))
                          : r[op_rt(instr)] >> op_sa(instr);
    FINISH(16);
sp_sra:
    r[op_rd(instr)] = static_cast<u32>(static_cast<i32>(r[op_rt(instr)]) >> op_sa(instr));
    FINISH(16);
sp_sllv:
    r[op_rd(instr)] = r[op_rt(instr)] << (r[op_rs(instr)] & 31);
    FINISH(16);
sp_srlv:  // sa field 1 selects rotrv
    r[op_rd(instr)] = (op_sa(instr) & 1)
                          ? std::rotr(r[op_rt(instr)], static_cast<int>(r[op_rs(instr)] & 31))
                          : r[op_rt(instr)] >> (r[op_rs(instr)] & 31);
    FINISH(16);
sp_srav:
    r[op_rd(instr)] = static_cast<u32>(static_cast<i32>(r[op_rt(instr)]) >> (r[op_rs(instr)] & 31));
    FINISH(16);
sp_jr:
    jump_to(sc, r[op_rs(instr)]);
    FINISH(16);
sp_jalr : {  // the target is read before the link is written (rd may be rs)
    const u32 target = r[op_rs(instr)];
    r[op_rd(instr)] = sc.pc + 8;
    jump_to(sc, target);
    FINISH(16);
}
sp_movz:
    if (r[op_rt(instr)] == 0) r[op_rd(instr)] = r[op_rs(instr)];
    FINISH(16);
sp_movn:
    if (r[op_rt(instr)] != 0) r[op_rd(instr)] = r[op_rs(instr)];
    FINISH(16);
sp_syscall:
    FINISH(call_out(cpu_syscall_dispatch, (instr >> 6) & 0xFFFFF, sc) + 4);
sp_mfhi:
    r[op_rd(instr)] = cpu.hi;
    FINISH(16);
sp_mthi:
    cpu.hi = r[op_rs(instr)];
    FINISH(16);
sp_mflo:
    r[op_rd(instr)] = cpu.lo;
    FINISH(16);
sp_mtlo:
    cpu.lo = r[op_rs(instr)];
    FINISH(16);
sp_clz:
    r[op_rd(instr)] = static_cast<u32>(std::countl_zero(r[op_rs(instr)]));
    FINISH(16);
sp_clo:
    r[op_rd(instr)] = static_cast<u32>(std::countl_one(r[op_rs(instr)]));
    FINISH(16);
sp_mult:
    set_hilo(static_cast<u64>(signed_product(r[op_rs(instr)], r[op_rt(instr)])));
    FINISH(12);
sp_multu:
    set_hilo(static_cast<u64>(r[op_rs(instr)]) * r[op_rt(instr)]);
    FINISH(12);
sp_div : {  // a zero divisor leaves hi and lo alone
    const i32 a = static_cast<i32>(r[op_rs(instr)]), b = static_cast<i32>(r[op_rt(instr)]);
    if (b != 0) {
        if (a == INT32_MIN && b == -1) {
            cpu.lo = 0x80000000;
            cpu.hi = 0;
        } else {
            cpu.lo = static_cast<u32>(a / b);
            cpu.hi = static_cast<u32>(a % b);
        }
    }
    FINISH(75);
}
sp_divu:
    if (r[op_rt(instr)] != 0) {
        cpu.lo = r[op_rs(instr)] / r[op_rt(instr)];
        cpu.hi = r[op_rs(instr)] % r[op_rt(instr)];
    }
    FINISH(75);
sp_madd:
    set_hilo(hilo() + static_cast<u64>(signed_product(r[op_rs(instr)], r[op_rt(instr)])));
    FINISH(16);
sp_maddu:
    set_hilo(hilo() + static_cast<u64>(r[op_rs(instr)]) * r[op_rt(instr)]);
    FINISH(16);
sp_addu:  // add, addu
    r[op_rd(instr)] = r[op_rs(instr)] + r[op_rt(instr)];
    FINISH(16);
sp_subu:  // sub, subu
    r[op_rd(instr)] = r[op_rs(instr)] - r[op_rt(instr)];
    FINISH(16);
sp_and:
    r[op_rd(instr)] = r[op_rs(instr)] & r[op_rt(instr)];
    FINISH(16);
sp_or:
    r[op_rd(instr)] = r[op_rs(instr)] | r[op_rt(instr)];
    FINISH(16);
sp_xor:
    r[op_rd(instr)] = r[op_rs(instr)] ^ r[op_rt(instr)];
    FINISH(16);
sp_nor:
    r[op_rd(instr)] = ~(r[op_rs(instr)] | r[op_rt(instr)]);
    FINISH(16);
sp_slt:
    r[op_rd(instr)] = static_cast<i32>(r[op_rs(instr)]) < static_cast<i32>(r[op_rt(instr)]);
    FINISH(16);
sp_sltu:
    r[op_rd(instr)] = r[op_rs(instr)] < r[op_rt(instr)];
    FINISH(16);
sp_max : {
    const u32 a = r[op_rs(instr)], b = r[op_rt(instr)];
    r[op_rd(instr)] = static_cast<i32>(a) > static_cast<i32>(b) ? a : b;
    FINISH(16);
}
sp_min : {
    const u32 a = r[op_rs(instr)], b = r[op_rt(instr)];
    r[op_rd(instr)] = static_cast<i32>(a) < static_cast<i32>(b) ? a : b;
    FINISH(16);
}
sp_msub:
    set_hilo(hilo() - static_cast<u64>(signed_product(r[op_rs(instr)], r[op_rt(instr)])));
    FINISH(16);
sp_msubu:
    set_hilo(hilo() - static_cast<u64>(r[op_rs(instr)]) * r[op_rt(instr)]);
    FINISH(16);

    // ---- primary opcodes ----
op_default:  // break, sync and every encoding without an effect
    FINISH(16);
op_regimm:
    FINISH(exec_regimm(instr, sc));
op_j:
    jump_to(sc, (sc.pc & 0xF0000000) | (op_index(instr) << 2));
    FINISH(16);
op_jal:
    r[31] = sc.pc + 8;
    jump_to(sc, (sc.pc & 0xF0000000) | (op_index(instr) << 2));
    FINISH(16);
op_beq:
    branch_if(sc, r[op_rs(instr)] == r[op_rt(instr)], false, instr);
    FINISH(16);
op_bne:
    branch_if(sc, r[op_rs(instr)] != r[op_rt(instr)], false, instr);
    FINISH(16);
op_blez:
    branch_if(sc, static_cast<i32>(r[op_rs(instr)]) <= 0, false, instr);
    FINISH(16);
op_bgtz:
    branch_if(sc, static_cast<i32>(r[op_rs(instr)]) > 0, false, instr);
    FINISH(16);
op_addiu:  // addi, addiu
    r[op_rt(instr)] = r[op_rs(instr)] + op_simm(instr);
    FINISH(16);
op_slti:
    r[op_rt(instr)] = static_cast<i32>(r[op_rs(instr)]) < static_cast<i32>(op_simm(instr));
    FINISH(16);
op_sltiu:
    r[op_rt(instr)] = r[op_rs(instr)] < op_simm(instr);
    FINISH(16);
op_andi:
    r[op_rt(instr)] = r[op_rs(instr)] & op_imm(instr);
    FINISH(16);
op_ori:
    r[op_rt(instr)] = r[op_rs(instr)] | op_imm(instr);
    FINISH(16);
op_xori:
    r[op_rt(instr)] = r[op_rs(instr)] ^ op_imm(instr);
    FINISH(16);
op_lui:
    r[op_rt(instr)] = op_imm(instr) << 16;
    FINISH(16);
op_cop1:
    FINISH(exec_cop1(instr, sc));
op_cop2:
    // bvf, bvt, bvfl, bvtl: bits 18-20 pick the condition bit, 16 the value that
    // branches, 17 the likely form.
    if (op_rs(instr) == 8) {
        const u32 bit = (cpu.vfpu_ctrl[VFPU_CC] >> ((instr >> 18) & 7)) & 1;
        branch_if(sc, bit == ((instr >> 16) & 1), (instr >> 17) & 1, instr);
        FINISH(16);
    }
    FINISH(vfpu_exec_cop2());
op_beql:
    branch_if(sc, r[op_rs(instr)] == r[op_rt(instr)], true, instr);
    FINISH(16);
op_bnel:
    branch_if(sc, r[op_rs(instr)] != r[op_rt(instr)], true, instr);
    FINISH(16);
op_blezl:
    branch_if(sc, static_cast<i32>(r[op_rs(instr)]) <= 0, true, instr);
    FINISH(16);
op_bgtzl:
    branch_if(sc, static_cast<i32>(r[op_rs(instr)]) > 0, true, instr);
    FINISH(16);
op_vfpu0:
    FINISH(vfpu_exec_group0());
op_vfpu1:
    FINISH(vfpu_exec_group1());
op_vfpu3:
    FINISH(vfpu_exec_group3());
op_special2:
    FINISH(exec_special2(instr));
op_special3:
    FINISH(exec_special3(instr));
op_lb:
    r[op_rt(instr)] = static_cast<u32>(
        static_cast<i32>(static_cast<i8>(mem_read8(r[op_rs(instr)] + op_simm(instr)))));
    FINISH(16);
op_lh:
    r[op_rt(instr)] = static_cast<u32>(
        static_cast<i32>(static_cast<i16>(mem_read16(r[op_rs(instr)] + op_simm(instr)))));
    FINISH(16);
op_lwl : {
    const u32 ea = r[op_rs(instr)] + op_simm(instr);
    r[op_rt(instr)] = load_left(r[op_rt(instr)], mem_read32(ea), ea & 3);
    FINISH(16);
}
op_lw:  // lw, ll
    r[op_rt(instr)] = mem_read32(r[op_rs(instr)] + op_simm(instr));
    FINISH(16);
op_lbu:
    r[op_rt(instr)] = mem_read8(r[op_rs(instr)] + op_simm(instr));
    FINISH(16);
op_lhu:
    r[op_rt(instr)] = mem_read16(r[op_rs(instr)] + op_simm(instr));
    FINISH(16);
op_lwr : {
    const u32 ea = r[op_rs(instr)] + op_simm(instr);
    r[op_rt(instr)] = load_right(r[op_rt(instr)], mem_read32(ea), ea & 3);
    FINISH(16);
}
op_sb:
    mem_write8(r[op_rs(instr)] + op_simm(instr), r[op_rt(instr)]);
    FINISH(16);
op_sh:
    mem_write16(r[op_rs(instr)] + op_simm(instr), r[op_rt(instr)]);
    FINISH(16);
op_swl : {
    const u32 ea = r[op_rs(instr)] + op_simm(instr);
    mem_write32(ea, store_left(r[op_rt(instr)], mem_read32(ea), ea & 3));
    FINISH(16);
}
op_sw:
    mem_write32(r[op_rs(instr)] + op_simm(instr), r[op_rt(instr)]);
    FINISH(16);
op_swr : {
    const u32 ea = r[op_rs(instr)] + op_simm(instr);
    mem_write32(ea, store_right(r[op_rt(instr)], mem_read32(ea), ea & 3));
    FINISH(16);
}
op_lwc1:
    cpu.fpr[op_rt(instr)] = mem_read32(r[op_rs(instr)] + op_simm(instr));
    FINISH(16);
op_lvs:
    FINISH(vfpu_exec_lvs());
op_vfpu4:
    FINISH(vfpu_exec_group4());
op_lvlr:
    FINISH(vfpu_exec_lvlr());
op_lvq:
    FINISH(vfpu_exec_lvq());
op_vfpu5:
    FINISH(vfpu_exec_group5());
op_sc:  // there is no other processor, so it always succeeds
    mem_write32(r[op_rs(instr)] + op_simm(instr), r[op_rt(instr)]);
    r[op_rt(instr)] = 1;
    FINISH(16);
op_swc1:
    mem_write32(r[op_rs(instr)] + op_simm(instr), cpu.fpr[op_rt(instr)]);
    FINISH(16);
op_svs:
    FINISH(vfpu_exec_svs());
op_vfpu6:
    FINISH(vfpu_exec_group6());
op_svlr:
    FINISH(vfpu_exec_svlr());
op_svq:
    FINISH(vfpu_exec_svq());
op_hle:
    // vnop, vsync and vflush (0xFFFF0000, 0320, 040D) share the opcode: they do nothing
    // but use up the pending prefixes. Other 0xFFFF words are reported.
    if (op_index(instr) >= CPU_HLE_INDEX_LIMIT) {
        if ((instr >> 16) == 0xFFFF && instr != 0xFFFF0000 && instr != 0xFFFF0320 &&
            instr != 0xFFFF040D) [[unlikely]]
            vfpu_report_unused();
        vfpu_drop_prefixes();
        FINISH(16);
    }
    {
        // hle_call: the loader's word in an import stub. The handler runs, then the word
        // becomes "jr ra" and executes within this same step.
        const i32 r_cost = call_out(cpu_hle_dispatch, op_index(instr), sc);
        cpu.instr = 0x03E00008;
        jump_to(sc, r[31]);
        FINISH(4 * r_cost + 16);
    }
#undef FINISH
#undef DISPATCH
}

}  // namespace

i32 cpu_step() {
    u64 steps = 0;
    return run_steps<true>(0, 0, false, steps);
}

i32 cpu_run_until(i32 cycles, i32 limit, u64& steps) {
    return run_steps<false>(cycles, limit, cpu_idle_skip, steps);
}
