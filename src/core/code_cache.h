#pragma once

// Decoded guest code, kept per 4 KiB page of main RAM and looked up by address.
//
// Every decoded instruction keeps the word it came from, and the interpreter compares
// it with memory before the instruction runs; a word that changed (a guest store, a
// file read, the loader) makes the page decode again. So no writer of guest memory has
// to report what it wrote for the cache to stay right; invalidation only saves the
// compare's miss and lets pages go.
//
// A block is the straight-line code from an instruction to the first of: a branch and
// its delay slot, a step-only instruction, the end of the page. Each instruction's
// `run` holds the steps and cycles of the block that starts at it, so a jump into the
// middle of a block runs the rest of it.

#include "core/decoder.h"

struct cpu_context;
// The interpreter's running cycle sum, the room it may grow to and the steps, handed
// to native code so that a block looping on itself counts its own turns.
struct jit_counters {
    i64 spent;
    i64 budget;
    u64 steps;
    u8* link;  // set by an exit to a known pc that is not linked yet
};
// Native code of one block (core/jit.h): returns the next pc in the low half and, in
// the high half, how many of the block's last instructions did not run.
using jit_fn = u64 (*)(cpu_context* context, u8* memory, jit_counters* counters);

inline constexpr u32 CODE_PAGE_WORDS = 1024;
inline constexpr u32 CODE_PAGE_COUNT = 0x2000000 / 4096;  // main RAM

struct code_page {
    decoded_op ops[CODE_PAGE_WORDS];
    jit_fn native[CODE_PAGE_WORDS];  // the block from each word, once compiled
    u8 heat[CODE_PAGE_WORDS];        // times the block ran uncompiled; 255: never compile
    u32 base;  // guest address of word 0, with the segment bits it was decoded under
    code_page* next_free;
};

// Indexed by bits 12-24 of a main-RAM address; null where nothing is decoded.
extern code_page* code_pages[CODE_PAGE_COUNT];
// Changes whenever a page is dropped or decoded: a page found before is still the one
// for its address while this stays the same.
extern u32 code_cache_epoch;

// Decodes (again) the page holding main-RAM address pc from the words now in memory.
// `labels` gives the block runner's handler for each op_id. Returns the page.
code_page* code_cache_decode(u32 pc, const void* const* labels);
// Drops the pages that hold any byte of [address, address + size) of main RAM (any
// segment); size 0xFFFFFFFF from address 0 drops them all. A dropped page's memory is
// kept for reuse, so an instruction running at the time may still read its own entry.
void code_cache_invalidate(u32 address, u32 size);
// Recomputes the page's runs after an entry's kind or cost changed (a vector
// instruction that learned its cost); its blocks' native code is forgotten.
void code_cache_relink(code_page& page);
// Drops every page (memory kept for reuse).
void code_cache_clear();
// Gives the pages' memory back (guest memory freed).
void code_cache_release();
// Pages currently decoded (for tests and figures).
u32 code_cache_pages();
// Forgets every block's native code (the code buffer is being reused).
void code_cache_forget_native();
