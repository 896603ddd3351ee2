#include "audio/mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Little-endian 16-bit samples as the guest lays them out in memory.
std::vector<u8> samples(std::initializer_list<i16> values) {
    std::vector<u8> bytes;
    for (i16 v : values) {
        const u16 u = static_cast<u16>(v);
        bytes.push_back(static_cast<u8>(u));
        bytes.push_back(static_cast<u8>(u >> 8));
    }
    return bytes;
}

// n frames of one constant stereo value.
std::vector<u8> constant(u32 n, i16 left, i16 right) {
    std::vector<u8> bytes;
    for (u32 i = 0; i < n; ++i) {
        const auto f = samples({left, right});
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    return bytes;
}

std::vector<i16> mix(audio_mixer& m, u32 frames) {
    std::vector<i16> out(frames * 2, 0x5555);
    m.mix(out.data(), frames);
    return out;
}

class mixer_test : public ::testing::Test {
protected:
    audio_mixer m;
};

TEST_F(mixer_test, two_channels_sum_at_their_volumes_and_clip) {
    struct mix_case {
        i16 a;
        u32 volume_a;
        i16 b;
        u32 volume_b;
        i16 expected;
    };
    const mix_case cases[] = {
        {1000, MIX_UNITY, 2000, MIX_UNITY, 3000},          // unity: plain sum
        {1000, MIX_UNITY / 2, 2000, MIX_UNITY / 4, 1000},  // 500 + 500
        {-1000, MIX_UNITY, 400, MIX_UNITY * 3 / 2, -400},  // above unity amplifies
        {30000, MIX_UNITY, 30000, MIX_UNITY, 32767},       // clips high
        {-30000, MIX_UNITY, -30000, MIX_UNITY, -32768},    // clips low
        {20000, 0xFFFF, 0, MIX_UNITY, 32767},              // one loud channel clips too
        {100, 0x20000, 0, 0, 199},                         // volume held at 0xFFFF
        {12345, 0, -1, 0, 0},                              // volume 0 is silence
    };
    for (const mix_case& c : cases) {
        m.reset();
        m.reserve(0, sample_format::stereo);
        m.reserve(5, sample_format::stereo);
        m.set_volume(0, c.volume_a, c.volume_a);
        m.set_volume(5, c.volume_b, c.volume_b);
        const auto a = constant(4, c.a, c.a);
        const auto b = constant(4, c.b, c.b);
        ASSERT_EQ(m.queue(0, a.data(), 4), 4u);
        ASSERT_EQ(m.queue(5, b.data(), 4), 4u);
        const auto out = mix(m, 4);
        for (i16 s : out) EXPECT_EQ(s, c.expected) << c.a << " " << c.b;
    }
}

TEST_F(mixer_test, stereo_keeps_sides_and_mono_feeds_both) {
    m.reserve(1, sample_format::stereo);
    m.set_volume(1, MIX_UNITY, MIX_UNITY / 2);  // panned: the right side at half
    const auto st = samples({100, -200, 300, -400});
    ASSERT_EQ(m.queue(1, st.data(), 2), 2u);
    EXPECT_EQ(mix(m, 2), (std::vector<i16>{100, -100, 300, -200}));

    m.reserve(2, sample_format::mono);
    const auto mo = samples({7, -8, 9});
    ASSERT_EQ(m.queue(2, mo.data(), 3), 3u);  // three frames from three samples
    EXPECT_EQ(mix(m, 3), (std::vector<i16>{7, 7, -8, -8, 9, 9}));

    // A format change applies to the buffers queued after it.
    m.set_format(2, sample_format::stereo);
    ASSERT_EQ(m.queue(2, mo.data(), 1), 1u);
    EXPECT_EQ(mix(m, 1), (std::vector<i16>{7, -8}));
}

TEST_F(mixer_test, a_dry_channel_is_silent_and_resumes_where_fed) {
    m.reserve(0, sample_format::stereo);
    const auto a = samples({1, 1, 2, 2});
    m.queue(0, a.data(), 2);
    // Two frames of sound, then silence: nothing is invented.
    EXPECT_EQ(mix(m, 4), (std::vector<i16>{1, 1, 2, 2, 0, 0, 0, 0}));
    const auto b = samples({3, 3});
    m.queue(0, b.data(), 1);
    EXPECT_EQ(mix(m, 1), (std::vector<i16>{3, 3}));
}

TEST_F(mixer_test, a_channel_released_mid_stream_stops_contributing) {
    m.reserve(0, sample_format::stereo);
    m.reserve(3, sample_format::stereo);
    const auto a = constant(8, 100, 100);
    const auto b = constant(8, 10, 10);
    m.queue(0, a.data(), 8);
    m.queue(3, b.data(), 8);
    EXPECT_EQ(mix(m, 2), (std::vector<i16>{110, 110, 110, 110}));
    m.release(0);
    EXPECT_FALSE(m.playing(0));
    EXPECT_EQ(m.queued(0), 0u);
    EXPECT_EQ(mix(m, 2), (std::vector<i16>{10, 10, 10, 10}));
    // A released channel takes nothing until it is reserved again.
    EXPECT_EQ(m.queue(0, a.data(), 8), 0u);
    m.reserve(0, sample_format::stereo);
    EXPECT_EQ(m.queue(0, a.data(), 1), 1u);
}

TEST_F(mixer_test, queues_are_bounded_and_bad_channels_ignored) {
    const auto big = constant(65536, 1, 1);
    m.reserve(7, sample_format::stereo);
    EXPECT_EQ(m.queue(7, big.data(), 65536), 65536u);
    EXPECT_EQ(m.queue(7, big.data(), 65536), 65536u);
    EXPECT_EQ(m.queue(7, big.data(), 65536), 0u);  // full: dropped, memory stays fixed
    EXPECT_EQ(m.queued(7), MIX_QUEUE_FRAMES);
    // The ring wraps: after most of it plays, new frames land at its start.
    std::vector<i16> out(2 * (MIX_QUEUE_FRAMES - 2));
    m.mix(out.data(), MIX_QUEUE_FRAMES - 2);
    const auto tail = samples({5, 6, 7, 8, 9, 10});
    EXPECT_EQ(m.queue(7, tail.data(), 3), 3u);
    EXPECT_EQ(mix(m, 5), (std::vector<i16>{1, 1, 1, 1, 5, 6, 7, 8, 9, 10}));

    EXPECT_EQ(m.queue(0, big.data(), 4), 0u);             // never reserved
    EXPECT_EQ(m.queue(MIX_CHANNELS, big.data(), 4), 0u);  // no such channel
    m.reserve(MIX_CHANNELS, sample_format::mono);
    m.release(99);
    m.set_volume(MIX_CHANNELS, 0, 0);
    EXPECT_FALSE(m.playing(MIX_CHANNELS));
}

}  // namespace
