#pragma once

// Executors of the vector unit. Each decodes cpu.instr itself and returns its cost
// in cycles; an encoding inside its group that no operation takes costs 0 (and is
// reported once through guest_log).

#include "core/cpu.h"

// Control registers 128-143, as indices into cpu.vfpu_ctrl.
inline constexpr u32 VFPU_PFXS = 0;  // source prefix, 20 bits
inline constexpr u32 VFPU_PFXT = 1;  // target prefix, 20 bits
inline constexpr u32 VFPU_PFXD = 2;  // destination prefix, 12 bits
inline constexpr u32 VFPU_CC = 3;    // condition: lanes 0-3, 4 any, 5 all
inline constexpr u32 VFPU_REV = 7;   // read-only revision word
inline constexpr u32 VFPU_RCX0 = 8;  // 136-143: the random generator's state
// The prefix registers read these when nothing is pending (x, y, z, w; no change).
inline constexpr u32 VFPU_PFX_IDENTITY_ST = 0xE4;
inline constexpr u32 VFPU_PFX_IDENTITY_D = 0;
// VFPU_REV's contents are not documented; Oru reads this fixed word, writes are lost.
inline constexpr u32 VFPU_REV_VALUE = 0;

i32 vfpu_exec_cop2();    // primary 0x12: mfv, mfvc, mtv, mtvc (the branches are the core's)
i32 vfpu_exec_group0();  // primary 0x18
i32 vfpu_exec_group1();  // primary 0x19
i32 vfpu_exec_group3();  // primary 0x1B
i32 vfpu_exec_group4();  // primary 0x34
i32 vfpu_exec_group5();  // primary 0x37: the prefixes, viim, vfim
i32 vfpu_exec_group6();  // primary 0x3C
i32 vfpu_exec_lvs();     // primary 0x32: lv.s
i32 vfpu_exec_lvlr();    // primary 0x35: lvl.q, lvr.q
i32 vfpu_exec_lvq();     // primary 0x36: lv.q
i32 vfpu_exec_svs();     // primary 0x3A: sv.s
i32 vfpu_exec_svlr();    // primary 0x3D: svl.q, svr.q
i32 vfpu_exec_svq();     // primary 0x3E: sv.q

// Each decoded vector instruction (core/decoder.h) with its executor.
#define ORU_VFPU_EXECUTORS(X)                                                        \
    X(cop2, vfpu_exec_cop2)                                                          \
    X(vfpu0, vfpu_exec_group0)                                                       \
    X(vfpu1, vfpu_exec_group1) X(vfpu3, vfpu_exec_group3) X(vfpu4, vfpu_exec_group4) \
        X(vfpu5, vfpu_exec_group5) X(vfpu6, vfpu_exec_group6) X(lvs, vfpu_exec_lvs)  \
            X(lvlr, vfpu_exec_lvlr) X(lvq, vfpu_exec_lvq) X(svs, vfpu_exec_svs)      \
                X(svlr, vfpu_exec_svlr) X(svq, vfpu_exec_svq)

// Control register k (0-15) as mfvc and vmfvc read it, and as mtvc and vmtvc write
// it: the prefixes keep 20 or 12 bits and a write makes them pending, the condition
// keeps 6 bits, VFPU_REV is fixed.
u32 vfpu_read_control(u32 k);
void vfpu_write_control(u32 k, u32 value);

// The next vector instruction uses the pending prefixes up; vnop, vsync and vflush
// (primary 0x3F) do too.
inline void vfpu_drop_prefixes() {
    cpu.vfpu_pfx_pending = 0;
}

// Reports cpu.instr once as an encoding of the unit that no instruction uses; 0.
i32 vfpu_report_unused();
// Forgets which unused encodings were reported (cpu_reset calls it).
void vfpu_reset_reports();
