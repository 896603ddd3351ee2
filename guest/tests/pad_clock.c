/* Pad, clocks, vertical-blank waits and audio pacing, seen from a guest program.
 * Only the main thread runs, so every wait lasts exactly as long as its condition
 * takes. Reports to pad_clock.txt; raw clock words are reported as they came, and
 * the test compares them with the host's clock. */

#include "oru_guest.h"
#include "oru_util.h"

/* sceRtcGetCurrentTick stores a 64-bit microsecond count, low word first. */
static u64 tick_now(void) {
    u32 w[2];
    sceRtcGetCurrentTick(w);
    return ((u64)w[1] << 32) | w[0];
}

static void report_pad(const char* name, const u32* words) {
    report("%s=%08x,%08x,%08x,%08x", name, words[0], words[1], words[2], words[3]);
}

static void test_pad(void) {
    u32 records[3][4];
    sceCtrlSetSamplingCycle(0);
    sceCtrlSetSamplingMode(1);

    memset(records, 0xAA, sizeof records);
    report("peek_two=%d", sceCtrlPeekBufferPositive((pad_data*)records, 2));
    report_pad("pad0", records[0]);
    report_pad("pad1", records[1]);
    report_pad("pad2_untouched", records[2]);

    memset(records, 0xAA, sizeof records);
    report("peek_zero=%d", sceCtrlPeekBufferPositive((pad_data*)records, 0));
    report("peek_negative=%d", sceCtrlPeekBufferPositive((pad_data*)records, -1));
    report_pad("pad_after_empty_peeks", records[0]);

    u64 t0 = tick_now();
    report("read_one=%d", sceCtrlReadBufferPositive((pad_data*)records, 1));
    u64 t1 = tick_now();
    report_pad("read0", records[0]);
    report("read_wait_us=%u", (u32)(t1 - t0));

    u32 key = 0xFFFFFFFF;
    report("hprm=%d key=%x", sceHprmPeekCurrentKey(&key), key);
}

static void test_clocks(void) {
    report("tick_resolution=%u", sceRtcGetTickResolution());

    u32 w0[2], w1[2];
    u32 c0 = sceKernelLibcClock();
    sceRtcGetCurrentTick(w0);
    sceKernelDelayThread(20000);
    sceRtcGetCurrentTick(w1);
    u32 c1 = sceKernelLibcClock();
    report("tick_before=%08x,%08x", w0[0], w0[1]);
    report("tick_after=%08x,%08x", w1[0], w1[1]);
    report("clock_delay_ms=%u", c1 - c0);

    report("libc_time=%u", sceKernelLibcTime(0));
    u32 tv[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    report("gettimeofday=%d", sceKernelLibcGettimeofday(tv, 0));
    report("timeofday_words=%08x,%08x", tv[0], tv[1]);
    report("gettimeofday_null=%d", sceKernelLibcGettimeofday(0, 0));

    report("random=%u,%u,%u", sceKernelUtilsMt19937UInt(0), sceKernelUtilsMt19937UInt(0),
           sceKernelUtilsMt19937UInt(0));
    sceKernelDcacheWritebackAll();

    /* The first wait may start anywhere in a frame; the second starts in the vertical
     * blank the first one ended in and so lasts about one frame. */
    sceDisplayWaitVblankStart();
    u64 t0 = tick_now();
    sceDisplayWaitVblankStart();
    u64 t1 = tick_now();
    report("vblank_wait_us=%u", (u32)(t1 - t0));
}

static void test_audio(void) {
    report("reserve_any=%d", sceAudioChReserve(-1, 1024, 0));
    report("reserve_any_again=%d", sceAudioChReserve(-1, 512, 0));
    report("reserve_seven=%d", sceAudioChReserve(7, 1024, 0));
    report("reserve_eight=%d", sceAudioChReserve(8, 1024, 0));
    int rest[6];
    for (int i = 0; i < 6; ++i) rest[i] = sceAudioChReserve(-1, 1024, 0);
    report("reserve_rest=%d,%d,%d,%d,%d,%d", rest[0], rest[1], rest[2], rest[3], rest[4], rest[5]);

    static const s16 samples[64];
    u64 t0 = tick_now();
    int r = sceAudioOutputPannedBlocking(0, 0x8000, 0x8000, samples);
    u64 t1 = tick_now();
    report("output_1024=%d", r);
    report("output_1024_us=%u", (u32)(t1 - t0));
    t0 = tick_now();
    r = sceAudioOutputPannedBlocking(1, 0x8000, 0x8000, samples);
    t1 = tick_now();
    report("output_512=%d", r);
    report("output_512_us=%u", (u32)(t1 - t0));
    t0 = tick_now();
    r = sceAudioOutputPannedBlocking(8, 0x8000, 0x8000, samples);
    t1 = tick_now();
    report("output_bad_channel=%d", r);
    report("output_bad_channel_us=%u", (u32)(t1 - t0));
}

int main(void) {
    test_pad();
    test_clocks();
    test_audio();
    report("done=1");
    report_save("pad_clock.txt");
    return 0;
}
