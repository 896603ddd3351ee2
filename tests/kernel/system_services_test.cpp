#include "kernel/system_services.h"

#include <ctime>

#include <initializer_list>
#include "audio/audio_stream.h"

#include "kernel/kernel_fixture.h"
#include "kernel/rtc.h"
#include "platform/key_state.h"

namespace {

constexpr u32 FAIL = 0xFFFFFFFF;

class system_services_test : public kernel_test {
protected:
    static constexpr u32 kBuf = 0x08200000;

    void SetUp() override {
        kernel_test::SetUp();
        key_state_clear();
        audio_reset();
    }
    void TearDown() override {
        key_state_clear();
        audio_reset();
        kernel_test::TearDown();
    }

    void hold(std::initializer_list<u8> keys) {
        key_state_clear();
        for (u8 k : keys) key_state[k] = KEY_STATE_DOWN;
    }

    // A started thread made current, as a running guest has one.
    psp_thread* current_thread() {
        boot();
        return main_thread;
    }
};

// ---- clocks ---------------------------------------------------------------------

TEST_F(system_services_test, clocks_follow_total_cycles) {
    total_cycles = 333000000;
    EXPECT_EQ(call("sceKernelLibcClock"), 50);
    EXPECT_EQ(cpu.gpr[2], 1000u);
    total_cycles = 333000ull * 0x100000005ull;  // milliseconds above 32 bits: the low word
    call("sceKernelLibcClock");
    EXPECT_EQ(cpu.gpr[2], 5u);

    // The clock ticks in microseconds of guest time from the host's wall clock.
    call("sceRtcGetTickResolution");
    EXPECT_EQ(cpu.gpr[2], 1000000u);
    total_cycles = 333000000;
    const u64 host = rtc_host_tick();
    EXPECT_EQ(call("sceRtcGetCurrentTick", {kBuf}), 100);
    EXPECT_EQ(cpu.gpr[2], 0u);
    const u64 first = mem_read32(kBuf) | u64(mem_read32(kBuf + 4)) << 32;  // low word first
    EXPECT_GE(first, host);
    EXPECT_LT(first, host + 5000000);
    total_cycles += 333u * 0x123456789ull;
    call("sceRtcGetCurrentTick", {kBuf});
    EXPECT_EQ((mem_read32(kBuf) | u64(mem_read32(kBuf + 4)) << 32) - first, 0x123456789ull);
}

TEST_F(system_services_test, calendar_time_from_the_host) {
    const u32 before = static_cast<u32>(std::time(nullptr));
    mem_write32(kBuf, 0x12345678);
    EXPECT_EQ(call("sceKernelLibcTime", {kBuf}), 50);
    const u32 now = cpu.gpr[2];
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
    EXPECT_EQ(mem_read32(kBuf), 0x12345678u);  // a0 is not written

    // 100-ns units since 1601: high word at a0, low word at a0 + 4.
    EXPECT_EQ(call("sceKernelLibcGettimeofday", {kBuf, 0}), 50);
    EXPECT_EQ(cpu.gpr[2], 0u);
    const u64 t = static_cast<u64>(mem_read32(kBuf)) << 32 | mem_read32(kBuf + 4);
    const u64 seconds = t / 10000000ull - 11644473600ull;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, before + 2ull);

    cpu.gpr[2] = 7;
    call("sceKernelLibcGettimeofday", {0, 0});  // no address: nothing written
    EXPECT_EQ(cpu.gpr[2], 0u);
}

// ---- pad ------------------------------------------------------------------------

struct pad_case {
    std::initializer_list<u8> keys;
    u32 buttons;
    u32 analog;  // X in the low byte, Y above it
};

TEST_F(system_services_test, pad_records_from_the_key_state) {
    const pad_case cases[] = {
        {{}, 0, 0x7F7F},
        {{0x68, 0x41}, 0x1010, 0x7F7F},   // keypad 8 and A: up and triangle
        {{0x25, 0x28}, 0, 0xFF00},        // Left and Down
        {{0x27, 0x25, 0x26}, 0, 0x00FF},  // Right wins over Left; Up
        {{0x66, 0x62, 0x64, 0x0D, 0x10}, 0x00E9, 0x7F7F},
        {{0x58, 0x44, 0x57, 0x4C, 0x52}, 0xE300, 0x7F7F},
        {{0x69, 0x60, 0x42}, 0, 0x7F7F},  // keys with no button
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        hold(c.keys);
        for (u32 i = 0; i < 16; ++i) mem_write8(kBuf + i, 0xAA);
        EXPECT_EQ(call("sceCtrlPeekBufferPositive", {kBuf, 1}), 50);
        EXPECT_EQ(cpu.gpr[2], 1u);
        EXPECT_EQ(mem_read32(kBuf + 0), 0u);
        EXPECT_EQ(mem_read32(kBuf + 4), c.buttons);
        EXPECT_EQ(mem_read32(kBuf + 8), c.analog);
        EXPECT_EQ(mem_read32(kBuf + 12), 0u);
    }
    // Only bit 7 of an entry means down.
    key_state_clear();
    key_state[0x68] = 0x01;
    call("sceCtrlPeekBufferPositive", {kBuf, 1});
    EXPECT_EQ(mem_read32(kBuf + 4), 0u);
}

TEST_F(system_services_test, pad_counts) {
    hold({0x0D});
    for (u32 i = 0; i < 64; ++i) mem_write8(kBuf + i, 0xAA);
    EXPECT_EQ(call("sceCtrlPeekBufferPositive", {kBuf, 3}), 150);
    EXPECT_EQ(cpu.gpr[2], 3u);
    for (u32 r = 0; r < 3; ++r) EXPECT_EQ(mem_read32(kBuf + 16 * r + 4), 8u);
    EXPECT_EQ(mem_read32(kBuf + 48), 0xAAAAAAAAu);  // the fourth is untouched

    mem_write32(kBuf + 4, 0xAAAAAAAA);
    for (u32 n : {0u, static_cast<u32>(-5)}) {
        EXPECT_EQ(call("sceCtrlPeekBufferPositive", {kBuf, n}), 0);
        EXPECT_EQ(cpu.gpr[2], n);
        EXPECT_EQ(mem_read32(kBuf + 4), 0xAAAAAAAAu);
    }

    // A count larger than guest RAM holds writes (and costs) only what fits.
    EXPECT_EQ(call("sceCtrlPeekBufferPositive", {0x08000000, 0x7FFFFFFF}),
              static_cast<i32>(50 * PAD_MAX_RECORDS));
    EXPECT_EQ(cpu.gpr[2], 0x7FFFFFFFu);
    EXPECT_EQ(mem_read32(0x09FFFFF4), 8u);  // the last record of RAM

    // Outside guest memory the records are lost; nothing else happens.
    EXPECT_EQ(call("sceCtrlPeekBufferPositive", {0x00010000, 2}), 100);
}

TEST_F(system_services_test, read_buffer_waits_for_the_vertical_blank) {
    hold({0x41});
    // No current thread: the records, no wait.
    EXPECT_EQ(call("sceCtrlReadBufferPositive", {kBuf, 1}), 50);
    EXPECT_EQ(mem_read32(kBuf + 4), 0x1000u);

    psp_thread* t = current_thread();
    machine.frame_flags = FRAME_IN_VBLANK;
    EXPECT_EQ(call("sceCtrlReadBufferPositive", {kBuf, 2}), 100);
    EXPECT_EQ(cpu.gpr[2], 2u);
    EXPECT_TRUE(t->state & THREAD_WAITING);
    ASSERT_EQ(t->Count(), 1);
    EXPECT_EQ(t->wait_at(0)->type, WAIT_VBLANK);
    EXPECT_EQ(t->wait_at(0)->object, reinterpret_cast<void*>(1));  // in_vblank when called
    EXPECT_EQ(t->wait_at(0)->timeout, 0u);
    EXPECT_EQ(t->slice_used, t->slice_limit);

    // A count of 0 writes and costs nothing, but the caller still waits.
    kernel_reset(kernel);
    t = current_thread();
    machine.frame_flags = 0;
    mem_write32(kBuf + 4, 0xAAAAAAAA);
    EXPECT_EQ(call("sceCtrlReadBufferPositive", {kBuf, 0}), 0);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(mem_read32(kBuf + 4), 0xAAAAAAAAu);
    ASSERT_EQ(t->Count(), 1);
    EXPECT_EQ(t->wait_at(0)->object, nullptr);  // not in the blank when called
}

// ---- audio ----------------------------------------------------------------------

TEST_F(system_services_test, channel_reservation) {
    for (u32 c = 0; c < 8; ++c) {
        EXPECT_EQ(call("sceAudioChReserve", {FAIL, 1024, 0}), 100);
        EXPECT_EQ(cpu.gpr[2], c);
    }
    call("sceAudioChReserve", {FAIL, 1024, 0});
    EXPECT_EQ(cpu.gpr[2], FAIL);  // all eight taken
    call("sceAudioChReserve", {8, 1024, 0});
    EXPECT_EQ(cpu.gpr[2], FAIL);
    call("sceAudioChReserve", {3, 512, 0});  // again: the count is replaced
    EXPECT_EQ(cpu.gpr[2], 3u);
    EXPECT_EQ(audio_channels[3].sample_count, 512);

    audio_reset();
    call("sceAudioChReserve", {FAIL, 64, 0});
    EXPECT_EQ(cpu.gpr[2], 0u);
}

// Sample counts outside 64-65472, or not a multiple of 64, are refused at reserve
// and at set-length with the handheld's invalid-size code, and change nothing; the
// output then blocks only for as long as a valid count plays.
TEST_F(system_services_test, sample_counts_outside_the_range_are_refused) {
    constexpr u32 INVALID_SIZE = 0x80260006;
    const struct {
        u32 samples;
        bool ok;
    } cases[] = {
        {0, false},          {63, false},         {64, true},          {100, false},
        {1024, true},        {65472, true},       {65473, false},      {65536, false},
        {0x7FFFFFC0, false}, {0xFFFFFFC0, false}, {0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        audio_reset();
        EXPECT_EQ(call("sceAudioChReserve", {FAIL, c.samples, 0}), 100) << c.samples;
        EXPECT_EQ(cpu.gpr[2], c.ok ? 0u : INVALID_SIZE) << c.samples;
        EXPECT_EQ(audio_channels[0].reserved, c.ok ? 1u : 0u) << c.samples;

        audio_reset();
        call("sceAudioChReserve", {5, 512, 0});
        EXPECT_EQ(call("sceAudioSetChannelDataLen", {5, c.samples}), 100) << c.samples;
        EXPECT_EQ(cpu.gpr[2], c.ok ? 0u : INVALID_SIZE) << c.samples;
        EXPECT_EQ(audio_channels[5].sample_count, c.ok ? static_cast<i32>(c.samples) : 512)
            << c.samples;
    }
    // Set-length: the channel must exist and be reserved.
    audio_reset();
    call("sceAudioSetChannelDataLen", {8, 1024});
    EXPECT_EQ(cpu.gpr[2], 0x80260003u);
    call("sceAudioSetChannelDataLen", {2, 1024});
    EXPECT_EQ(cpu.gpr[2], 0x80260008u);
    EXPECT_EQ(audio_channels[2].sample_count, 0);

    // The longest output a guest can ask for is about 1.5 s.
    psp_thread* t = current_thread();
    call("sceAudioChReserve", {1, 64, 0});
    call("sceAudioSetChannelDataLen", {1, 0xFFFFFFC0});
    call("sceAudioSetChannelDataLen", {1, 65472});
    call("sceAudioOutputPannedBlocking", {1, 0, 0, kBuf});
    ASSERT_EQ(t->Count(), 1);
    EXPECT_EQ(t->wait_at(0)->timeout, u64{audio_output_delay_us(65472)} * 333);
    EXPECT_EQ(audio_output_delay_us(65472), 1484625u);
}

TEST_F(system_services_test, blocking_output_delays_by_the_play_time) {
    EXPECT_EQ(audio_output_delay_us(1024), 23219u);
    EXPECT_EQ(audio_output_delay_us(512), 11609u);
    EXPECT_EQ(audio_output_delay_us(0), 0u);
    EXPECT_EQ(audio_output_delay_us(44100), 1000000u);

    psp_thread* t = current_thread();
    call("sceAudioChReserve", {2, 1024, 0});
    cpu.gpr[2] = 0x55;
    EXPECT_EQ(call("sceAudioOutputPannedBlocking", {2, 0x8000, 0x8000, kBuf}), 100);
    ASSERT_EQ(t->Count(), 1);
    EXPECT_EQ(t->wait_at(0)->type, WAIT_DELAY);
    EXPECT_EQ(t->wait_at(0)->timeout, 23219u * 333u);
    EXPECT_TRUE(t->state & THREAD_WAITING);
    EXPECT_EQ(cpu.gpr[2], 0x55u);  // v0 = 0 comes when the delay ends
}

TEST_F(system_services_test, blocking_output_failures) {
    call("sceAudioOutputPannedBlocking", {0, 0, 0, 0});  // no current thread
    EXPECT_EQ(cpu.gpr[2], FAIL);
    psp_thread* t = current_thread();
    for (u32 c : {8u, FAIL}) {
        EXPECT_EQ(call("sceAudioOutputPannedBlocking", {c, 0, 0, 0}), 100);
        EXPECT_EQ(cpu.gpr[2], FAIL);
    }
    EXPECT_EQ(t->Count(), 0);
    EXPECT_FALSE(t->state & THREAD_WAITING);
}

// The channel functions refuse a channel out of range or not reserved, and volumes
// past 0xFFFF, with the handheld's codes.
TEST_F(system_services_test, channel_functions_check_their_channel_and_volumes) {
    constexpr u32 INVALID_CH = 0x80260003, NOT_RESERVED = 0x80260008;
    constexpr u32 INVALID_VOLUME = 0x8026000B, INVALID_FORMAT = 0x80260007;
    call("sceAudioChReserve", {1, 256, 0});
    struct row {
        const char* name;
        std::initializer_list<u32> args;
        u32 v0;
    };
    const row rows[] = {
        {"sceAudioOutput", {8, 0x8000, kBuf}, INVALID_CH},
        {"sceAudioOutput", {2, 0x8000, kBuf}, NOT_RESERVED},
        {"sceAudioOutput", {1, 0x10000, kBuf}, INVALID_VOLUME},
        {"sceAudioOutputPanned", {1, 0x8000, 0x10000, kBuf}, INVALID_VOLUME},
        {"sceAudioChRelease", {9, 0, 0}, INVALID_CH},
        {"sceAudioChRelease", {3, 0, 0}, NOT_RESERVED},
        {"sceAudioChangeChannelVolume", {1, 0x8000, 0x12345}, INVALID_VOLUME},
        {"sceAudioChangeChannelVolume", {0, 0x8000, 0x8000}, NOT_RESERVED},
        {"sceAudioChangeChannelConfig", {1, 0x20, 0}, INVALID_FORMAT},
        {"sceAudioGetChannelRestLen", {FAIL, 0, 0}, INVALID_CH},
        {"sceAudioChangeChannelVolume", {1, 0x4000, 0xFFFF}, 0},
        {"sceAudioChangeChannelConfig", {1, 0x10, 0}, 0},
        {"sceAudioGetChannelRestLen", {1, 0, 0}, 0},
    };
    for (const row& r : rows) {
        cpu.gpr[2] = 0x55;
        EXPECT_EQ(call(r.name, r.args), 100) << r.name;
        EXPECT_EQ(cpu.gpr[2], r.v0) << r.name;
    }
    EXPECT_EQ(guest_mixer.format(1), sample_format::mono);
}

// A non-blocking output queues its buffer for the mixer and returns at once; a second
// one while the first still plays is refused as busy; once guest time has played it,
// the channel takes the next. Release stops the channel and frees it.
TEST_F(system_services_test, outputs_reach_the_mixer) {
    constexpr u32 BUSY = 0x80260002;
    call("sceAudioChReserve", {4, 1024, 0});
    EXPECT_EQ(call("sceAudioOutput", {4, 0x8000, kBuf}), 100);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(guest_mixer.queued(4), 1024u);
    call("sceAudioGetChannelRestLen", {4});
    EXPECT_EQ(cpu.gpr[2], 1024u);
    call("sceAudioOutputPanned", {4, 0x8000, 0x8000, kBuf});
    EXPECT_EQ(cpu.gpr[2], BUSY);
    total_cycles += 2 * u64{audio_output_delay_us(1024)} * 333;  // it has played
    call("sceAudioOutputPanned", {4, 0x8000, 0x4000, kBuf});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_GT(guest_mixer.queued(4), 0u);

    call("sceAudioChRelease", {4});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_FALSE(guest_mixer.playing(4));
    EXPECT_EQ(audio_channels[4].reserved, 0u);
    call("sceAudioChReserve", {FAIL, 64, 0});
    EXPECT_EQ(cpu.gpr[2], 0u);  // the first free channel

    // The blocking form takes one volume for both sides and waits as the panned one.
    psp_thread* t = current_thread();
    call("sceAudioChReserve", {2, 512, AUDIO_FORMAT_MONO});
    EXPECT_EQ(call("sceAudioOutputBlocking", {2, 0x8000, kBuf}), 100);
    EXPECT_EQ(guest_mixer.queued(2), 512u);
    ASSERT_EQ(t->Count(), 1);
    EXPECT_EQ(t->wait_at(0)->timeout, u64{audio_output_delay_us(512)} * 333);
}

// The sample-rate converter: a reserve of 17-4111 samples at one of the handheld's
// rates; each output is resampled to 44.1 kHz and waits as long as it plays at its
// own rate.
TEST_F(system_services_test, the_sample_rate_converter) {
    struct row {
        u32 samples, frequency, channels, v0;
    };
    const row rows[] = {
        {16, 44100, 2, 0x80260006},   {4112, 44100, 2, 0x80260006}, {1024, 44000, 2, 0x8026000A},
        {1024, 22050, 3, 0x80260007}, {1024, 22050, 2, 0},          {1024, 22050, 2, 0x80260002},
    };
    for (const row& r : rows) {
        call("sceAudio_38553111", {r.samples, r.frequency, r.channels});
        EXPECT_EQ(cpu.gpr[2], r.v0) << r.samples << " " << r.frequency;
    }
    // 1024 stereo samples at 22050 Hz: a ramp, doubled to 2048 frames between its
    // values.
    for (u32 i = 0; i < 1024; ++i) {
        mem_write16(kBuf + 4 * i, static_cast<u16>(i * 16));
        mem_write16(kBuf + 4 * i + 2, static_cast<u16>(-static_cast<i32>(i * 16)));
    }
    psp_thread* t = current_thread();
    EXPECT_EQ(call("sceAudio_E0727056", {0x8000, kBuf}), 100);
    EXPECT_EQ(guest_mixer.queued(AUDIO_SRC_CHANNEL), 2048u);
    ASSERT_EQ(t->Count(), 1);
    EXPECT_EQ(t->wait_at(0)->timeout, u64{1024} * 1000000 / 22050 * 333);
    i16 mixed[2 * 4];
    audio_mixer& m = guest_mixer;
    for (u32 c = 0; c < AUDIO_CHANNELS; ++c) m.release(c);
    m.mix(mixed, 4);
    const i16 expected[] = {0, 0, 8, -8, 16, -16, 24, -24};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(mixed[i], expected[i]) << i;

    call("sceAudio_5C37C0AE");
    EXPECT_EQ(cpu.gpr[2], 0u);
    call("sceAudio_5C37C0AE");
    EXPECT_EQ(cpu.gpr[2], 0x80260008u);
    EXPECT_FALSE(guest_mixer.playing(AUDIO_SRC_CHANNEL));
}

// ---- the rest -------------------------------------------------------------------

TEST_F(system_services_test, constants_and_no_ops) {
    EXPECT_EQ(call("sceKernelStdout"), 20);
    EXPECT_EQ(cpu.gpr[2], 0x07000001u);
    EXPECT_EQ(call("sceKernelStderr"), 20);
    EXPECT_EQ(cpu.gpr[2], 0x07000002u);

    mem_write32(kBuf, 0xFFFFFFFF);
    EXPECT_EQ(call("sceHprmPeekCurrentKey", {kBuf}), 50);
    EXPECT_EQ(mem_read32(kBuf), 0u);
    EXPECT_EQ(cpu.gpr[2], 0u);

    cpu.gpr[2] = 0x1234;
    EXPECT_EQ(call("sceKernelDcacheWritebackAll", {1}), 20);
    EXPECT_EQ(cpu.gpr[2], 0x1234u);  // v0 not written
}

TEST_F(system_services_test, random_sequence_from_start_up) {
    random_state = 1;  // as at start-up
    const u32 expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (u32 e : expected) {
        EXPECT_EQ(call("sceKernelUtilsMt19937UInt", {kBuf}), 100);
        EXPECT_EQ(cpu.gpr[2], e);
    }
}

}  // namespace
