#include "audio/audio_stream.h"

#include <algorithm>

audio_mixer guest_mixer;
audio_sink* audio_stream_sink = nullptr;

namespace {

u64 start_cycles = 0;
u64 frames_mixed = 0;
// Frames of guest time the stream spent waiting for a fed channel: not made up.
u64 frames_waited = 0;
// The frames of one hand-over to the sink.
constexpr u32 STREAM_CHUNK = 1024;
i16 chunk[STREAM_CHUNK * 2];

// The stream's own clock: guest time since the reset, less the waits.
u64 stream_due(u64 now_cycles) {
    // A clock set back (a test, a new run) starts the stream again from there.
    if (now_cycles < start_cycles) {
        start_cycles = now_cycles;
        frames_mixed = 0;
        frames_waited = 0;
    }
    const u64 due = audio_frames_due(start_cycles, now_cycles);
    return due > frames_waited ? due - frames_waited : 0;
}

}  // namespace

u64 audio_frames_due(u64 start, u64 now) {
    if (now <= start) return 0;
    // Split so that the product stays inside 64 bits for any span of cycles.
    const u64 d = now - start;
    return d / AUDIO_CYCLES_PER_SECOND * MIX_RATE +
           d % AUDIO_CYCLES_PER_SECOND * MIX_RATE / AUDIO_CYCLES_PER_SECOND;
}

void audio_stream_reset(u64 now_cycles) {
    guest_mixer.reset();
    start_cycles = now_cycles;
    frames_mixed = 0;
    frames_waited = 0;
}

void audio_stream_advance(u64 now_cycles) {
    const u64 due = stream_due(now_cycles);
    while (frames_mixed < due) {
        u32 n = static_cast<u32>(std::min<u64>(due - frames_mixed, STREAM_CHUNK));
        const u32 ready = guest_mixer.ready_frames();
        if (ready == 0) {
            // A fed channel is dry: wait for its next buffer while the hold lasts.
            if (due - frames_mixed <= AUDIO_STREAM_HOLD) return;
            guest_mixer.give_up_dry();
            continue;
        }
        n = std::min(n, ready);
        guest_mixer.mix(chunk, n);
        if (audio_stream_sink) audio_stream_sink->write(chunk, n);
        frames_mixed += n;
    }
}

u32 audio_stream_queue(u64 now_cycles, u32 channel, const u8* samples, u32 count) {
    audio_stream_advance(now_cycles);
    const u32 taken = guest_mixer.queue(channel, samples, count);
    // Whatever the stream still owes is time it waited: the new frames play from now.
    const u64 due = stream_due(now_cycles);
    if (due > frames_mixed) frames_waited += due - frames_mixed;
    return taken;
}

u64 audio_stream_position() {
    return frames_mixed;
}
