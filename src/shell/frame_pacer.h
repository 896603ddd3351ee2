#pragma once

// Paces emulated frames to the handheld's 59.94 per second of host time. After each
// frame the host calls frame_done: a frame that finished before its deadline sleeps
// until it; a late frame does not sleep, and the deadline never falls more than one
// frame behind the clock, so a slow frame is caught up at most once instead of being
// followed by a burst of unpaced frames. An unpaced frame (the option off, fast
// forward held) forgets the deadline, so pacing restarts from the next paced frame.

#include <cstdint>

// Host time in nanoseconds on a monotonic clock; tests put a fake in its place.
class frame_clock {
public:
    virtual ~frame_clock() = default;
    virtual std::int64_t now_ns() = 0;
    virtual void sleep_until_ns(std::int64_t deadline) = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_until.
frame_clock& steady_frame_clock();

class frame_pacer {
public:
    // 1 s / 59.94, the handheld's frame rate (60000 / 1001 Hz).
    static constexpr std::int64_t kFrameNs = 1'000'000'000LL * 1001 / 60000;

    explicit frame_pacer(frame_clock& clock) : clock_(clock) {}

    // A frame has finished; paced: wait for its deadline.
    void frame_done(bool paced);
    // Forget the deadline (the emulation paused or a program was loaded).
    void restart() { started_ = false; }

private:
    frame_clock& clock_;
    bool started_ = false;
    std::int64_t deadline_ = 0;  // when the frame just finished may end at the earliest
};
