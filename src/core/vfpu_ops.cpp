#include "core/vfpu.h"

// Placeholder executors until the vector unit lands: every encoding costs 0.
i32 vfpu_exec_cop2() { return 0; }
i32 vfpu_exec_group0() { return 0; }
i32 vfpu_exec_group1() { return 0; }
i32 vfpu_exec_group3() { return 0; }
i32 vfpu_exec_group4() { return 0; }
i32 vfpu_exec_group6() { return 0; }
i32 vfpu_exec_lvq() { return 0; }
i32 vfpu_exec_svq() { return 0; }
