/*
 * Turns three signals into one recorded end reason and the quit flag: the check after each frame,
 * a wait with nothing to run, and the guest's exit. The first reason recorded stays, because each
 * path writes it only while it is still none.
 */
#include "shell/headless_host.h"

#include "core/run_loop.h"
#include "kernel/threads.h"
#include "shell/frame_pacer.h"

const char* run_end_name(run_end reason) {
    switch (reason) {
        case run_end::frames: return "frames";
        case run_end::idle: return "idle";
        case run_end::game: return "game";
        case run_end::none: break;
    }
    return "none";
}

headless_host::headless_host(run_state& state, u64 frame_limit)
    : state_(state), first_frame_(state.frames), frame_limit_(frame_limit) {}

// Counted from the value at construction: built at frame 100 with the state now at 103, this gives
// 3.
u64 headless_host::frames_run() const {
    return state_.frames - first_frame_;
}

void headless_host::pump_events() {
    if (pacer_) pacer_->frame_done(true);
    if (reason_ != run_end::none) {
        quit = 1;
    } else if (frame_limit_ ? frames_run() >= frame_limit_ : kernel_all_idle()) {
        reason_ = frame_limit_ ? run_end::frames : run_end::idle;
        quit = 1;
    }
}

void headless_host::wait_event() {
    if (reason_ == run_end::none) reason_ = run_end::idle;
    quit = 1;
}

void headless_host::guest_exited() {
    if (reason_ == run_end::none) reason_ = run_end::game;
    request_close(state_);
}
