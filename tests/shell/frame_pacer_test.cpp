// Frame pacing against a fake clock: each frame "runs" by advancing the clock by its
// host time, then reports to the pacer, which may sleep (advance the clock) to the
// frame's deadline.

#include "shell/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::int64_t T = frame_pacer::kFrameNs;
constexpr std::int64_t MS = 1'000'000;

class fake_clock : public frame_clock {
public:
    std::int64_t now = 1'000 * MS;
    std::vector<std::int64_t> sleeps;  // deadlines slept to
    std::int64_t now_ns() override { return now; }
    void sleep_until_ns(std::int64_t deadline) override {
        sleeps.push_back(deadline);
        if (deadline > now) now = deadline;
    }
};

struct paced_run {
    fake_clock clock;
    frame_pacer pacer{clock};
    std::vector<std::int64_t> ends;  // when each frame ended, after its wait
    void frame(std::int64_t host_time, bool paced = true) {
        clock.now += host_time;
        pacer.frame_done(paced);
        ends.push_back(clock.now);
    }
};

TEST(FramePacer, FrameRateIsTheHandhelds) {
    EXPECT_EQ(T, 16'683'333);  // 1001 / 60000 s
}

TEST(FramePacer, AnEarlyFrameWaitsForItsDeadline) {
    paced_run r;
    r.frame(5 * MS);  // sets the beat
    const std::int64_t beat = r.ends[0];
    for (int i = 0; i < 10; ++i) r.frame(5 * MS);
    ASSERT_EQ(r.clock.sleeps.size(), 10u);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(r.ends[i], beat + i * T) << "frame " << i;
}

TEST(FramePacer, ALateFrameDoesNotStartABurst) {
    paced_run r;
    r.frame(5 * MS);
    r.frame(5 * MS);
    const std::int64_t before = r.ends.back();
    r.frame(100 * MS);  // six frames' worth of time
    EXPECT_EQ(r.ends.back(), before + 100 * MS) << "a late frame does not sleep";
    const std::size_t sleeps = r.clock.sleeps.size();
    r.frame(5 * MS);  // the one frame of debt: starts and ends without a wait
    EXPECT_EQ(r.clock.sleeps.size(), sleeps);
    r.frame(5 * MS);  // paced again, one period after the late frame's end
    EXPECT_EQ(r.clock.sleeps.size(), sleeps + 1);
    EXPECT_EQ(r.ends.back(), before + 100 * MS + T);
    r.frame(5 * MS);
    EXPECT_EQ(r.ends.back(), before + 100 * MS + 2 * T);
}

TEST(FramePacer, UnpacedFramesNeverWaitAndPacingRestartsAfterThem) {
    paced_run r;
    r.frame(5 * MS);
    for (int i = 0; i < 5; ++i) r.frame(1 * MS, false);  // Tab held, or the option off
    EXPECT_TRUE(r.clock.sleeps.empty());
    const std::int64_t resumed = r.ends.back();
    r.frame(5 * MS);  // a new beat: no catch-up for the fast frames
    r.frame(5 * MS);
    EXPECT_EQ(r.ends.back(), resumed + 5 * MS + T);
}

TEST(FramePacer, RestartForgetsTheDeadline) {
    paced_run r;
    r.frame(5 * MS);
    r.clock.now += 10'000 * MS;  // paused for ten seconds
    r.pacer.restart();
    r.frame(5 * MS);
    const std::int64_t beat = r.ends.back();
    r.frame(5 * MS);
    EXPECT_EQ(r.ends.back(), beat + T) << "no burst to make up the pause";
}

}  // namespace
