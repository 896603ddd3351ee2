/*
 * Runs guest code by pointing the shared cpu registers at it and stepping the interpreter from a
 * nested loop.
 */
#include "gpu/guest_call.h"

#include "core/cpu.h"
#include "core/guest_log.h"
#include "core/run_loop.h"

bool guest_call(u32 entry, u32 a0, u32 a1) {
    if (entry == 0) return false;
    const cpu_context saved = cpu;
    void (*const saved_switch)() = cpu_thread_switch;
    cpu_thread_switch = [] {};  // the handler runs to its end on this thread
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[31] = GUEST_CALL_RETURN;
    // A stack pointer of 0x09FFFFF8 becomes 0x09FFFFB0 after the drop and the 16-byte alignment.
    cpu.gpr[29] = (saved.gpr[29] - 64) & ~15u;  // below the caller's frame
    cpu.pc = entry & ~3u;
    cpu.delay = 0;
    u32 steps = 0;
    while (!(cpu.pc == GUEST_CALL_RETURN && cpu.delay == 0) && steps < GUEST_CALL_STEPS && !quit) {
        cpu_step();
        ++steps;
    }
    const bool returned = cpu.pc == GUEST_CALL_RETURN;
    // The function's register results are discarded here too, while its memory writes stay.
    cpu = saved;
    cpu_thread_switch = saved_switch;
    if (!returned && !quit)
        guest_log("GE handler at 0x%08X stopped after %u instructions", entry, GUEST_CALL_STEPS);
    return returned;
}
