#include "audio/audio_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/live_queue.h"

namespace {

struct recording_sink : audio_sink {
    std::vector<i16> frames;
    u32 writes = 0;
    void write(const i16* f, u32 count) override {
        frames.insert(frames.end(), f, f + count * 2);
        ++writes;
    }
};

class stream_test : public ::testing::Test {
protected:
    void SetUp() override {
        audio_stream_reset(1000);
        audio_stream_sink = &sink;
    }
    void TearDown() override {
        audio_stream_sink = nullptr;
        audio_stream_reset(0);
    }
    recording_sink sink;
};

TEST(audio_frames_due, follow_guest_time) {
    struct due_case {
        u64 start, now, frames;
    };
    const due_case cases[] = {
        {0, AUDIO_CYCLES_PER_SECOND, 44100},
        {5, 5 + AUDIO_CYCLES_PER_SECOND / 2, 22050},
        {0, 7551, 0},  // 7552 cycles make the first frame (7551.02 a frame)
        {0, 7552, 1},
        {10, 3, 0},  // a clock behind the start
        // Days of guest time: no overflow in the product.
        {0, AUDIO_CYCLES_PER_SECOND * 86400 * 30, 44100ull * 86400 * 30},
        {0, ~0ull,
         (~0ull / AUDIO_CYCLES_PER_SECOND) * 44100 +
             (~0ull % AUDIO_CYCLES_PER_SECOND) * 44100 / AUDIO_CYCLES_PER_SECOND},
    };
    for (const due_case& c : cases)
        EXPECT_EQ(audio_frames_due(c.start, c.now), c.frames) << c.start << " " << c.now;
}

TEST_F(stream_test, advancing_mixes_exactly_what_is_due) {
    const std::vector<u8> tone = {0x10, 0x00, 0x20, 0x00};  // one frame: 16, 32
    guest_mixer.reserve(2, sample_format::stereo);
    guest_mixer.queue(2, tone.data(), 1);
    audio_stream_advance(1000 + AUDIO_CYCLES_PER_SECOND / 10);  // 4410 frames
    EXPECT_EQ(audio_stream_position(), 4410u);
    ASSERT_EQ(sink.frames.size(), 4410u * 2);
    EXPECT_EQ(sink.frames[0], 16);
    EXPECT_EQ(sink.frames[1], 32);
    EXPECT_EQ(sink.frames[2], 0);
    EXPECT_GT(sink.writes, 1u);                                 // handed over in bounded chunks
    audio_stream_advance(1000 + AUDIO_CYCLES_PER_SECOND / 10);  // nothing more is due
    EXPECT_EQ(sink.frames.size(), 4410u * 2);

    // A reset stops the channels and counts from the new moment.
    audio_stream_reset(50000);
    EXPECT_FALSE(guest_mixer.playing(2));
    audio_stream_advance(50000 + 7552);
    EXPECT_EQ(audio_stream_position(), 1u);
}

// A feeder paced like a blocking output: each buffer of 64 frames comes a little after
// the previous one has played. The stream waits for it instead of inserting silence.
TEST_F(stream_test, a_late_buffer_is_waited_for_not_padded_with_silence) {
    std::vector<u8> buffer;
    for (int i = 0; i < 64; ++i) buffer.insert(buffer.end(), {0x01, 0x00, 0x01, 0x00});
    guest_mixer.reserve(0, sample_format::stereo);
    const u64 frame = AUDIO_CYCLES_PER_SECOND / MIX_RATE + 1;  // a bit over one frame
    u64 now = 1000;
    for (int b = 0; b < 10; ++b) {
        audio_stream_queue(now, 0, buffer.data(), 64);
        now += 64 * frame + 30 * frame;  // woken 30 frames late
        audio_stream_advance(now);
    }
    audio_stream_advance(now);
    ASSERT_EQ(sink.frames.size(), 640u * 2);
    for (size_t i = 0; i < sink.frames.size(); ++i) ASSERT_EQ(sink.frames[i], 1) << i;

    // A channel that is no longer fed is given up once the hold has passed: silence.
    audio_stream_advance(now + (AUDIO_STREAM_HOLD - 100) * frame);  // still waiting
    EXPECT_EQ(sink.frames.size(), 640u * 2);
    audio_stream_advance(now + (AUDIO_STREAM_HOLD + 100) * frame);
    EXPECT_GT(sink.frames.size(), 640u * 2);
    EXPECT_EQ(sink.frames.back(), 0);
}

TEST(live_queue, latency_stays_between_the_marks) {
    struct plan_case {
        u32 held, count, send, repeat;
    };
    const plan_case cases[] = {
        {1500, 500, 500, 0},   // inside the marks: everything goes
        {2000, 1024, 207, 0},  // too fast: the excess is dropped
        {LIVE_QUEUE_HIGH, 512, 0, 0},
        {5000, 512, 0, 0},     // the device holds more than the mark already
        {100, 735, 735, 636},  // too slow: the new frames are played again
        {0, 0, 0, 0},          // nothing new (paused): silence, no repeat
    };
    for (const plan_case& c : cases) {
        const live_queue_plan p = plan_live_queue(c.held, c.count);
        EXPECT_EQ(p.send, c.send) << c.held << " " << c.count;
        EXPECT_EQ(p.repeat, c.repeat) << c.held << " " << c.count;
        EXPECT_LE(c.held + p.send + p.repeat, std::max(c.held, LIVE_QUEUE_HIGH));
    }
}

}  // namespace
