#include "kernel/pad_services.h"

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"
#include "kernel/system_services.h"
#include "kernel/threads.h"

namespace {

struct pad_state {
    u32 cycle = 0;
    u32 mode = PAD_MODE_DIGITAL;
    u32 latched = 0;  // the buttons at the last ReadLatch
    u32 idle_reset = 0xFFFFFFFF, idle_back = 0xFFFFFFFF;
    u32 extra_samples = 0;
};
pad_state pad;

u32& reg(int i) {
    return cpu.gpr[i];
}

i32 answer(u32 value) {
    reg(2) = value;
    return 50;
}

// (cycle): 0, or 5555-20000 microseconds; the previous cycle.
i32 sce_set_sampling_cycle() {
    const u32 cycle = reg(4);
    if (cycle != 0 && (cycle < 5555 || cycle > 20000)) return answer(PAD_ERROR_INVALID_VALUE);
    const u32 old = pad.cycle;
    pad.cycle = cycle;
    return answer(old);
}

i32 sce_get_sampling_cycle() {
    if (mem_ram_range_ok(reg(4), 4)) mem_write32(reg(4), pad.cycle);
    return answer(0);
}

// (mode): digital or analog; the previous mode.
i32 sce_set_sampling_mode() {
    const u32 mode = reg(4);
    if (mode > PAD_MODE_ANALOG) return answer(PAD_ERROR_INVALID_VALUE);
    const u32 old = pad.mode;
    pad.mode = mode;
    return answer(old);
}

i32 sce_get_sampling_mode() {
    if (mem_ram_range_ok(reg(4), 4)) mem_write32(reg(4), pad.mode);
    return answer(0);
}

// Writes count records at a0 (bounded by what RAM holds); v0 the count as given, the
// cost 50 per record. Negative reads invert the button bits.
i32 write_records(bool negative) {
    const i32 count = static_cast<i32>(reg(5));
    reg(2) = static_cast<u32>(count);
    if (count <= 0) return 0;
    const u32 n =
        static_cast<u32>(count) < PAD_MAX_RECORDS ? static_cast<u32>(count) : PAD_MAX_RECORDS;
    // As the positive reads do: time stamp 0, and the stick in either mode.
    const pad_record r = read_pad();
    const u32 x = r.analog_x, y = r.analog_y;
    const u32 buttons = negative ? ~r.buttons : r.buttons;
    u32 address = reg(4);
    for (u32 i = 0; i < n; ++i, address += 16) {
        mem_write32(address, 0);
        mem_write32(address + 4, buttons);
        mem_write32(address + 8, x | y << 8);
        mem_write32(address + 12, 0);
    }
    return static_cast<i32>(50 * n);
}

// Reads wait for the next vertical blank, as a sample is taken there.
void wait_for_sample() {
    if (psp_thread* t = kernel.threads.current) {
        const uintptr_t in_vblank = (machine.frame_flags & FRAME_IN_VBLANK) ? 1 : 0;
        begin_wait(t, WAIT_VBLANK, reinterpret_cast<void*>(in_vblank), 0);
    }
}

i32 sce_peek_buffer_negative() {
    return write_records(true);
}

i32 sce_read_buffer_negative() {
    const i32 cost = write_records(true);
    if (static_cast<i32>(reg(5)) > 0) wait_for_sample();
    return cost;
}

// The latch record: made (went down), broken (went up), pressed and released bits
// since the last ReadLatch; v0 1, the samples it covers.
i32 latch(bool read) {
    const u32 now = read_pad().buttons;
    const u32 address = reg(4);
    if (!mem_ram_range_ok(address, 16)) return answer(PAD_ERROR_INVALID_VALUE);
    mem_write32(address, now & ~pad.latched);
    mem_write32(address + 4, ~now & pad.latched);
    mem_write32(address + 8, now);
    mem_write32(address + 12, ~now);
    if (read) pad.latched = now;
    return answer(1);
}

i32 sce_peek_latch() {
    return latch(false);
}
i32 sce_read_latch() {
    return latch(true);
}

i32 sce_set_idle_cancel_threshold() {
    pad.idle_reset = reg(4);
    pad.idle_back = reg(5);
    return answer(0);
}

i32 sce_get_idle_cancel_threshold() {
    if (mem_ram_range_ok(reg(4), 4)) mem_write32(reg(4), pad.idle_reset);
    if (mem_ram_range_ok(reg(5), 4)) mem_write32(reg(5), pad.idle_back);
    return answer(0);
}

i32 sce_set_extra_samples() {
    pad.extra_samples = reg(4);
    return answer(0);
}

i32 sce_get_extra_samples() {
    return answer(pad.extra_samples);
}

// Rapid fire is not modelled: the calls are accepted.
i32 sce_rapid_fire() {
    return answer(0);
}

}  // namespace

void pad_services_reset() {
    pad = pad_state{};
}

void install_pad_services() {
    syscall_set_handler("sceCtrlSetSamplingCycle", sce_set_sampling_cycle);
    syscall_set_handler("sceCtrlGetSamplingCycle", sce_get_sampling_cycle);
    syscall_set_handler("sceCtrlSetSamplingMode", sce_set_sampling_mode);
    syscall_set_handler("sceCtrlGetSamplingMode", sce_get_sampling_mode);
    syscall_set_handler("sceCtrlPeekBufferNegative", sce_peek_buffer_negative);
    syscall_set_handler("sceCtrlReadBufferNegative", sce_read_buffer_negative);
    syscall_set_handler("sceCtrlPeekLatch", sce_peek_latch);
    syscall_set_handler("sceCtrlReadLatch", sce_read_latch);
    syscall_set_handler("sceCtrlSetIdleCancelThreshold", sce_set_idle_cancel_threshold);
    syscall_set_handler("sceCtrlGetIdleCancelThreshold", sce_get_idle_cancel_threshold);
    syscall_set_handler("sceCtrlSetSuspendingExtraSamples", sce_set_extra_samples);
    syscall_set_handler("sceCtrlGetSuspendingExtraSamples", sce_get_extra_samples);
    syscall_set_handler("sceCtrlClearRapidFire", sce_rapid_fire);
    syscall_set_handler("sceCtrlSetRapidFire", sce_rapid_fire);
}
