#pragma once

// The host of the headless runner: no window and no events. It decides, between
// frames, when the run is over: after a fixed number of frames, or (without a frame
// limit) once no guest thread can ever run again; and it ends the run at once when
// the guest exits (sceKernelExitGame).

#include "core/types.h"
#include "platform/host.h"

struct run_state;
class frame_pacer;

// Why the run ended, as --stats names it.
enum class run_end { none, frames, idle, game };
const char* run_end_name(run_end reason);

class headless_host : public host_interface {
public:
    // frame_limit 0 means none: the run ends when the guest is idle.
    headless_host(run_state& state, u64 frame_limit);

    // Called by run_loop after each frame: sets quit when the run is over.
    void pump_events() override;
    // Called only when nothing runs; no event can ever come, so the run ends.
    void wait_event() override;

    // The guest exited: the run ends after the instruction in progress (the current
    // frame is cut short and quit is set).
    void guest_exited();

    // With a pacer, each frame waits for its deadline (oru-run --realtime).
    void set_pacer(frame_pacer* pacer) { pacer_ = pacer; }

    u64 frames_run() const;
    run_end end_reason() const { return reason_; }

private:
    run_state& state_;
    u64 first_frame_;
    u64 frame_limit_;
    run_end reason_ = run_end::none;
    frame_pacer* pacer_ = nullptr;
};
