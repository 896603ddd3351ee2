// The interpreter: one guest instruction per cpu_step, with its cycle cost.
//
// The handheld's Allegrex core is a little-endian MIPS II with a few MIPS32 and
// vendor additions (min/max, ext/ins, seb/seh, madd, clz) and no exceptions: every
// encoding the interpreter does not know runs as a no-op with a fixed charge.

#include "core/cpu.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/code_cache.h"
#include "core/guest_log.h"
#include "core/interpreter_ops.h"
#include "core/jit.h"
#include "core/memory.h"
#include "core/vfpu.h"

cpu_context cpu;
u64 total_cycles = 0;
bool cpu_run_stopped = false;
bool cpu_idle_skip = true;
bool cpu_decoded_blocks = true;
bool cpu_jit = true;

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
// The page the core last ran from, kept across runs with the cache's epoch then.
code_page* last_page = nullptr;
u32 last_page_base = 1;
u32 last_epoch = ~0u;

template <bool kSingle>
struct step_counters {
    static constexpr bool single = kSingle;  // one step only: it ends at the boundary
    u32* used_p;
    u32 used;
    u32 limit;
    u64 cycles;
    i32 run_limit;   // cpu_run_until's cycle limit; lowered past reach by a stop
    i32 line;        // cpu_run_until's cycle count, compared with run_limit
    u64 steps = 0;   // steps taken by cpu_run_until
    bool idle_skip;  // whole turns of the idle loop may be counted at once
    bool blocks;     // whole decoded blocks may run (never with a store watch)
    bool jit;        // and hot ones as native code
    // The decoded page the last step ran from and its base address; a base that no
    // page has (1) when a page may have been dropped or decoded since.
    code_page* page = nullptr;
    u32 page_base;
    // An exit of native code to link to the block at link_pc when it has code.
    u8* link = nullptr;
    u32 link_pc;
    u32 link_generation;
    i64 spent = 0;  // cycles not yet added to used, cycles and line
    i64 budget;     // spent may grow to this before a limit is passed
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
        blocks = !single && cpu_decoded_blocks && !mem_store_watch;
        jit = blocks && cpu_jit && jit_supported();
        // The page the core last ran from, if nothing was dropped or decoded since.
        if (last_epoch == code_cache_epoch) {
            page = last_page;
            page_base = last_page_base;
        } else {
            page_base = 1;
        }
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
        if constexpr (single) {
            budget = -1;
            return;
        }
        const i64 slice_room = static_cast<i64>(limit) - used;
        const i64 line_room = static_cast<i64>(run_limit) - line;
        budget = slice_room < line_room ? slice_room : line_room;
    }
    void store() {
        if (page_base != 1) {
            last_page = page;
            last_page_base = page_base;
            last_epoch = code_cache_epoch;
        }
        cpu.pc = pc;
        cpu.delay = delay;
        cpu.branch_target = target;
        sync();
        *used_p = used;
        total_cycles = cycles;
    }
};

// Calls out of the core with the counters visible to the callee.
template <typename SC>
inline i32 call_out(cpu_dispatch_fn fn, u32 arg, SC& sc) {
    sc.store();
    const i32 r = fn(arg);
    sc.load();
    return r;
}

inline float as_float(u32 bits) {
    return std::bit_cast<float>(bits);
}
inline u32 as_bits(float f) {
    return std::bit_cast<u32>(f);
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

inline double double_of(u32 bits) {
    return static_cast<double>(as_float(bits));
}

inline u32 signed_max(u32 a, u32 b) {
    return static_cast<i32>(a) > static_cast<i32>(b) ? a : b;
}
inline u32 signed_min(u32 a, u32 b) {
    return static_cast<i32>(a) < static_cast<i32>(b) ? a : b;
}

// A zero divisor leaves hi and lo alone.
inline void divide_signed(u32 x, u32 y) {
    const i32 a = static_cast<i32>(x), b = static_cast<i32>(y);
    if (b == 0) return;
    if (a == INT32_MIN && b == -1) {
        cpu.lo = 0x80000000;
        cpu.hi = 0;
    } else {
        cpu.lo = static_cast<u32>(a / b);
        cpu.hi = static_cast<u32>(a % b);
    }
}
inline void divide_unsigned(u32 a, u32 b) {
    if (b == 0) return;
    cpu.lo = a / b;
    cpu.hi = a % b;
}

u32 bit_reverse(u32 v) {
    u32 out = 0;
    for (int i = 0; i < 32; ++i) out |= ((v >> i) & 1u) << (31 - i);
    return out;
}

// c.cond.s: bit 0 of the condition accepts unordered, bit 1 equal, bit 2 less.
inline u32 fpu_compare(u32 cond, float a, float b) {
    const bool unordered = std::isnan(a) || std::isnan(b);
    if (unordered) return cond & 1;
    return ((cond & 2) && a == b) || ((cond & 4) && a < b);
}

// cfc1 and ctc1: $0 is the implementation word, $31 the control/status word; only $31
// takes writes.
inline u32 read_fpu_control(u32 fs) {
    if (fs == 0) return CPU_FCR0;
    if (fs == 31) return cpu.fcr31 | (cpu.fpu_cond ? CPU_FCR31_COND : 0);
    return 0;
}
inline void write_fpu_control(u32 fs, u32 v) {
    if (fs != 31) return;
    cpu.fcr31 = v & CPU_FCR31_WRITABLE & ~CPU_FCR31_COND;
    cpu.fpu_cond = (v & CPU_FCR31_COND) ? 1 : 0;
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
template <typename SC>
[[gnu::always_inline]] inline void skip_idle_turns(SC& sc) {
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
template <typename SC>
[[gnu::always_inline]] inline u32 fetch(u32 pc, SC& sc) {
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
template <typename SC>
[[gnu::always_inline]] inline i32 step_boundary(SC& sc) {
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

// The interpreter. Code in main RAM runs from its decoded pages (core/code_cache.h):
// each step looks up the instruction's entry and checks that the word it was decoded
// from is still the word in memory. Where a whole block fits in the budget (and no
// store is watched, nothing is pending in a delay slot and more than one step may run),
// the block runs in one go: its steps and cycles are counted on entry, and each
// instruction jumps straight to the next one's handler after checking its word; a
// word that changed ends the block there, its unrun cycles are given back, and the
// step goes on singly. Since a block never holds a call out of the core and never
// passes the budget, every boundary (the slice switch, the run's limit) falls on the
// same instruction as with single steps. Code outside main RAM is decoded as it runs
// (the last two words kept).
//
// Each block handler ends in its own copy of the jump to the next handler, so the host
// predicts each indirect jump from the instruction it leaves. GCC would otherwise merge
// the identical tails back into one shared jump.
#if defined(__GNUC__) && !defined(__clang__)
#define ORU_KEEP_TAILS [[gnu::optimize("no-crossjumping", "no-gcse")]]
#else
#define ORU_KEEP_TAILS
#endif

// A vector instruction run as a single step from its page keeps the cost it gave and
// may run in blocks from then on.
i32 learn_cost(const decoded_op* o, code_page* page, i32 cost) {
    if (o->kind == OPK_VECTOR && page && o >= page->ops && o < page->ops + CODE_PAGE_WORDS)
        [[unlikely]] {
        decoded_op& learned = page->ops[o - page->ops];
        learned.cost = static_cast<u8>(cost);
        learned.kind = OPK_PLAIN;
        code_cache_relink(*page);
    }
    return cost;
}

// The block runner's handlers, published by the copy of run_steps that runs blocks: pages hold
// them whichever copy decodes them, and only that copy runs blocks.
const void* const* block_runner_labels = nullptr;

template <bool single>
[[gnu::noinline]] ORU_KEEP_TAILS i32 run_steps(i32 line, i32 run_limit, bool idle_skip,
                                               u64& steps) {
#define ORU_STEP_LABEL(name, kind) &&s_##name,
#define ORU_BLOCK_LABEL(name, kind) ORU_BLOCK_LABEL_##kind(name)
#define ORU_BLOCK_LABEL_P(name) &&b_##name,
#define ORU_BLOCK_LABEL_B(name) &&b_##name,
#define ORU_BLOCK_LABEL_S(name) &&b_step_only,
#define ORU_BLOCK_LABEL_V(name) &&b_##name,
    static const void* const step_labels[OP_COUNT] = {ORU_DECODED_OPS(ORU_STEP_LABEL)};
    static const void* const block_labels[OP_COUNT] = {ORU_DECODED_OPS(ORU_BLOCK_LABEL)};
#undef ORU_STEP_LABEL
#undef ORU_BLOCK_LABEL
#undef ORU_BLOCK_LABEL_P
#undef ORU_BLOCK_LABEL_B
#undef ORU_BLOCK_LABEL_S
#undef ORU_BLOCK_LABEL_V
    if constexpr (!single) {
        block_runner_labels = block_labels;
    } else if (!block_runner_labels) [[unlikely]] {
        u64 none = 0;
        run_steps<false>(1, 0, false, none);  // publishes them and runs nothing
    }
    const void* const* const page_labels = single ? block_runner_labels : block_labels;

    step_counters<single> sc;
    sc.run_limit = run_limit;
    sc.line = line;
    sc.idle_skip = idle_skip;
    sc.load();
    u32* const r = cpu.gpr;
    u32* const f = cpu.fpr;
    const u8* const mem = guest_memory;  // stays put while the core runs
    const decoded_op* o = nullptr;
    // Instructions outside main RAM, decoded as they run; two kept by address (the idle
    // loop at 0 is two words).
    decoded_op outside[2];
    u32 outside_pc[2] = {1, 1};
    const u8* mp = nullptr;  // in a block: where o's word lies in guest memory
    u32 left = 0;            // in a block: instructions left, o's included
    i32 cost = 0;
    i32 extra = 0;

// The end of a single step that cost c cycles.
#define FINISH(c)                              \
    do {                                       \
        cost = (c);                            \
        r[0] = 0;                              \
        if (sc.delay) [[unlikely]]             \
            goto delay_tail;                   \
        sc.pc += 4;                            \
        sc.spent += cost;                      \
        if (sc.spent > sc.budget) [[unlikely]] \
            goto boundary;                     \
        ++sc.steps;                            \
        goto dispatch;                         \
    } while (0)
// The end of an instruction inside a block.
#define BLOCK_NEXT()                     \
    do {                                 \
        if (--left == 0) goto block_end; \
        ++o;                             \
        mp += 4;                         \
        u32 w_;                          \
        std::memcpy(&w_, mp, 4);         \
        if (w_ != o->word) [[unlikely]]  \
            goto block_stale;            \
        goto * o->handler;               \
    } while (0)
// Guest address of the word at mp: a block never leaves the segment it started in.
#define BLOCK_PC() ((sc.pc & ~0x1FFFFFFu) | static_cast<u32>(mp - mem))

    if (!single && sc.line > sc.run_limit) goto done;

// The next step: a whole block where one may start, else a single step. ENTER(check)
// is the lookup; `check` is what must also hold for a block to start here (nothing
// pending in a delay slot, blocks allowed), known true after a block.
#define ENTER(check)                                             \
    do {                                                         \
        if ((sc.pc & ~0xFFFu) != sc.page_base) [[unlikely]]      \
            goto find_page;                                      \
        const u32 off = sc.pc & 0x1FFFFFC;                       \
        u32 w;                                                   \
        std::memcpy(&w, mem + off, 4);                           \
        o = &sc.page->ops[(off >> 2) & (CODE_PAGE_WORDS - 1)];   \
        if (o->word != w) [[unlikely]]                           \
            goto decode_again;                                   \
        if ((check) && o->run) {                                 \
            const i64 block_cycles = o->run >> OP_RUN_STEP_BITS; \
            if (sc.spent + block_cycles <= sc.budget) {          \
                sc.spent += block_cycles;                        \
                left = o->run & OP_RUN_STEP_MASK;                \
                sc.steps += left;                                \
                mp = mem + off;                                  \
                if (sc.jit) goto native_block;                   \
                goto * o->handler;                               \
            }                                                    \
        }                                                        \
        cpu.instr = w;                                           \
        goto* step_labels[o->id];                                \
    } while (0)

dispatch:
    ENTER(!single && sc.blocks && sc.delay == 0);
next_block:
    ENTER(true);

    // A block entered with its steps and cycles counted: its native code if it has
    // some or has grown hot enough to be compiled, else the block runner.
native_block : {
    const u32 index = static_cast<u32>(o - sc.page->ops);
    jit_fn native = sc.page->native[index];
    if (!native) {
        u8& heat = sc.page->heat[index];
        if (heat == 255 || ++heat < JIT_HEAT) goto * o->handler;
        native = jit_compile(*sc.page, index);
        sc.page->native[index] = native;
        heat = native ? 0 : 255;
        if (!native) goto * o->handler;
    }
    if (sc.link && sc.link_pc == sc.pc) {
        if (sc.link_generation == jit_generation()) jit_link(sc.link, native);
        sc.link = nullptr;
        if (!jit_supported()) {  // the host refused to protect code memory again
            sc.jit = false;
            goto * o->handler;
        }
    }
    jit_counters counters{sc.spent, sc.budget, 0, nullptr};
    const u64 result = native(&cpu, guest_memory, &counters);
    sc.spent = counters.spent;
    sc.steps += counters.steps;
    const u32 not_run = static_cast<u32>(result >> 32);
    if (not_run) [[unlikely]] {
        if (not_run == JIT_CHECK_FAILED) {  // a word of the block changed: nothing ran
            sc.spent -= o->run >> OP_RUN_STEP_BITS;
            sc.steps -= left;
            goto decode_again;
        }
        sc.spent -= not_run & JIT_REFUND_CYCLE_MASK;
        sc.steps -= not_run >> JIT_REFUND_STEP_SHIFT;
    }
    if (counters.link) {  // link that exit once the block it leads to has code
        sc.link = counters.link;
        sc.link_pc = static_cast<u32>(result);
        sc.link_generation = jit_generation();
    }
    sc.pc = static_cast<u32>(result);
    goto next_block;
}

    // Another page: code in main RAM has its decoded page, decoded now if it has none
    // or was decoded under another segment; anything else is fetched and decoded as it
    // runs.
find_page:
    if (((sc.pc >> 25) & 0x1F) != 4) [[unlikely]]
        goto slow_fetch;
    sc.page = code_pages[(sc.pc & 0x1FFFFFF) >> 12];
    if (!sc.page || sc.page->base != (sc.pc & ~0xFFFu)) goto decode_again;
    sc.page_base = sc.page->base;
    goto dispatch;

decode_again:  // the page is new, or a word on it changed
    sc.page = code_cache_decode(sc.pc, page_labels);
    sc.page_base = sc.page->base;
    goto dispatch;

slow_fetch:
    cpu.instr = fetch(sc.pc, sc);
    {
        const u32 k = (sc.pc >> 2) & 1;
        if (outside_pc[k] != sc.pc || outside[k].word != cpu.instr) {
            decode_instruction(cpu.instr, sc.pc, outside[k]);
            outside_pc[k] = sc.pc;
        }
        o = &outside[k];
    }
    goto* step_labels[o->id];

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
    if (sc.spent > sc.budget) [[unlikely]]
        goto boundary;
    ++sc.steps;
    goto dispatch;

boundary:
    ++sc.steps;
    extra = step_boundary(sc);
    if (single || sc.line > sc.run_limit) goto done;
    goto dispatch;

    // The last instruction of a block ran: a delay slot, or the word before code that
    // must step or before the page end.
block_end:
    if (sc.delay) {
        cpu.last_branch = BLOCK_PC() - 4;
        sc.pc = sc.target + 4;
        sc.delay = 0;
    } else {
        sc.pc = BLOCK_PC() + 4;
    }
    goto next_block;

    // A likely branch not taken: its delay slot, the block's last word, does not run.
block_skip_slot:
    sc.spent -= o[1].cost;
    --sc.steps;
    sc.pc = BLOCK_PC() + 8;
    goto next_block;

    // o's word changed since it was decoded: o and what follows it did not run. If o
    // is the delay slot of the branch just run, the slot is now pending as after a
    // single step.
block_stale:
    for (u32 k = 0; k < left; ++k) sc.spent -= o[k].cost;
    sc.steps -= left;
    if (sc.delay == 2) sc.delay = 1;
    sc.pc = BLOCK_PC();
    goto dispatch;

b_step_only:  // never in a block; should one be reached, it steps
    goto block_stale;

done:
    sc.store();
    steps += sc.steps;
    if (single) return cost + extra;
    return sc.line;

    // ---- the plain and branch instructions, as single steps, then in blocks ----
#define ORU_SKIP_SLOT() sc.pc += 4
#define ORU_WRITE8 mem_write8
#define ORU_WRITE16 mem_write16
#define ORU_WRITE32 mem_write32
#define ORU_STEP_HANDLER(name, ...) s_##name : {__VA_ARGS__} FINISH(o->cost);
    ORU_OP_BODIES(ORU_STEP_HANDLER)
#undef ORU_STEP_HANDLER
#undef ORU_SKIP_SLOT
#undef ORU_WRITE8
#undef ORU_WRITE16
#undef ORU_WRITE32

#define ORU_SKIP_SLOT() goto block_skip_slot
#define ORU_WRITE8 mem_write8_unwatched
#define ORU_WRITE16 mem_write16_unwatched
#define ORU_WRITE32 mem_write32_unwatched
#define ORU_BLOCK_HANDLER(name, ...) b_##name : {__VA_ARGS__} BLOCK_NEXT();
    ORU_OP_BODIES(ORU_BLOCK_HANDLER)
#undef ORU_BLOCK_HANDLER
#undef ORU_SKIP_SLOT
#undef ORU_WRITE8
#undef ORU_WRITE16
#undef ORU_WRITE32

    // ---- the step-only instructions ----
s_syscall:
    FINISH(call_out(cpu_syscall_dispatch, (o->word >> 6) & 0xFFFFF, sc) + 4);
s_hle : {
    // hle_call: the loader's word in an import stub. The handler runs, then the word
    // becomes "jr ra" and executes within this same step.
    const i32 r_cost = call_out(cpu_hle_dispatch, o->word & 0x3FFFFFF, sc);
    cpu.instr = 0x03E00008;
    sc.delay = 2;
    sc.target = r[31] - 4;
    FINISH(4 * r_cost + 16);
}
s_v_unused:  // a 0xFFFF word that is not vnop, vsync or vflush
    vfpu_report_unused();
    vfpu_drop_prefixes();
    FINISH(16);
s_mfic:
    if ((o->word & 0x00E00000) == 0) r[o->rt] = cpu.ic;
    FINISH(16);
s_mtic:
    cpu.ic = r[o->rt];
    FINISH(16);
    // The vector unit: a single step learns the cost (see core/decoder.h); in a block
    // the executor runs on the word it reads from cpu.instr.
#define ORU_VECTOR_STEP(name, executor) s_##name : FINISH(learn_cost(o, sc.page, executor()));
    ORU_VFPU_EXECUTORS(ORU_VECTOR_STEP)
#undef ORU_VECTOR_STEP
#define ORU_VECTOR_BLOCK(name, executor) \
    b_##name : cpu.instr = o->word;      \
    executor();                          \
    BLOCK_NEXT();
    ORU_VFPU_EXECUTORS(ORU_VECTOR_BLOCK)
#undef ORU_VECTOR_BLOCK
#undef FINISH
#undef BLOCK_NEXT
#undef BLOCK_PC
#undef ENTER
}

}  // namespace

i32 cpu_step() {
    u64 steps = 0;
    return run_steps<true>(0, 0, false, steps);
}

i32 cpu_run_until(i32 cycles, i32 limit, u64& steps) {
    return run_steps<false>(cycles, limit, cpu_idle_skip, steps);
}
