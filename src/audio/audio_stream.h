#pragma once

// The guest's mixed sound as a stream in guest time: frames fall due at 44,100 per
// guest second (333,000,000 cycles), and advancing the stream to the present mixes
// what is due and hands it to the sink. The system functions advance it when they
// queue a buffer and the front ends between frames, so the sound keeps pace with the
// guest, not the host.
//
// A guest paced by blocking output is woken a little after its buffer has played (the
// scheduler's latency), so its next buffer comes late. Rather than fill that moment
// with silence, the stream waits for a channel that is being fed, for up to
// AUDIO_STREAM_HOLD frames; the time it waited is not made up later. A channel that
// stays dry longer is given up and is silent until it is fed again.

#include "audio/mixer.h"
#include "core/types.h"

// Where the mixed frames go: a WAV file, the sound device.
class audio_sink {
public:
    virtual ~audio_sink() = default;
    // count frames of L R pairs; the frames are valid only during the call.
    virtual void write(const i16* frames, u32 count) = 0;
};

inline constexpr u64 AUDIO_CYCLES_PER_SECOND = 333000000;
// How long the stream waits for a channel being fed: 2048 frames, about 46 ms.
inline constexpr u32 AUDIO_STREAM_HOLD = 2048;

// The guest's eight channels.
extern audio_mixer guest_mixer;
// Null: the due frames are mixed and dropped.
extern audio_sink* audio_stream_sink;

// The stream starts again at guest time now, every channel stopped.
void audio_stream_reset(u64 now_cycles);
// Mixes the frames due by guest time now into the sink.
void audio_stream_advance(u64 now_cycles);
// Queues a buffer on a channel at guest time now (see audio_mixer::queue); a wait for
// this channel ends here. Returns the frames taken.
u32 audio_stream_queue(u64 now_cycles, u32 channel, const u8* samples, u32 count);
// Frames mixed since the last reset.
u64 audio_stream_position();
// Frames that fall due from guest time start to now.
u64 audio_frames_due(u64 start_cycles, u64 now_cycles);
