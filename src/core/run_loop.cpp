#include "core/run_loop.h"

#include "core/cpu.h"
#include "platform/host.h"

run_state machine;
int quit = 0;

namespace {

// Feeds the interpreter until the line's cycles pass the limit. A step that crosses
// the limit is finished; its surplus counts toward the next phase.
inline void run_until(run_state& s, i32 limit) {
    if (s.attached && s.debugger) {
        // The hook may detach the debugger or close the window (which pushes
        // line_cycles past every limit), so the state is re-read each time.
        while (s.line_cycles <= limit) {
            if (s.attached) s.debugger->OnInstruction();
            s.line_cycles += cpu_step();
            ++s.instructions;
        }
    } else {
        s.line_cycles = cpu_run_until(s.line_cycles, limit, s.instructions);
    }
}

void run_line(run_state& s) {
    s.frame_flags &= ~FRAME_IN_HBLANK;
    s.line_cycles -= LINE_CYCLES;
    run_until(s, LINE_VISIBLE_END);
    s.frame_flags |= FRAME_IN_HBLANK;
    run_until(s, LINE_END);
    s.line_count += 1;
}

}  // namespace

void run_frame(run_state& s) {
    cpu_run_stopped = false;
    s.frame_flags = 0;
    s.line_cycles = LINE_CYCLES;
    s.line_count = 0;
    while (s.line_count < VISIBLE_LINES) run_line(s);
    if (s.presenter) s.presenter->draw_frame();
    s.frame_flags |= FRAME_IN_VBLANK;
    while (s.line_count < FRAME_LINES) run_line(s);
    ++s.frames;
}

void run_loop(run_state& s) {
    if (quit) return;
    for (;;) {
        if (s.loaded && s.running)
            run_frame(s);
        else if (s.host)
            s.host->wait_event();
        if (s.host) s.host->pump_events();
        if (quit) return;
    }
}

void end_frame(run_state& s) {
    s.line_cycles = CLOSE_MARK;
    s.line_count = CLOSE_MARK;
    // The interpreter's own run of steps keeps the line's cycles in a local.
    cpu_run_stopped = true;
}

void request_close(run_state& s) {
    quit = 1;
    end_frame(s);
}
