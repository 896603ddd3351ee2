// Pad, clocks, audio pacing and the vector unit, seen from guest programs.

#include <ctime>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class services_e2e : public guest_run {};

std::uint64_t tick(const report& r, const std::string& key) {
    const std::string v = r[key];
    const auto comma = v.find(',');
    return (std::stoull(v.substr(comma + 1), nullptr, 16) << 32) |
           std::stoull(v.substr(0, comma), nullptr, 16);
}

TEST_F(services_e2e, PadClocksAndAudio) {
    install("pad_clock.elf");
    const std::time_t before = std::time(nullptr);
    const report r = run_report("pad_clock.elf", "pad_clock.txt");
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(r["done"], "1");

    // No key is down in the headless runner: the stick rests in the middle.
    EXPECT_EQ(r["peek_two"], "2");
    EXPECT_EQ(r["pad0"], "00000000,00000000,00007f7f,00000000");
    EXPECT_EQ(r["pad1"], "00000000,00000000,00007f7f,00000000");
    EXPECT_EQ(r["pad2_untouched"], "aaaaaaaa,aaaaaaaa,aaaaaaaa,aaaaaaaa");
    EXPECT_EQ(r["peek_zero"], "0");
    EXPECT_EQ(r["peek_negative"], "-1");
    EXPECT_EQ(r["pad_after_empty_peeks"], "aaaaaaaa,aaaaaaaa,aaaaaaaa,aaaaaaaa");
    EXPECT_EQ(r["read_one"], "1");
    EXPECT_EQ(r["read0"], "00000000,00000000,00007f7f,00000000");
    // A read waits for the next vertical blank: less than a frame of guest time.
    EXPECT_LT(std::stoul(r["read_wait_us"]), 16700u);
    EXPECT_EQ(r["hprm"], "0 key=0");

    // Microseconds of guest time.
    EXPECT_EQ(r["tick_resolution"], "1000000");
    const std::uint64_t delay = tick(r, "tick_after") - tick(r, "tick_before");
    EXPECT_GE(delay, 20000u);
    EXPECT_LT(delay, 20000u + 100u);
    EXPECT_EQ(r["clock_delay_ms"], "20");

    const long long libc_time = std::stoll(r["libc_time"]);
    EXPECT_GE(libc_time, before);
    EXPECT_LE(libc_time, after);
    EXPECT_EQ(r["gettimeofday"], "0");
    // 100-nanosecond units since 1601, high word first.
    const std::string tv = r["timeofday_words"];
    const std::uint64_t filetime =
        (std::stoull(tv.substr(0, 8), nullptr, 16) << 32) | std::stoull(tv.substr(9), nullptr, 16);
    const long long unix_seconds = static_cast<long long>(filetime / 10000000) - 11644473600LL;
    EXPECT_GE(unix_seconds, before);
    EXPECT_LE(unix_seconds, after);
    EXPECT_EQ(r["gettimeofday_null"], "0");
    EXPECT_EQ(r["random"], "41,18467,6334");

    // The second wait starts inside the blank the first ended in: a whole frame.
    const unsigned long vblank = std::stoul(r["vblank_wait_us"]);
    EXPECT_GT(vblank, 15015u);  // microseconds
    EXPECT_LT(vblank, 16817u);

    EXPECT_EQ(r["reserve_any"], "0");
    EXPECT_EQ(r["reserve_any_again"], "1");
    EXPECT_EQ(r["reserve_seven"], "7");
    EXPECT_EQ(r["reserve_eight"], "-1");
    EXPECT_EQ(r["reserve_rest"], "2,3,4,5,6,-1");
    // 1024 samples last 23219 microseconds, 512 samples 11609.
    EXPECT_EQ(r["output_1024"], "0");
    const unsigned long out1024 = std::stoul(r["output_1024_us"]);
    EXPECT_GE(out1024, 23219u);
    EXPECT_LT(out1024, 23219u + 60u);
    EXPECT_EQ(r["output_512"], "0");
    const unsigned long out512 = std::stoul(r["output_512_us"]);
    EXPECT_GE(out512, 11609u);
    EXPECT_LT(out512, 11609u + 60u);
    EXPECT_EQ(r["output_bad_channel"], "-1");
    EXPECT_LT(std::stoul(r["output_bad_channel_us"]), 7u);
}

// A short vector computation built with the SDK (see the program for the inputs).
TEST_F(services_e2e, VectorUnitProgram) {
    install("vfpu_demo.elf");
    const report r = run_report("vfpu_demo.elf", "vfpu.txt");
    ASSERT_EQ(r["done"], "1");
    const std::pair<const char*, const char*> expected[] = {
        {"add", "40c00000 41000000 41200000 41400000"},  // 6 8 10 12
        {"dot", "428c0000"},                             // 70
        {"hdp", "42380000"},                             // 46
        {"cmp", "15"},
        {"cst", "40490fdb"},  // pi
        {"mmul0", "41980000 41b00000 00000000 00000000"},
        {"mmul1", "422c0000 42480000 00000000 00000000"},
        {"sin", "3f800000"},
        {"rcp", "3e800000"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(r[key], value) << key;
}

}  // namespace
}  // namespace e2e
