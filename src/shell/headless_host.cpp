#include "shell/headless_host.h"

#include "core/run_loop.h"
#include "kernel/threads.h"

headless_host::headless_host(run_state& state, u64 frame_limit)
    : state_(state), first_frame_(state.frames), frame_limit_(frame_limit) {}

u64 headless_host::frames_run() const {
    return state_.frames - first_frame_;
}

void headless_host::pump_events() {
    if (frame_limit_ ? frames_run() >= frame_limit_ : kernel_all_idle()) quit = 1;
}

void headless_host::wait_event() {
    quit = 1;
}
