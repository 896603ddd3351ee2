#pragma once

// Breakpoints: the record, its compiled condition and the condition's text form, the
// per-instruction test and the store watch of write breakpoints.
//
// An execute breakpoint stops before the instruction at its address. Its pass count and
// its condition are alternatives: it breaks once hit_count has reached pass_count, or
// whenever the condition holds. A write breakpoint watches guest stores to one byte or
// a range of bytes, with the same pass count and an optional test of the stored value.
//
// Condition block of an execute breakpoint (all zero: none):
//   0 left_type  'r' register; 'b' 'h' 'w' guest memory byte/halfword/word at the
//                address the register holds; 'c' 'v' 'n' 'z' a register like 'r'
//   1 left_reg   register number (the debugger's number space, registers.h)
//   2 op         1 ==, 2 !=, 3 >, 4 >=, 5 <, 6 <= (anything else: never true)
//   3 right_type 'r' register (number at 4, zero at 5); otherwise a constant (u32 at
//                4, little-endian, zero at 8)
// Condition block of a write breakpoint:
//   0 access (bit 0 reads, bit 1 writes), 1 range_flags (bit 7: address..end_address),
//   4 end_address (u32), 10 op, 11 right_type, 12 right (u32, always a constant),
//   16 zero.
// Register numbers above 127 in a condition read 0; a floating-point register reads
// as its value truncated toward zero (NaN 0, saturated at the 64-bit limits), of which
// the low 32 bits are compared.

#include "core/types.h"
#include "foundation/llist.h"
#include "foundation/lstring.h"

inline constexpr u8 BP_EXECUTE = 0;
inline constexpr u8 BP_WRITE = 1;

inline constexpr int BP_CONDITION_SIZE = 30;
inline constexpr int BP_DESCRIPTION_SIZE = 100;

// Comparison codes of a condition.
inline constexpr u8 BP_OP_EQ = 1;
inline constexpr u8 BP_OP_NE = 2;
inline constexpr u8 BP_OP_GT = 3;
inline constexpr u8 BP_OP_GE = 4;
inline constexpr u8 BP_OP_LT = 5;
inline constexpr u8 BP_OP_LE = 6;

// Offsets inside the condition block of a write breakpoint.
inline constexpr int BPW_ACCESS = 0;
inline constexpr int BPW_RANGE_FLAGS = 1;
inline constexpr int BPW_END_ADDRESS = 4;
inline constexpr int BPW_OP = 10;
inline constexpr int BPW_RIGHT_TYPE = 11;
inline constexpr int BPW_RIGHT = 12;
inline constexpr u8 BPW_ACCESS_READ = 0x01;
inline constexpr u8 BPW_ACCESS_WRITE = 0x02;
inline constexpr u8 BPW_RANGE = 0x80;

// Plain memory: made zeroed with new, released by the breakpoint list.
struct Breakpoint {
    u8 kind;         // BP_EXECUTE or BP_WRITE; any other value never matches
    u8 enabled;      // nonzero: tested
    u32 address;     // execute: the instruction; write: the first watched byte
    u32 pass_count;  // 0: none; else the pass at which it starts to break
    u32 hit_count;   // passes counted so far (only while pass_count is nonzero)
    u8 condition[BP_CONDITION_SIZE];
    char description[BP_DESCRIPTION_SIZE];  // zero-terminated
};

// Little-endian u32 fields inside a condition block.
u32 bp_get32(const u8* p);
void bp_set32(u8* p, u32 value);

// Compiles text into the record's condition for a breakpoint of the given kind. Empty
// or null text clears it (for a write breakpoint only bytes 10-29, keeping the
// watched range). A text without an operand letter (execute) or an operator leaves
// the record as it was.
void ParseCondition(Breakpoint* bp, const char* text, u8 kind);
// The condition as text ("r4 >= 0x00000010", "*br29 == r5", " != 0x00000000"), empty
// when there is none.
LString FormatCondition(const Breakpoint* bp, u8 kind);
// 1 when the execute breakpoint breaks at this address (counting the pass), else 0.
int TestExecute(Breakpoint* bp, u32 address);
// 1 when the write breakpoint breaks on a store of size bytes (1, 2 or 4) at address,
// the stored value already in memory (counting the pass), else 0.
int TestWrite(Breakpoint* bp, u32 address, u32 size);

// The first breakpoint of that kind at that address, enabled or not, or null.
Breakpoint* FindBreakpoint(LList& list, u32 address, u8 kind);
// A new enabled breakpoint at the tail of the list, or null when one of that kind is
// already there or the list refuses it. A breakpoint list is marked modified.
Breakpoint* CreateBreakpoint(LList& list, u32 address, u8 kind);
// The first enabled execute breakpoint, in list order, that breaks at address; the
// ones after it are not tested, so their counts stay.
Breakpoint* FindHit(LList& list, u32 address);

// The write breakpoint whose store stopped the emulation; set by the store watch,
// cleared by the debugger when it stops. While it is set no further store is tested.
extern Breakpoint* breakpoint_write_hit;
// Watches guest stores for the write breakpoints of list (null: stop watching). The
// memory hook is set only while the watched list holds an enabled write breakpoint.
void breakpoint_watch_writes(LList* list);
// The list watched, or null.
LList* breakpoint_watched_list();
// Re-evaluates the hook after a change of list (nothing when list is not watched).
void breakpoint_watch_update(LList* list);
