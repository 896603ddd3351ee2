// The audio system functions feeding the mixer: what the guest sees stays as it was
// (v0, costs, delays); the samples now reach the stream.
#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_stream.h"
#include "core/guest_log.h"
#include "kernel/kernel_fixture.h"
#include "kernel/system_services.h"

namespace {

// Counts are in stereo frames, so each write appends count * 2 samples: frame n has its left
// sample at index 2n and its right at 2n + 1.
struct recording_sink : audio_sink {
    std::vector<i16> frames;
    void write(const i16* f, u32 count) override { frames.insert(frames.end(), f, f + count * 2); }
};

// Global because guest_log_output takes a plain function, which cannot carry the fixture; SetUp
// clears it so lines don't leak between tests.
std::vector<std::string> logged;
void keep_line(const char* line) {
    logged.emplace_back(line);
}

class guest_audio_test : public kernel_test {
protected:
    static constexpr u32 kBuf = 0x08200000;
    // Serves both as the channel argument that asks for a free channel and as the error value in
    // v0.
    static constexpr u32 FAIL = 0xFFFFFFFF;

    void SetUp() override {
        kernel_test::SetUp();
        boot();
        audio_reset();
        audio_stream_sink = &sink;
        logged.clear();
        guest_log_output = keep_line;
    }
    // The globals are unhooked first: sink is a member of this fixture, and audio_stream_sink
    // would otherwise point at a destroyed object once the test ends.
    void TearDown() override {
        guest_log_output = nullptr;
        audio_stream_sink = nullptr;
        audio_reset();
        kernel_test::TearDown();
    }
    void fill(u32 address, u32 halfwords, i16 value) {
        for (u32 i = 0; i < halfwords; ++i) mem_write16(address + i * 2, static_cast<u16>(value));
    }
    recording_sink sink;
};

TEST_F(guest_audio_test, blocking_output_queues_the_buffer_at_its_volumes) {
    ASSERT_EQ(call("sceAudioChReserve", {FAIL, 64, 0}), 100);
    ASSERT_EQ(cpu.gpr[2], 0u);
    ASSERT_EQ(call("sceAudioChReserve", {FAIL, 128, AUDIO_FORMAT_MONO}), 100);
    ASSERT_EQ(cpu.gpr[2], 1u);
    fill(kBuf, 128, 1000);          // channel 0: 64 stereo frames
    fill(kBuf + 0x1000, 128, 100);  // channel 1: 128 mono frames

    EXPECT_EQ(call("sceAudioOutputPannedBlocking", {0, MIX_UNITY, MIX_UNITY / 2, kBuf}), 100);
    EXPECT_EQ(main_thread->wait_at(0)->timeout, u64{audio_output_delay_us(64)} * 333);
    EXPECT_EQ(guest_mixer.queued(0), 64u);
    // The blocking call left the thread waiting. Making it ready and current by hand lets it call
    // again with no guest time passing, so both buffers start on the same frame.
    main_thread->state = THREAD_READY;
    kernel.threads.current = main_thread;
    EXPECT_EQ(call("sceAudioOutputPannedBlocking", {1, MIX_UNITY, MIX_UNITY, kBuf + 0x1000}), 100);
    EXPECT_EQ(guest_mixer.queued(1), 128u);

    // One full second adds exactly 44100 frames wherever the clock stood, so counting back that
    // many from the end finds the frame where the buffers begin.
    audio_stream_advance(total_cycles + AUDIO_CYCLES_PER_SECOND);
    ASSERT_GE(sink.frames.size(), 128u * 2);
    // Both channels summed: 1000 + 100 on the left, 500 + 100 on the right.
    const size_t first = sink.frames.size() - 44100 * 2;
    EXPECT_EQ(sink.frames[first], 1100);
    EXPECT_EQ(sink.frames[first + 1], 600);
    EXPECT_EQ(sink.frames[first + 64 * 2], 100);  // channel 0 ran dry after 64 frames
    EXPECT_EQ(sink.frames[first + 128 * 2], 0);
    EXPECT_TRUE(logged.empty());
}

TEST_F(guest_audio_test, buffers_outside_ram_are_dropped_and_reported_once) {
    call("sceAudioChReserve", {2, 1024, 0});
    // 1024 stereo frames take 4096 bytes. The first buffer starts in RAM but has only 256 bytes
    // left before 0x0A000000; the last one's end wraps around 32 bits to 0x00000F00.
    const u32 buffers[] = {0x09FFFF00, 0x00000010, 0x04000000, 0xFFFFFF00};
    for (u32 b : buffers) {
        main_thread->state = THREAD_READY;
        kernel.threads.current = main_thread;
        EXPECT_EQ(call("sceAudioOutputPannedBlocking", {2, MIX_UNITY, MIX_UNITY, b}), 100) << b;
        // A dropped buffer still costs the thread its full delay, so guest timing doesn't depend
        // on whether the samples were usable.
        EXPECT_EQ(main_thread->wait_at(0)->timeout, u64{audio_output_delay_us(1024)} * 333);
        EXPECT_EQ(guest_mixer.queued(2), 0u) << b;
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "audio: buffer 0x09FFFF00 of 4096 bytes outside RAM dropped");
    // The last bytes of RAM are a buffer like any other.
    main_thread->state = THREAD_READY;
    kernel.threads.current = main_thread;
    // Starts at 0x09FFF000 and ends exactly at 0x0A000000, so the end bound is exclusive.
    call("sceAudioOutputPannedBlocking", {2, MIX_UNITY, MIX_UNITY, 0x0A000000 - 4096});
    EXPECT_EQ(guest_mixer.queued(2), 1024u);
}

TEST_F(guest_audio_test, unreserved_or_bad_channels_queue_nothing) {
    EXPECT_EQ(call("sceAudioOutputPannedBlocking", {3, MIX_UNITY, MIX_UNITY, kBuf}), 100);
    EXPECT_EQ(cpu.gpr[2], 0u);  // unreserved: waits 0 and succeeds, as before
    EXPECT_EQ(guest_mixer.queued(3), 0u);
    EXPECT_EQ(call("sceAudioOutputPannedBlocking", {8, MIX_UNITY, MIX_UNITY, kBuf}), 100);
    EXPECT_EQ(cpu.gpr[2], FAIL);
    // A reset stops every channel.
    call("sceAudioChReserve", {4, 64, 0});
    // Reserving alone makes a channel count as playing, before any buffer is queued.
    EXPECT_TRUE(guest_mixer.playing(4));
    audio_reset();
    EXPECT_FALSE(guest_mixer.playing(4));
}

}  // namespace
