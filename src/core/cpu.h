#pragma once

// The guest processor: register context of the running thread, the interpreter step
// and the hooks through which a step leaves the core (system calls and the thread
// switch at the end of a time slice).

#include "core/types.h"

struct cpu_context {
    u32 instr;          // word being executed; decoders read it, hle_call rewrites it
    u32 pc;             // address of the instruction being executed
    u32 branch_target;  // destination of the pending branch, minus 4
    u32 hi;
    u32 lo;
    u32 ic;     // interrupt-control register, moved only by mfic/mtic
    u32 delay;  // 0 none pending, 2 set by a taken branch, 1 while its delay slot runs
    u32 gpr[32];
    u32 fpr[32];  // raw single-precision bits
    float vpr[128];
    u32 fpu_cond;       // the FPU condition; bit 23 of the control/status word
    u32 vfpu_ctrl[16];  // control registers 128-143 (core/vfpu.h names them)
    // Bits 0-2: the source, target and destination prefixes loaded since the last
    // vector instruction. A prefix that is not pending reads as the identity.
    u32 vfpu_pfx_pending;
    u32 fcr31;        // FPU control/status word without bit 23 (that is fpu_cond)
    u32 last_branch;  // address of the last branch or jump whose delay slot ran
};

extern cpu_context cpu;
extern u64 total_cycles;

// Time-slice counters of the running guest thread. The scheduler points them at the
// fields of the thread it makes current; before any thread exists they point at a
// slice that never ends.
extern u32* cpu_slice_used;
extern u32* cpu_slice_limit;

// Exits from the core. Each is a plain function pointer, reached only from the rare
// paths (system calls, end of a slice), never per instruction.
using cpu_dispatch_fn = i32 (*)(u32);
extern cpu_dispatch_fn cpu_hle_dispatch;      // table slot -> cost r (charged 4 x r)
extern cpu_dispatch_fn cpu_syscall_dispatch;  // 20-bit code -> cost r (charged r + 4)
// Parks the running context, picks the next thread, points the slice counters at it
// (with its slice_used cleared) and loads its context.
extern void (*cpu_thread_switch)();

// Restores the default hooks and the endless slice (no kernel attached).
void cpu_detach_hooks();

// Context zeroed, sp = 0x09F70000, ra = 0x08000000, the FPU control/status word at its
// power-on value; the next fetch outside memory is reported again.
void cpu_reset();
void cpu_power_on();  // cpu_reset and total_cycles = 1
i32 cpu_step();       // one instruction; returns its cycles (+333 on a switch)
// The run loop's inner loop: cpu_step while cycles <= limit. Returns the new cycle
// count and adds the number of steps to `steps`. Same effect as calling cpu_step in a
// loop; kept here so the step is inlined into it.
i32 cpu_run_until(i32 cycles, i32 limit, u64& steps);
// Set by a call out of the core (a system call, the thread switch) to end the run of
// steps in progress: cpu_run_until returns after the current instruction, and at
// once while the flag stays set. The run loop sets it in end_frame and clears it at
// the start of each frame.
extern bool cpu_run_stopped;
// cpu_run_until counts whole turns of the idle loop at address 0 at once (the result
// is the same as stepping them); false steps every turn, for comparison in tests.
extern bool cpu_idle_skip;
// cpu_run_until runs whole blocks of decoded code where they fit (the result is the
// same as stepping them); false runs every instruction as a single step, for
// comparison in tests and figures.
extern bool cpu_decoded_blocks;
// Hot blocks run as native code where the host has the compiler (core/jit.h); false
// keeps every block interpreted (the reference, for comparison in tests and figures).
extern bool cpu_jit;

inline constexpr i32 CPU_SWITCH_COST = 333;
// A 0x3F word is a system-function call only with an index below this: the loader
// writes table slots, and the kernel keeps the indices up to it for imports it cannot
// resolve. Every other 0x3F word (vnop, vsync, vflush: 0xFFFFxxxx) is a 16-cycle no-op.
inline constexpr u32 CPU_HLE_INDEX_LIMIT = 0x10000;
// FPU control registers: $0 is the implementation word, $31 the control/status word.
inline constexpr u32 CPU_FCR0 = 0x00003351;
inline constexpr u32 CPU_FCR31_POWER_ON = 0x00000E00;
// Rounding mode (0-1), flags (2-6), enables (7-11), cause (12-16), condition (23) and
// flush-to-zero (24) keep what is written; the other bits read 0.
inline constexpr u32 CPU_FCR31_WRITABLE = 0x0181FFFF;
inline constexpr u32 CPU_FCR31_COND = 0x00800000;
inline constexpr u32 CPU_FCR31_INVALID = 0x00010040;  // invalid-operation cause and flag
inline constexpr u32 CPU_RESET_SP = 0x09F70000;
inline constexpr u32 CPU_EXIT_STUB = 0x08000000;
