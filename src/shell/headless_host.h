#pragma once

// The host of the headless runner: no window and no events. It decides, between
// frames, when the run is over: after a fixed number of frames, or (without a frame
// limit) once no guest thread can ever run again.

#include "core/types.h"
#include "platform/host.h"

struct run_state;

class headless_host : public host_interface {
public:
    // frame_limit 0 means none: the run ends when the guest is idle.
    headless_host(run_state& state, u64 frame_limit);

    // Called by run_loop after each frame: sets quit when the run is over.
    void pump_events() override;
    // Called only when nothing runs; no event can ever come, so the run ends.
    void wait_event() override;

    u64 frames_run() const;

private:
    run_state& state_;
    u64 first_frame_;
    u64 frame_limit_;
};
