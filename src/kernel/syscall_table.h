#pragma once

// The system-function table: every function of the handheld's system libraries that
// the emulator knows, by slot, syscall code, NID and name. A guest call reaches it by
// slot (the loader's hle_call word in an import stub) or by code (the syscall
// instruction). A handler reads its arguments from cpu.gpr (a0-a3, t0, t1), writes
// its results to v0 (and v1), and returns the cycles the call costs. A function
// without a handler does nothing at all: v0 stays as the guest had it; the call is
// counted and its first one reported (kernel/unknown_imports.h).
//
// The listed rows are generated from syscall_table.tsv at build time; each subsystem
// installs its own handlers by name (syscall_set_handler) from one installer function
// that kernel_install_handlers calls.

#include "core/types.h"

using syscall_handler = i32 (*)();

struct syscall_entry {
    u32 code;  // 0x2000-0x2289; 0 for an empty slot
    u32 nid;   // 0 for an empty slot, and for a listed row whose NID is not known
    char name[80];
    syscall_handler handler;  // null: listed only
};

// Slots 0-488 are the first table (codes 0x2000-0x2215); 489-604 were added after it
// (codes 0x2216-0x2289, one each); 605-609 are empty.
inline constexpr u32 SYSCALL_SLOTS = 610;
inline constexpr u32 SYSCALL_LISTED = 605;
inline constexpr u32 SYSCALL_CODE_FIRST = 0x2000;
inline constexpr u32 SYSCALL_CODE_LAST = 0x2289;

extern syscall_entry syscall_table[SYSCALL_SLOTS];
// The library each slot belongs to ("" where it is not known, and for empty slots).
extern const char* const syscall_library[SYSCALL_SLOTS];

// A call that reaches no handler: counted, reported the first time (the caller is the
// jal at ra - 8 through an hle_call, the syscall at pc through a code); returns 0.
// Kept out of line so that the calls with a handler pay nothing for it.
[[gnu::cold, gnu::noinline]] i32 call_unimplemented_index(u32 index);
[[gnu::cold, gnu::noinline]] i32 call_unimplemented_code(i32 slot);

// hle_call: 0 for a slot without a handler and for an index of SYSCALL_SLOTS or more
// (an index from there that names an unknown import is reported like a slot without a handler).
inline i32 call_by_index(u32 index) {
    if (index < SYSCALL_SLOTS) [[likely]] {
        const syscall_handler h = syscall_table[index].handler;
        if (h) [[likely]]
            return h();
    }
    return call_unimplemented_index(index);
}
// syscall: the first slot with that code (0x21A0 reaches slot 133, never 455); 0
// when no slot has the code or it has no handler.
i32 call_by_code(u32 code);
// First slot with that NID, or -1. A listed row without a known NID never matches;
// NID 0 finds the first empty slot, 605.
i32 find_nid(u32 nid);
// First slot with that code, or -1.
i32 find_code(u32 code);
// Links an import whose NID the table does not know: the hle_call index of its record
// {library name read at library_address, NID}, from SYSCALL_SLOTS up; -1 when the records are
// full (kernel/unknown_imports.h).
i32 link_unknown_import(u32 library_address, u32 nid);
// First slot with that name, or -1.
i32 find_name(const char* name);
// The function's name for the disassembler; "" for an empty slot or a bad index.
const char* syscall_name(u32 slot);

// Sets the handler of every slot named name (a duplicate row behaves the same).
// False when no slot has that name.
bool syscall_set_handler(const char* name, syscall_handler handler);
// Removes every handler (every function listed only).
void syscall_clear_handlers();
// Installs the handlers of every subsystem (each subsystem adds its installer here).
void kernel_install_handlers();
