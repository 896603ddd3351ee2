#pragma once

// The host's main loop and the only notion of emulated video time: scanlines of
// 19425 cycles, 272 visible lines, then the picture, then 14 vertical-blank lines.

#include "core/types.h"

class host_interface;

inline constexpr i32 LINE_CYCLES = 19425;
inline constexpr i32 LINE_VISIBLE_END = 17383;  // in_hblank clear while line_cycles <= this
inline constexpr i32 LINE_END = 19424;          // the line ends once line_cycles exceeds this
inline constexpr i32 VISIBLE_LINES = 272;
inline constexpr i32 FRAME_LINES = 286;
inline constexpr i32 CLOSE_MARK = 99999999;  // line_cycles/line_count after a close

inline constexpr i32 FRAME_IN_VBLANK = 1;
inline constexpr i32 FRAME_IN_HBLANK = 2;

// Called before every instruction while attached; may hold the loop (nested host
// loop) until the user steps or resumes.
class instruction_hook {
public:
    virtual ~instruction_hook() = default;
    virtual void OnInstruction() = 0;
};

// Presents the picture once per frame (the display output fills it in).
class frame_presenter {
public:
    virtual ~frame_presenter() = default;
    virtual void draw_frame() = 0;
};

struct run_state {
    i32 loaded = 0;
    i32 running = 0;
    i32 line_cycles = 0;
    i32 line_count = 0;
    i32 frame_flags = 0;
    i32 attached = 0;  // the debugger's hook runs before each instruction
    instruction_hook* debugger = nullptr;
    frame_presenter* presenter = nullptr;
    host_interface* host = nullptr;
    u64 frames = 0;        // frames completed since start-up
    u64 instructions = 0;  // guest instructions executed since start-up
};

// The loop's state; read by the vertical-blank waits (in_vblank).
extern run_state machine;
extern int quit;

// Runs until quit is set.
void run_loop(run_state& state);
// One frame of 286 lines (also used by the headless runner and tests).
void run_frame(run_state& state);
// The current frame ends at once: the instruction in progress finishes and no further
// one runs in this frame (its remaining lines find their limits passed). For a stop
// from inside a frame: a system call, the debugger's nested loop.
void end_frame(run_state& state);
// A close of the main window: quit, and the current frame ends at once.
void request_close(run_state& state);
