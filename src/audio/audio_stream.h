#pragma once

// The guest's mixed sound as a stream in guest time: every frame is due at its
// moment of guest time (44,100 frames per guest second, 333,000,000 cycles), and
// advancing the stream to the present mixes what is due and hands it to the sink.
// The system functions advance it before they queue a buffer and the front ends
// advance it between frames, so the sound keeps pace with the guest, not the host.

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

// The guest's eight channels.
extern audio_mixer guest_mixer;
// Null: the due frames are mixed and dropped.
extern audio_sink* audio_stream_sink;

// The stream starts again at guest time now, every channel stopped.
void audio_stream_reset(u64 now_cycles);
// Mixes every frame due by guest time now into the sink.
void audio_stream_advance(u64 now_cycles);
// Frames mixed since the last reset.
u64 audio_stream_position();
// Frames due at guest time now since the last reset.
u64 audio_frames_due(u64 start_cycles, u64 now_cycles);
