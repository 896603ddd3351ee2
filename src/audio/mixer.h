#pragma once

// The handheld's eight audio output channels and its sample-rate converter's channel
// mixed into one 44,100 Hz stereo stream of 16-bit samples. Each channel keeps a queue of the
// frames the guest handed over; a mix takes the same number of frames from every playing channel,
// scales each by the channel's volumes (0x8000 = unity) and sums them with clipping. A channel
// whose queue runs dry contributes silence until it is fed again. No host audio here: the caller
// hands the mixed frames to a sink (a WAV file, the sound device).

#include <vector>

#include "core/types.h"

inline constexpr u32 MIX_RATE = 44100;
// The guest's eight output channels and the sample-rate converter's channel.
inline constexpr u32 MIX_CHANNELS = 9;
inline constexpr u32 MIX_UNITY = 0x8000;
// The largest volume a channel takes: louder values are held at this one.
inline constexpr u32 MIX_VOLUME_MAX = 0xFFFF;
// Frames one channel can hold: two of the largest buffers the guest can hand over.
// Frames beyond this are dropped, so a guest that feeds faster than the stream plays
// cannot grow host memory.
inline constexpr u32 MIX_QUEUE_FRAMES = 2 * 65536;

enum class sample_format : u8 { stereo, mono };

class audio_mixer {
public:
    audio_mixer();

    // Every channel stopped and emptied.
    void reset();
    // The channel plays from now on, empty, at unity volume.
    void reserve(u32 channel, sample_format format);
    // The channel stops at once: what it still held is dropped.
    void release(u32 channel);
    void set_format(u32 channel, sample_format format);
    void set_volume(u32 channel, u32 left, u32 right);

    // Appends count frames of 16-bit little-endian samples (L R pairs for stereo, one
    // sample a frame for mono) to a reserved channel. Returns the frames taken: fewer
    // when the queue is full, 0 for a channel that is not playing.
    u32 queue(u32 channel, const u8* samples, u32 count);

    // Mixes the next count frames into out (count L R pairs), taking them from the
    // channels' queues.
    void mix(i16* out, u32 count);

    // The frames every fed channel can give: the least queued among the playing
    // channels that were fed and not yet given up (UINT32_MAX when there are none).
    u32 ready_frames() const;
    // Channels fed but now dry stop being waited for: they are silent until fed again.
    void give_up_dry();

    bool playing(u32 channel) const;
    sample_format format(u32 channel) const;
    u32 queued(u32 channel) const;

private:
    struct channel_state {
        bool playing = false;
        bool fed = false;  // queued into since reserved, and not given up
        sample_format format = sample_format::stereo;
        u32 volume_left = MIX_UNITY;
        u32 volume_right = MIX_UNITY;
        u32 head = 0;   // first queued frame
        u32 count = 0;  // frames queued
    };
    channel_state channels_[MIX_CHANNELS];
    // MIX_CHANNELS rings of MIX_QUEUE_FRAMES frames, L R interleaved: allocated once,
    // so queueing and mixing never allocate.
    std::vector<i16> frames_;
    std::vector<i32> sum_;  // one mix chunk, L R interleaved
};
