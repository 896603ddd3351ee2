#pragma once

// Executors of the vector unit. Each decodes cpu.instr itself and returns its cost
// in cycles; an encoding inside its group that no operation takes costs 0.

#include "core/types.h"

i32 vfpu_exec_cop2();    // primary 0x12: mfv, mfvc, mtv, mtvc
i32 vfpu_exec_group0();  // primary 0x18
i32 vfpu_exec_group1();  // primary 0x19
i32 vfpu_exec_group3();  // primary 0x1B
i32 vfpu_exec_group4();  // primary 0x34
i32 vfpu_exec_group6();  // primary 0x3C
i32 vfpu_exec_lvq();     // primary 0x36: lv.q
i32 vfpu_exec_svq();     // primary 0x3E: sv.q
