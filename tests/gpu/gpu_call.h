#pragma once

// Calls a system function by its syscall code, as a guest's syscall instruction would,
// with a0-a3 set; returns the handler's cost.

#include <gtest/gtest.h>

#include "core/cpu.h"
#include "kernel/syscall_table.h"

inline i32 call_function(const char* name, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
    const i32 slot = find_name(name);
    EXPECT_GE(slot, 0) << name;
    if (slot < 0) return 0;
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[6] = a2;
    cpu.gpr[7] = a3;
    return call_by_code(syscall_table[slot].code);
}
