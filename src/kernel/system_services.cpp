// Time, pad, audio and the small constant functions. Apart from the audio channel
// table and the random generator's word these keep no state.

#include "kernel/system_services.h"

#include <cstdint>
#include <ctime>

#include "audio/audio_stream.h"
#include "core/cpu.h"
#include "core/guest_log.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "input/pad_input.h"
#include "kernel/file_services.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"
#include "platform/key_state.h"

audio_channel audio_channels[AUDIO_CHANNELS];
audio_src_channel audio_src;

namespace {
bool bad_buffer_reported = false;
}  // namespace

void audio_reset() {
    for (audio_channel& c : audio_channels) c = {};
    audio_src = {};
    audio_stream_reset(total_cycles);
    bad_buffer_reported = false;
}

u32 audio_output_delay_us(i32 sample_count) {
    // Single-precision 44.1, then a double product, truncated toward zero; the low
    // 32 bits are the delay. Any i32 count gives a product well inside i64.
    const double d = sample_count / 44.1f * 1000.0;
    return static_cast<u32>(static_cast<i64>(d));
}

u32 audio_src_delay_us(u32 sample_count, u32 frequency) {
    return frequency ? static_cast<u32>(u64{sample_count} * 1000000 / frequency) : 0;
}

// Numeric keypad 8/6/2/4 for the direction buttons, Enter start, Shift select, and
// letters for the four symbols and the triggers.
const pad_key key_map[PAD_KEYS] = {
    {0x68, 0x0010},  // up
    {0x66, 0x0020},  // right
    {0x62, 0x0040},  // down
    {0x64, 0x0080},  // left
    {0x0D, 0x0008},  // start
    {0x10, 0x0001},  // select
    {0x41, 0x1000},  // A: triangle
    {0x58, 0x2000},  // X: circle
    {0x44, 0x4000},  // D: cross
    {0x57, 0x8000},  // W: square
    {0x4C, 0x0100},  // L: left trigger
    {0x52, 0x0200},  // R: right trigger
};

// The keys of the bindings in effect (key_map and the arrow keys unless the user
// changed them) merged with the first game controller.
pad_record read_pad() {
    const pad_input p = read_pad_input(key_state, active_pad_bindings, controller_input);
    return {p.buttons, p.analog_x, p.analog_y};
}

u32 random_state = 1;

u32 random_next() {
    random_state = random_state * 214013u + 2531011u;
    return (random_state >> 16) & 0x7FFF;
}

namespace {

u32& reg(int i) {
    return cpu.gpr[i];
}

psp_thread* current_thread() {
    return kernel.threads.current;
}

i32 sce_libc_clock() {
    reg(2) = static_cast<u32>(total_cycles / CYCLES_PER_MILLISECOND);
    return 50;
}

i32 sce_rtc_get_tick_resolution() {
    reg(2) = CYCLES_PER_MILLISECOND;
    return 50;
}

// The high word first, then the low word.
i32 sce_rtc_get_current_tick() {
    mem_write32(reg(4), static_cast<u32>(total_cycles >> 32));
    mem_write32(reg(4) + 4, static_cast<u32>(total_cycles));
    reg(2) = 0;
    return 50;
}

i32 sce_libc_time() {
    reg(2) = static_cast<u32>(static_cast<i64>(std::time(nullptr)));
    return 50;
}

// The host's system time as 100-nanosecond units since 1601-01-01 UTC: the low word
// at a0 + 4, the high word at a0.
i32 sce_libc_gettimeofday() {
    const u32 address = reg(4);
    if (address != 0) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        constexpr u64 EPOCH_1601_TO_1970 = 11644473600ull;
        const u64 t = (static_cast<u64>(ts.tv_sec) + EPOCH_1601_TO_1970) * 10000000ull +
                      static_cast<u64>(ts.tv_nsec) / 100;
        mem_write32(address + 4, static_cast<u32>(t));
        mem_write32(address, static_cast<u32>(t >> 32));
    }
    reg(2) = 0;
    return 50;
}

// Writes the count of records at a0 and returns the cost: 50 per record written.
// The count is bounded by what guest RAM can hold; v0 is the count as given.
i32 write_pad_records() {
    const i32 count = static_cast<i32>(reg(5));
    reg(2) = static_cast<u32>(count);
    if (count <= 0) return 0;
    const u32 n =
        static_cast<u32>(count) < PAD_MAX_RECORDS ? static_cast<u32>(count) : PAD_MAX_RECORDS;
    const pad_record r = read_pad();
    const u32 analog = static_cast<u32>(r.analog_x) | static_cast<u32>(r.analog_y) << 8;
    u32 address = reg(4);
    for (u32 i = 0; i < n; ++i, address += 16) {
        mem_write32(address, 0);
        mem_write32(address + 4, r.buttons);
        mem_write32(address + 8, analog);
        mem_write32(address + 12, 0);
    }
    return static_cast<i32>(50 * n);
}

i32 sce_ctrl_peek_buffer_positive() {
    return write_pad_records();
}

i32 sce_ctrl_read_buffer_positive() {
    const i32 cost = write_pad_records();
    if (psp_thread* t = current_thread()) {
        const uintptr_t in_vblank = (machine.frame_flags & FRAME_IN_VBLANK) ? 1 : 0;
        begin_wait(t, WAIT_VBLANK, reinterpret_cast<void*>(in_vblank), 0);
    }
    return cost;
}

i32 sce_hprm_peek_current_key() {
    mem_write32(reg(4), 0);
    reg(2) = 0;
    return 50;
}

i32 sce_audio_ch_reserve() {
    // A refused count reserves nothing, whatever the channel.
    if (!audio_sample_count_ok(reg(5))) {
        reg(2) = AUDIO_ERROR_INVALID_SIZE;
        return 100;
    }
    u32 c = reg(4);
    if (c == 0xFFFFFFFF) {
        c = 0;
        while (c < AUDIO_CHANNELS && audio_channels[c].reserved) ++c;
    }
    if (c >= AUDIO_CHANNELS) {
        reg(2) = 0xFFFFFFFF;
        return 100;
    }
    audio_channels[c].reserved = 1;
    audio_channels[c].position = 0;
    audio_channels[c].sample_count = static_cast<i32>(reg(5));
    guest_mixer.reserve(c,
                        reg(6) == AUDIO_FORMAT_MONO ? sample_format::mono : sample_format::stereo);
    reg(2) = c;
    return 100;
}

// a0 channel, a1 sample count: the count of a reserved channel's later outputs.
i32 sce_audio_set_channel_data_len() {
    const u32 c = reg(4);
    if (c >= AUDIO_CHANNELS)
        reg(2) = AUDIO_ERROR_INVALID_CH;
    else if (!audio_sample_count_ok(reg(5)))
        reg(2) = AUDIO_ERROR_INVALID_SIZE;
    else if (!audio_channels[c].reserved)
        reg(2) = AUDIO_ERROR_NOT_RESERVED;
    else {
        audio_channels[c].sample_count = static_cast<i32>(reg(5));
        reg(2) = 0;
    }
    return 100;
}

// Hands one buffer of a reserved channel's sample count to the mixer at the given
// volumes. A buffer that does not lie wholly in RAM is dropped (and reported once per
// reset); the guest sees no difference.
void queue_buffer(u32 c, u32 left_volume, u32 right_volume, u32 buffer) {
    const audio_channel& ch = audio_channels[c];
    if (!ch.reserved || ch.sample_count <= 0 || !guest_mixer.playing(c)) return;
    const u32 frames = static_cast<u32>(ch.sample_count);
    const u32 bytes = frames * (guest_mixer.format(c) == sample_format::mono ? 2 : 4);
    if (!mem_ram_range_ok(buffer, bytes)) {
        if (!bad_buffer_reported)
            guest_log("audio: buffer 0x%08X of %u bytes outside RAM dropped", buffer, bytes);
        bad_buffer_reported = true;
        return;
    }
    // The frames still queued play at the volumes they came with.
    audio_stream_advance(total_cycles);
    guest_mixer.set_volume(c, left_volume, right_volume);
    audio_stream_queue(total_cycles, c, mem_ram_ptr(buffer), frames);
}

// The buffer goes to the mixer; the caller waits as long as it would play, then sees
// v0 = 0.
i32 sce_audio_output_panned_blocking() {
    const u32 c = reg(4);
    psp_thread* t = current_thread();
    if (c >= AUDIO_CHANNELS || !t) {
        reg(2) = 0xFFFFFFFF;
        return 100;
    }
    queue_buffer(c, reg(5), reg(6), reg(7));
    begin_wait(t, WAIT_DELAY, nullptr, audio_output_delay_us(audio_channels[c].sample_count));
    return 100;
}

// The checks the channel functions share: a0 names a reserved output channel.
bool audio_channel_ok(u32 c) {
    if (c >= AUDIO_CHANNELS) {
        reg(2) = AUDIO_ERROR_INVALID_CH;
        return false;
    }
    if (!audio_channels[c].reserved) {
        reg(2) = AUDIO_ERROR_NOT_RESERVED;
        return false;
    }
    return true;
}

bool audio_volume_ok(u32 volume) {
    if (volume <= MIX_VOLUME_MAX) return true;
    reg(2) = AUDIO_ERROR_INVALID_VOLUME;
    return false;
}

// A non-blocking output: refused while the channel still plays its last buffer.
i32 audio_output_now(u32 c, u32 left, u32 right, u32 buffer) {
    if (!audio_channel_ok(c) || !audio_volume_ok(left) || !audio_volume_ok(right)) return 100;
    audio_stream_advance(total_cycles);
    if (guest_mixer.queued(c) > 0) {
        reg(2) = AUDIO_ERROR_OUTPUT_BUSY;
        return 100;
    }
    queue_buffer(c, left, right, buffer);
    reg(2) = 0;
    return 100;
}

// sceAudioOutput: a0 channel, a1 volume (both sides), a2 buffer.
i32 sce_audio_output() {
    return audio_output_now(reg(4), reg(5), reg(5), reg(6));
}

// sceAudioOutputPanned: a0 channel, a1 left and a2 right volume, a3 buffer.
i32 sce_audio_output_panned() {
    return audio_output_now(reg(4), reg(5), reg(6), reg(7));
}

// sceAudioOutputBlocking: as the panned form with one volume for both sides.
i32 sce_audio_output_blocking() {
    const u32 c = reg(4);
    psp_thread* t = current_thread();
    if (c >= AUDIO_CHANNELS || !t) {
        reg(2) = 0xFFFFFFFF;
        return 100;
    }
    if (!audio_volume_ok(reg(5))) return 100;
    queue_buffer(c, reg(5), reg(5), reg(6));
    begin_wait(t, WAIT_DELAY, nullptr, audio_output_delay_us(audio_channels[c].sample_count));
    return 100;
}

i32 sce_audio_ch_release() {
    const u32 c = reg(4);
    if (!audio_channel_ok(c)) return 100;
    audio_stream_advance(total_cycles);
    guest_mixer.release(c);
    audio_channels[c] = {};
    reg(2) = 0;
    return 100;
}

// a0 channel, a1 left, a2 right: the volumes of what the channel plays from now on.
i32 sce_audio_change_channel_volume() {
    const u32 c = reg(4);
    if (!audio_channel_ok(c) || !audio_volume_ok(reg(5)) || !audio_volume_ok(reg(6))) return 100;
    audio_stream_advance(total_cycles);
    guest_mixer.set_volume(c, reg(5), reg(6));
    reg(2) = 0;
    return 100;
}

// a0 channel, a1 format: 0 stereo, 0x10 mono.
i32 sce_audio_change_channel_config() {
    const u32 c = reg(4);
    if (!audio_channel_ok(c)) return 100;
    if (reg(5) != 0 && reg(5) != AUDIO_FORMAT_MONO) {
        reg(2) = AUDIO_ERROR_INVALID_FORMAT;
        return 100;
    }
    audio_stream_advance(total_cycles);
    guest_mixer.set_format(
        c, reg(5) == AUDIO_FORMAT_MONO ? sample_format::mono : sample_format::stereo);
    reg(2) = 0;
    return 100;
}

// The samples of the channel not yet played.
i32 sce_audio_get_channel_rest_len() {
    const u32 c = reg(4);
    if (!audio_channel_ok(c)) return 100;
    audio_stream_advance(total_cycles);
    reg(2) = guest_mixer.queued(c);
    return 100;
}

bool audio_src_frequency_ok(u32 f) {
    switch (f) {
        case 8000:
        case 11025:
        case 12000:
        case 16000:
        case 22050:
        case 24000:
        case 32000:
        case 44100:
        case 48000: return true;
        default: return false;
    }
}

// sceAudioSRCChReserve: a0 samples per output, a1 rate (0 is 44100), a2 channels (2
// stereo, 1 mono).
i32 sce_audio_src_ch_reserve() {
    const u32 samples = reg(4);
    const u32 frequency = reg(5) == 0 ? 44100 : reg(5);
    if (audio_src.reserved) {
        reg(2) = AUDIO_ERROR_OUTPUT_BUSY;
    } else if (samples < AUDIO_SRC_SAMPLE_MIN || samples > AUDIO_SRC_SAMPLE_MAX) {
        reg(2) = AUDIO_ERROR_INVALID_SIZE;
    } else if (!audio_src_frequency_ok(frequency)) {
        reg(2) = AUDIO_ERROR_INVALID_FREQUENCY;
    } else if (reg(6) != 1 && reg(6) != 2) {
        reg(2) = AUDIO_ERROR_INVALID_FORMAT;
    } else {
        audio_src = {1, samples, frequency, reg(6) == 1 ? 1u : 0u};
        audio_stream_advance(total_cycles);
        guest_mixer.reserve(AUDIO_SRC_CHANNEL, sample_format::stereo);
        reg(2) = 0;
    }
    return 100;
}

i32 sce_audio_src_ch_release() {
    if (!audio_src.reserved) {
        reg(2) = AUDIO_ERROR_NOT_RESERVED;
        return 100;
    }
    audio_stream_advance(total_cycles);
    guest_mixer.release(AUDIO_SRC_CHANNEL);
    audio_src = {};
    reg(2) = 0;
    return 100;
}

// sceAudioSRCOutputBlocking: a0 volume, a1 buffer. The buffer is resampled to 44.1 kHz
// (linear interpolation, into a buffer of the largest size a reservation allows) and
// the caller waits as long as it plays.
i32 sce_audio_src_output_blocking() {
    psp_thread* t = current_thread();
    if (!audio_src.reserved || !t) {
        reg(2) = audio_src.reserved ? 0xFFFFFFFF : AUDIO_ERROR_NOT_RESERVED;
        return 100;
    }
    if (!audio_volume_ok(reg(4))) return 100;
    const u32 n = audio_src.sample_count;
    const u32 in_bytes = n * (audio_src.mono ? 2 : 4);
    const u32 buffer = reg(5);
    if (mem_ram_range_ok(buffer, in_bytes)) {
        // At most 4111 x 44100 / 8000 frames out.
        static i16 out[2 * (AUDIO_SRC_SAMPLE_MAX * 44100 / 8000 + 2)];
        const u8* in = mem_ram_ptr(buffer);
        auto sample = [&](u32 frame, u32 side) -> i32 {
            const u32 index = audio_src.mono ? frame : 2 * frame + side;
            return static_cast<i16>(in[2 * index] | (in[2 * index + 1] << 8));
        };
        const u32 frames = static_cast<u32>(u64{n} * 44100 / audio_src.frequency);
        for (u32 i = 0; i < frames; ++i) {
            // Position in the input, in 1/44100ths of an input frame.
            const u64 pos = u64{i} * audio_src.frequency;
            const u32 a = static_cast<u32>(pos / 44100);
            const u32 b = a + 1 < n ? a + 1 : a;
            const i32 frac = static_cast<i32>(pos % 44100);
            for (u32 side = 0; side < 2; ++side)
                out[2 * i + side] = static_cast<i16>(
                    sample(a, side) + (sample(b, side) - sample(a, side)) * frac / 44100);
        }
        audio_stream_advance(total_cycles);
        guest_mixer.set_volume(AUDIO_SRC_CHANNEL, reg(4), reg(4));
        audio_stream_queue(total_cycles, AUDIO_SRC_CHANNEL, reinterpret_cast<const u8*>(out),
                           frames);
    } else if (!bad_buffer_reported) {
        guest_log("audio: buffer 0x%08X of %u bytes outside RAM dropped", buffer, in_bytes);
        bad_buffer_reported = true;
    }
    begin_wait(t, WAIT_DELAY, nullptr, audio_src_delay_us(n, audio_src.frequency));
    return 100;
}

i32 sce_kernel_stdout() {
    reg(2) = IO_STDOUT_HANDLE;
    return 20;
}

i32 sce_kernel_stderr() {
    reg(2) = IO_STDERR_HANDLE;
    return 20;
}

i32 sce_mt19937_uint() {
    reg(2) = random_next();
    return 100;
}

i32 sce_dcache_writeback_all() {
    return 20;
}

}  // namespace

void install_system_services() {
    syscall_set_handler("sceKernelLibcClock", sce_libc_clock);
    syscall_set_handler("sceKernelLibcTime", sce_libc_time);
    syscall_set_handler("sceKernelLibcGettimeofday", sce_libc_gettimeofday);
    syscall_set_handler("sceRtcGetTickResolution", sce_rtc_get_tick_resolution);
    syscall_set_handler("sceRtcGetCurrentTick", sce_rtc_get_current_tick);
    syscall_set_handler("sceCtrlPeekBufferPositive", sce_ctrl_peek_buffer_positive);
    syscall_set_handler("sceCtrlReadBufferPositive", sce_ctrl_read_buffer_positive);
    syscall_set_handler("sceHprmPeekCurrentKey", sce_hprm_peek_current_key);
    syscall_set_handler("sceAudioChReserve", sce_audio_ch_reserve);
    syscall_set_handler("sceAudioOutputPannedBlocking", sce_audio_output_panned_blocking);
    syscall_set_handler("sceAudioSetChannelDataLen", sce_audio_set_channel_data_len);
    syscall_set_handler("sceAudioOutput", sce_audio_output);
    syscall_set_handler("sceAudioOutputBlocking", sce_audio_output_blocking);
    syscall_set_handler("sceAudioOutputPanned", sce_audio_output_panned);
    syscall_set_handler("sceAudioChRelease", sce_audio_ch_release);
    syscall_set_handler("sceAudioChangeChannelVolume", sce_audio_change_channel_volume);
    syscall_set_handler("sceAudioChangeChannelConfig", sce_audio_change_channel_config);
    syscall_set_handler("sceAudioGetChannelRestLen", sce_audio_get_channel_rest_len);
    // The sample-rate converter's functions have no names in the table.
    syscall_set_handler("sceAudio_38553111", sce_audio_src_ch_reserve);
    syscall_set_handler("sceAudio_5C37C0AE", sce_audio_src_ch_release);
    syscall_set_handler("sceAudio_E0727056", sce_audio_src_output_blocking);
    syscall_set_handler("sceKernelStdout", sce_kernel_stdout);
    syscall_set_handler("sceKernelStderr", sce_kernel_stderr);
    syscall_set_handler("sceKernelUtilsMt19937UInt", sce_mt19937_uint);
    syscall_set_handler("sceKernelDcacheWritebackAll", sce_dcache_writeback_all);
    // The guest's own end (kernel.cpp): the front end stops the run.
    syscall_set_handler("sceKernelExitGame", sce_kernel_exit_game);
    syscall_set_handler("sceKernelExitGameWithStatus", sce_kernel_exit_game_with_status);
}
