/*
 * Keeps one ring of stereo frames per channel, fills it from the guest's bytes and drains it into
 * a clipped sum. Queueing extends a ring at its tail and mixing advances its head, so stored
 * samples never move. The stream asks for the ready frames before each mix, and a zero there makes
 * it wait or give up the dry channels.
 */
#include "audio/mixer.h"

#include <algorithm>

namespace {

// One mix pass works on at most this many frames (the sum buffer's size).
constexpr u32 MIX_CHUNK = 1024;

i16 read_sample(const u8* p) {
    return static_cast<i16>(static_cast<u16>(p[0] | p[1] << 8));
}

i16 clip(i32 v) {
    return static_cast<i16>(std::clamp(v, -32768, 32767));
}

}  // namespace

audio_mixer::audio_mixer()
    : frames_(static_cast<size_t>(MIX_CHANNELS) * MIX_QUEUE_FRAMES * 2),
      sum_(static_cast<size_t>(MIX_CHUNK) * 2) {}

void audio_mixer::reset() {
    for (channel_state& c : channels_) c = {};
}

void audio_mixer::reserve(u32 channel, sample_format format) {
    if (channel >= MIX_CHANNELS) return;
    // Back to defaults first: a zero count hides the old samples left in the ring, and both
    // volumes return to unity.
    channels_[channel] = {};
    channels_[channel].playing = true;
    channels_[channel].format = format;
}

void audio_mixer::release(u32 channel) {
    if (channel < MIX_CHANNELS) channels_[channel] = {};
}

void audio_mixer::set_format(u32 channel, sample_format format) {
    // The format matters only while queueing. Frames already in the ring are stored as L R pairs,
    // so they play on unchanged.
    if (channel < MIX_CHANNELS) channels_[channel].format = format;
}

void audio_mixer::set_volume(u32 channel, u32 left, u32 right) {
    if (channel >= MIX_CHANNELS) return;
    channels_[channel].volume_left = std::min(left, MIX_VOLUME_MAX);
    channels_[channel].volume_right = std::min(right, MIX_VOLUME_MAX);
}

u32 audio_mixer::queue(u32 channel, const u8* samples, u32 count) {
    if (channel >= MIX_CHANNELS || !channels_[channel].playing || !samples) return 0;
    channel_state& c = channels_[channel];
    const u32 taken = std::min(count, MIX_QUEUE_FRAMES - c.count);
    i16* ring = frames_.data() + static_cast<size_t>(channel) * MIX_QUEUE_FRAMES * 2;
    const bool mono = c.format == sample_format::mono;
    const u32 stride = mono ? 2 : 4;
    // The tail wraps: with head 131,000 and 100 frames queued, 131,100 % 131,072 puts the next
    // frame at 28.
    u32 at = (c.head + c.count) % MIX_QUEUE_FRAMES;
    for (u32 i = 0; i < taken; ++i) {
        const u8* p = samples + static_cast<size_t>(i) * stride;
        const i16 left = read_sample(p);
        ring[at * 2] = left;
        ring[at * 2 + 1] = mono ? left : read_sample(p + 2);
        at = at + 1 == MIX_QUEUE_FRAMES ? 0 : at + 1;
    }
    c.count += taken;
    // An empty buffer must not mark the channel fed, or ready_frames() would return 0 and hold up
    // the stream for it.
    if (taken > 0) c.fed = true;
    return taken;
}

void audio_mixer::mix(i16* out, u32 count) {
    while (count > 0) {
        const u32 n = std::min(count, MIX_CHUNK);
        std::fill(sum_.begin(), sum_.begin() + n * 2, 0);
        for (u32 ch = 0; ch < MIX_CHANNELS; ++ch) {
            channel_state& c = channels_[ch];
            if (!c.playing || c.count == 0) continue;
            const i16* ring = frames_.data() + static_cast<size_t>(ch) * MIX_QUEUE_FRAMES * 2;
            const u32 take = std::min(n, c.count);
            // At volume 0x8000 a sample of 1000 stays 1000 * 32768 >> 15 = 1000. At the maximum it
            // nearly doubles, and nine such channels still fit the 32-bit sum.
            const i32 vl = static_cast<i32>(c.volume_left);
            const i32 vr = static_cast<i32>(c.volume_right);
            u32 at = c.head;
            for (u32 i = 0; i < take; ++i) {
                // The product of a sample and a volume below 0x10000 fits in 32 bits.
                sum_[i * 2] += (ring[at * 2] * vl) >> 15;
                sum_[i * 2 + 1] += (ring[at * 2 + 1] * vr) >> 15;
                at = at + 1 == MIX_QUEUE_FRAMES ? 0 : at + 1;
            }
            c.head = at;
            c.count -= take;
        }
        for (u32 i = 0; i < n * 2; ++i) out[i] = clip(sum_[i]);
        out += n * 2;
        count -= n;
    }
}

bool audio_mixer::playing(u32 channel) const {
    return channel < MIX_CHANNELS && channels_[channel].playing;
}

u32 audio_mixer::queued(u32 channel) const {
    return channel < MIX_CHANNELS ? channels_[channel].count : 0;
}

sample_format audio_mixer::format(u32 channel) const {
    return channel < MIX_CHANNELS ? channels_[channel].format : sample_format::stereo;
}

u32 audio_mixer::ready_frames() const {
    // With no fed channel this value survives, so a caller taking the minimum with its own count
    // mixes that many frames of silence or leftovers.
    u32 ready = UINT32_MAX;
    for (const channel_state& c : channels_)
        if (c.playing && c.fed) ready = std::min(ready, c.count);
    return ready;
}

void audio_mixer::give_up_dry() {
    for (channel_state& c : channels_)
        if (c.count == 0) c.fed = false;
}
