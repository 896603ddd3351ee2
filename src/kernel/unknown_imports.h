#pragma once

// Calls of system functions that Oru does not implement, made visible: the first call
// of each such function is reported through guest_log, and every call is counted.
// Nothing changes for the guest: the call still does nothing and leaves v0 as it was.
//
// Two kinds are seen. A table row without a handler, reached by slot (import stub) or
// by code (syscall). And an import whose NID the table does not know: the loader links
// its stub to an hle_call with an index past the table (SYSCALL_SLOTS and up, below the
// interpreter's hle_call bound 0x10000) that names a record {library, NID} kept here.
// Such a call behaves as the module's own stub ("jr ra; nop") did.
//
// The caller's address in a report: for a call through an import stub, the jal (or
// jalr) that reached it, ra - 8; for a syscall instruction, the instruction itself.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/types.h"
#include "kernel/syscall_table.h"

inline constexpr u32 UNKNOWN_IMPORT_FIRST = SYSCALL_SLOTS;      // index of the first record
inline constexpr u32 UNKNOWN_IMPORT_END = CPU_HLE_INDEX_LIMIT;  // hle_call indices stay below
inline constexpr u32 UNKNOWN_IMPORT_MAX = UNKNOWN_IMPORT_END - UNKNOWN_IMPORT_FIRST;
inline constexpr u32 IMPORT_LIBRARY_MAX = 63;  // longer library names are cut

struct unknown_import {
    char library[IMPORT_LIBRARY_MAX + 1];  // printable ASCII only ('?' for other bytes)
    u32 nid;
    bool reported;
};

// Kept by the kernel context and emptied by kernel_reset.
struct unimplemented_calls {
    std::vector<unknown_import> imports;  // record i has the index UNKNOWN_IMPORT_FIRST + i
    std::map<std::pair<std::string, u32>, u32> index_of;  // {library, NID} -> index
    bool slot_reported[SYSCALL_SLOTS] = {};
    u64 count = 0;  // calls made since the last reset

    void clear();
};

// The record of an import: its index, the same for the same {library, NID}; -1 once
// UNKNOWN_IMPORT_MAX records exist (the stub is then left as the module built it).
// The library name is read from guest memory at library_address (nothing mapped
// there: an empty name).
i32 link_unknown_import(u32 library_address, u32 nid);

// The record behind an hle_call index, or null.
const unknown_import* unknown_import_at(u32 index);

// Unimplemented calls made since the last kernel reset.
u64 unimplemented_call_count();
