#pragma once

// Native x86-64 code for the hot blocks of decoded code. A block that has run
// JIT_HEAT times as interpreted code is compiled once: the guest registers it uses
// live in host registers for the length of the block, loaded on entry and written back
// on every exit. The interpreter stays the reference: it decides when a block runs
// (the budget, the delay state), counts its steps and cycles, and runs every block the
// compiler does not take (the FPU's arithmetic, the unaligned loads and stores, blocks
// using more than ten registers) and every single step.
//
// The code checks every word of its block but the first (which the interpreter has
// checked) against memory on entry and runs nothing if one changed; a store that lands
// on a later word of its own block ends it after the store, as the interpreted block
// does. Loads and stores outside main RAM call the memory accessors.
//
// A compiled block returns the next pc in the low half and, in the high half, the
// steps (above JIT_REFUND_STEP_SHIFT) and cycles of the last block's instructions that
// did not run (a likely branch not taken skips its slot; a store over the block's own
// code ends it early), or JIT_CHECK_FAILED.
//
// Blocks are linked: each has a second entry, for a jump from another block's code,
// which checks all its words and counts the block against the budget itself (or
// returns to the interpreter at its start, nothing run). A block's exit to a known pc
// is a jump that first returns to the interpreter, naming itself in the counters; the
// interpreter points it at the next block's second entry once that block has code.

#include "core/code_cache.h"

inline constexpr u32 JIT_CHECK_FAILED = 0xFFFFFFFF;
inline constexpr u32 JIT_REFUND_STEP_SHIFT = 20;
inline constexpr u32 JIT_REFUND_CYCLE_MASK = (1u << JIT_REFUND_STEP_SHIFT) - 1;
inline constexpr int JIT_HEADER = 16;  // before each block's code: its second entry
inline constexpr u8 JIT_HEAT = 16;

// True where the compiler exists (x86-64 hosts) and the host lets it map code.
extern bool jit_available;
inline bool jit_supported() {
    return jit_available;
}
// Compiles the block that starts at word `index` of `page`; null when the compiler
// does not take it (the page remembers not to ask again).
jit_fn jit_compile(const code_page& page, u32 index);
// Drops every block's native code and reuses the code memory from its start.
void jit_reset();
// Points the exit jump whose displacement lies at `site` at target's second entry.
void jit_link(u8* site, jit_fn target);
// Changes at each jit_reset: an exit named before it no longer exists.
u32 jit_generation();
