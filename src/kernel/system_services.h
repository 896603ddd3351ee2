#pragma once

// The guest's clocks, game pad, audio output and a few constants. Guest time is the
// interpreter's cycle count (333 cycles a microsecond); the pad is the host keyboard
// (through the user's bindings) and the first game controller, read at the moment of
// the call; audio output hands the guest's samples to the mixer
// (src/audio) and blocks the calling thread for as long as the buffer would take to
// play.

#include "core/types.h"

inline constexpr u32 CYCLES_PER_MILLISECOND = 333000;

// One audio output channel.
struct audio_channel {
    u32 reserved;      // 1 once reserved; only a reset clears it
    i32 sample_count;  // samples per output call, as given at reservation or set-length
    u32 position;      // set to 0 at reservation; nothing reads it
};

inline constexpr u32 AUDIO_CHANNELS = 8;
extern audio_channel audio_channels[AUDIO_CHANNELS];

// Clears the channel table: part of every machine reset.
void audio_reset();

// The sample counts a channel takes: 64 to 65472, a multiple of 64, as on the
// handheld. Others are refused with AUDIO_ERROR_INVALID_SIZE (a negative count would
// block the caller for over an hour).
inline constexpr u32 AUDIO_SAMPLE_MIN = 64;
inline constexpr u32 AUDIO_SAMPLE_MAX = 65472;
inline constexpr bool audio_sample_count_ok(u32 n) {
    return n >= AUDIO_SAMPLE_MIN && n <= AUDIO_SAMPLE_MAX && n % 64 == 0;
}
inline constexpr u32 AUDIO_ERROR_OUTPUT_BUSY = 0x80260002;
inline constexpr u32 AUDIO_ERROR_INVALID_CH = 0x80260003;
inline constexpr u32 AUDIO_ERROR_INVALID_SIZE = 0x80260006;
inline constexpr u32 AUDIO_ERROR_INVALID_FORMAT = 0x80260007;
inline constexpr u32 AUDIO_ERROR_NOT_RESERVED = 0x80260008;
inline constexpr u32 AUDIO_ERROR_INVALID_FREQUENCY = 0x8026000A;
inline constexpr u32 AUDIO_ERROR_INVALID_VOLUME = 0x8026000B;

// The sample-rate converter's channel (sceAudioSRCChReserve): 17 to 4111 samples at
// one of the handheld's rates, resampled to 44.1 kHz; it is the mixer's ninth channel.
inline constexpr u32 AUDIO_SRC_CHANNEL = 8;
inline constexpr u32 AUDIO_SRC_SAMPLE_MIN = 17;
inline constexpr u32 AUDIO_SRC_SAMPLE_MAX = 4111;
struct audio_src_channel {
    u32 reserved;
    u32 sample_count;
    u32 frequency;
    u32 mono;
};
extern audio_src_channel audio_src;
// The delay of one output of n samples at a rate, in microseconds.
u32 audio_src_delay_us(u32 sample_count, u32 frequency);

// The format word of sceAudioChReserve: 0 stereo (L R pairs), 0x10 mono.
inline constexpr u32 AUDIO_FORMAT_MONO = 0x10;

// The delay of one blocking output of n samples, in microseconds (44.1 kHz).
u32 audio_output_delay_us(i32 sample_count);

// Host keys (Windows virtual-key codes) standing for the pad's buttons.
struct pad_key {
    u8 key;
    u32 button;
};
inline constexpr u32 PAD_KEYS = 12;
extern const pad_key key_map[PAD_KEYS];

// The largest number of pad records one call writes: as many as guest RAM holds.
inline constexpr u32 PAD_MAX_RECORDS = 0x2000000 / 16;

// A pad record as the guest sees it (16 bytes): time stamp 0, button bits, analog X
// and Y from the arrow keys or the controller's stick, then zeros. Built from
// key_state through active_pad_bindings, and from controller_input.
struct pad_record {
    u32 buttons;
    u8 analog_x;
    u8 analog_y;
};
pad_record read_pad();

// The guest's pseudo-random generator: x = x * 214013 + 2531011, value
// (x >> 16) & 0x7FFF, from x = 1 at start-up; no system function seeds it.
extern u32 random_state;
u32 random_next();

// Installs the time, pad, audio and other functions.
void install_system_services();
