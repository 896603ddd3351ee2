/*
 * Answers the guest's questions about the display from display_state, which holds what the guest
 * chose, and from machine, which holds the frame and line counters. Arguments come from register 4
 * onwards, and results go out through guest pointers. The guest's return value goes into register
 * 2, or into floating-point register 0 for the frame rate, while the C++ return value is the cost
 * of the call. The handlers change neither the display nor the timing.
 */
#include "gpu/display_queries.h"

#include <cstring>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "gpu/display_output.h"
#include "kernel/syscall_table.h"

namespace {

constexpr float FRAMES_PER_SECOND = 59.94f;

u32& reg(int i) {
    return cpu.gpr[i];
}

i32 answer(u32 value) {
    reg(2) = value;
    return 100;
}

void put_word(u32 address, u32 value) {
    // An address that fails the range check is skipped silently, and the handler still answers 0.
    if (mem_ram_range_ok(address, 4)) mem_write32(address, value);
}

// (topaddr*, bufferwidth*, pixelformat*, sync): the frame buffer chosen last.
i32 sce_display_get_frame_buf() {
    // The address goes back as the guest gave it, not reduced to a VRAM offset.
    put_word(reg(4), display_state.fb_address);
    put_word(reg(5), FB_LINE_PIXELS);
    put_word(reg(6), static_cast<u32>(display_state.fb_format));
    return answer(0);
}

// (mode*, width*, height*): the LCD's one mode and the size in use.
i32 sce_display_get_mode() {
    put_word(reg(4), 0);
    // The width is 0 until a mode is set and again after reset_gpu; 480 is reported then. The
    // height is 272 whatever the guest asked for.
    put_word(reg(5),
             display_state.mode_width ? static_cast<u32>(display_state.mode_width) : DISPLAY_WIDTH);
    put_word(reg(6), DISPLAY_HEIGHT);
    return answer(0);
}

i32 sce_display_get_vcount() {
    return answer(static_cast<u32>(machine.frames));
}

i32 sce_display_is_vblank() {
    return answer(machine.frame_flags & FRAME_IN_VBLANK ? 1 : 0);
}

// The line being drawn; lines from power-on for the accumulated count.
u32 current_line() {
    const i32 line = machine.line_count;
    return line >= 0 && line < FRAME_LINES ? static_cast<u32>(line) : 0;
}
i32 sce_display_get_current_hcount() {
    return answer(current_line());
}
i32 sce_display_get_accumulated_hcount() {
    return answer(static_cast<u32>(machine.frames * FRAME_LINES + current_line()));
}

// Lines left until the next vertical blank starts (0 inside one).
i32 sce_display_get_vblank_rest() {
    const u32 line = current_line();
    return answer(line < VISIBLE_LINES ? static_cast<u32>(VISIBLE_LINES) - line : 0);
}

i32 sce_display_get_frame_per_sec() {
    // A float result belongs in the floating-point register, so answer is not used and register 2
    // keeps its value.
    std::memcpy(&cpu.fpr[0], &FRAMES_PER_SECOND, 4);
    return 100;
}

// This and the next handler serve several functions whose answer is constant; they ignore the
// arguments.
i32 sce_display_one() {
    return answer(1);
}
i32 sce_display_zero() {
    return answer(0);
}

// (level*, unknown*): full brightness.
i32 sce_display_get_brightness() {
    put_word(reg(4), 100);
    put_word(reg(5), 0);
    return answer(0);
}

i32 sce_display_get_resume_mode() {
    put_word(reg(4), 0);
    return answer(0);
}

}  // namespace

void install_display_query_handlers() {
    syscall_set_handler("sceDisplayGetFrameBuf", sce_display_get_frame_buf);
    syscall_set_handler("sceDisplayGetMode", sce_display_get_mode);
    syscall_set_handler("sceDisplayGetVcount", sce_display_get_vcount);
    syscall_set_handler("sceDisplayIsVblank", sce_display_is_vblank);
    syscall_set_handler("sceDisplayGetCurrentHcount", sce_display_get_current_hcount);
    syscall_set_handler("sceDisplayGetAccumulatedHcount", sce_display_get_accumulated_hcount);
    syscall_set_handler("sceDisplayGetVblankRest", sce_display_get_vblank_rest);
    syscall_set_handler("sceDisplayGetFramePerSec", sce_display_get_frame_per_sec);
    syscall_set_handler("sceDisplayIsForeground", sce_display_one);
    syscall_set_handler("sceDisplayIsVsync", sce_display_zero);
    // The setters from here on report success but store nothing. In particular, the accumulated
    // line count cannot be shifted, as it is computed afresh from machine at each query.
    syscall_set_handler("sceDisplaySetHoldMode", sce_display_zero);
    syscall_set_handler("sceDisplaySetResumeMode", sce_display_zero);
    syscall_set_handler("sceDisplayAdjustAccumulatedHcount", sce_display_zero);
    syscall_set_handler("sceDisplayGetBrightness", sce_display_get_brightness);
    syscall_set_handler("sceDisplayGetResumeMode", sce_display_get_resume_mode);
}
