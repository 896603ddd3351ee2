#include "shell/frame_pacer.h"

#include <chrono>
#include <thread>

namespace {

class steady_clock_impl final : public frame_clock {
public:
    std::int64_t now_ns() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleep_until_ns(std::int64_t deadline) override {
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
    }
};

}  // namespace

frame_clock& steady_frame_clock() {
    static steady_clock_impl clock;
    return clock;
}

void frame_pacer::frame_done(bool paced) {
    if (!paced) {
        started_ = false;
        return;
    }
    const std::int64_t now = clock_.now_ns();
    if (!started_) {
        // The first paced frame sets the beat; it has no deadline of its own.
        started_ = true;
        deadline_ = now;
        return;
    }
    deadline_ += kFrameNs;
    if (deadline_ > now) {
        clock_.sleep_until_ns(deadline_);
    } else if (deadline_ < now - kFrameNs) {
        // At most one frame of debt: the next frame may start at once, the one after it
        // waits again.
        deadline_ = now - kFrameNs;
    }
}
