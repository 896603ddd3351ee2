// The VFPU's transcendental functions against double precision within the unit's
// error bounds, the random generator and its state in the control registers, and
// the report of encodings no instruction uses.

#include <string>

#include "core/guest_log.h"
#include "vfpu_test_util.h"

namespace {

using namespace vfpu_test;

struct Accuracy {
    const char* name;
    u32 sub;  // bits 16-22 of group 0
    double (*exact)(double);
    bool relative;
    double bound;
    double low, high;  // inputs sampled in [low, high]
};

const double kHalfPi = 1.5707963267948966;

const Accuracy kAccuracy[] = {
    {"vrcp", 16, [](double x) { return 1 / x; }, true, 6.3e-7, 0.01, 1000},
    {"vrsq", 17, [](double x) { return 1 / std::sqrt(x); }, true, 7.3e-7, 0.001, 1e6},
    {"vsin", 18, [](double x) { return std::sin(x * kHalfPi); }, false, 4.8e-7, -300, 300},
    {"vcos", 19, [](double x) { return std::cos(x * kHalfPi); }, false, 4.0e-7, -300, 300},
    {"vexp2", 20, [](double x) { return std::exp2(x); }, true, 7.2e-7, -100, 100},
    {"vlog2", 21, [](double x) { return std::log2(x); }, false, 3.0e-5, 1e-6, 1e6},
    {"vsqrt", 22, [](double x) { return std::sqrt(x); }, true, 7.1e-7, 1e-6, 1e6},
    {"vasin", 23, [](double x) { return std::asin(x) / kHalfPi; }, false, 2.0e-2, -1, 1},
    {"vnrcp", 24, [](double x) { return -1 / x; }, true, 6.3e-7, -1000, -0.01},
    {"vnsin", 26, [](double x) { return -std::sin(x * kHalfPi); }, false, 4.8e-7, -300, 300},
    {"vrexp2", 28, [](double x) { return std::exp2(-x); }, true, 7.2e-7, -100, 100},
};

TEST_F(VfpuTest, TranscendentalsWithinTheirBounds) {
    for (const Accuracy& a : kAccuracy) {
        double worst = 0;
        for (int k = 0; k <= 1000; ++k) {
            const float x = static_cast<float>(a.low + (a.high - a.low) * k / 1000.0);
            cpu.vpr[0] = x;
            exec(V2(0xD0000000 | (a.sub << 16), SZ_S, S(1, 0, 0), S(0, 0, 0)));
            const double got = cpu.vpr[16];
            const double want = a.exact(x);
            const double err = a.relative ? std::fabs((want - got) / got) : std::fabs(want - got);
            worst = std::max(worst, err);
        }
        EXPECT_LE(worst, a.bound) << a.name;
    }
}

// Whole quarter turns give exact results, however many turns in.
TEST_F(VfpuTest, SineAndCosineOfWholeQuarterTurns) {
    const float turns[] = {0, 1, 2, 3, -1, 4e6f + 1};
    const float sines[] = {0, 1, 0, -1, -1, 1};
    for (size_t i = 0; i < std::size(turns); ++i) {
        cpu.vpr[0] = turns[i];
        exec(V2(0xD0120000, SZ_S, S(1, 0, 0), S(0, 0, 0)));
        EXPECT_NEAR(cpu.vpr[16], sines[i], 1e-7) << turns[i];
    }
}

// --- random numbers ---------------------------------------------------------------------

constexpr u32 VRNDS = 0xD0200000, VRNDI = 0xD0210000, VRNDF1 = 0xD0220000, VRNDF2 = 0xD0230000;

TEST_F(VfpuTest, RandomGenerator) {
    auto draw = [](u32 base) {
        exec(V2(base, SZ_Q, R(1, 0), 0));
        std::vector<u32> v;
        for (u32 i = 0; i < 4; ++i) v.push_back(fbits(cpu.vpr[16 + i]));
        return v;
    };
    // A fresh context draws without being seeded, and not zeros.
    const std::vector<u32> fresh = draw(VRNDI);
    EXPECT_NE(fresh, std::vector<u32>(4, 0));
    EXPECT_NE(fresh[0], fresh[1]);

    cpu.vpr[0] = bfloat(12345);
    EXPECT_EQ(exec(V2(VRNDS, SZ_S, 0, S(0, 0, 0))), 12);
    u32 state[8];
    std::memcpy(state, &cpu.vfpu_ctrl[8], sizeof state);
    const std::vector<u32> first = draw(VRNDI);
    for (u32 k = 0; k < 8; ++k) EXPECT_NE(cpu.vfpu_ctrl[8 + k], state[k]) << "RCX" << k;

    // The same seed gives the same numbers; the state travels in RCX0-7.
    exec(V2(VRNDS, SZ_S, 0, S(0, 0, 0)));
    EXPECT_EQ(draw(VRNDI), first);
    std::memcpy(&cpu.vfpu_ctrl[8], state, sizeof state);
    EXPECT_EQ(draw(VRNDI), first);

    for (int turn = 0; turn < 200; ++turn) {
        for (u32 bits : draw(VRNDF1)) {
            EXPECT_GE(bfloat(bits), 1.0f);
            EXPECT_LT(bfloat(bits), 2.0f);
        }
        for (u32 bits : draw(VRNDF2)) {
            EXPECT_GE(bfloat(bits), 2.0f);
            EXPECT_LT(bfloat(bits), 4.0f);
        }
    }
}

// --- unused encodings ---------------------------------------------------------------------

std::vector<std::string> g_lines;
void capture(const char* line) {
    g_lines.emplace_back(line);
}

// Words of the unit's opcode space that no instruction takes: they cost 0, change
// nothing, and each is reported once.
TEST_F(VfpuTest, UnusedEncodingsAreReportedOnce) {
    const u32 unused[] = {
        0x61800000,  // group 0 selector 3
        0x65800000,  // group 1 selector 3
        0x6C800000,  // group 3 selector 1
        0xD0080000,  // group 4, sub-operation 8
        0xD0590000,  // group 4, sub-operation 89 (vt4444) as a single
        0xD1800000,  // group 4, family 3
        0xF3000000,  // group 6 selector 6
        0xF3810000,  // group 6 selector 7, sub-operation 1
        0xF0000000,  // vmmul.s
        0x48400000,  // 0x12, bits 21-25 = 2
        0xD0500100,  // vmfvc of a number below 128
    };
    g_lines.clear();
    guest_log_output = capture;
    for (u32 word : unused) {
        for (u32 k = 0; k < 128; ++k) cpu.vpr[k] = static_cast<float>(k) + 0.5f;
        for (u32 k = 0; k < 16; ++k) cpu.vfpu_ctrl[k] = 0x100 + k;
        const cpu_context before = cpu;
        EXPECT_EQ(exec(word), 0) << std::hex << word;
        EXPECT_EQ(exec(word), 0) << std::hex << word;
        EXPECT_EQ(std::memcmp(cpu.vpr, before.vpr, sizeof cpu.vpr), 0) << std::hex << word;
        EXPECT_EQ(std::memcmp(cpu.vfpu_ctrl, before.vfpu_ctrl, sizeof cpu.vfpu_ctrl), 0)
            << std::hex << word;
        EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0) << std::hex << word;
    }
    guest_log_output = nullptr;
    ASSERT_EQ(g_lines.size(), std::size(unused));
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", unused[0]);
    EXPECT_NE(g_lines[0].find(hex), std::string::npos) << g_lines[0];

    // In the 0xFFFF group only vnop, vsync and vflush are instructions; the other
    // words still cost 16 there.
    g_lines.clear();
    guest_log_output = capture;
    for (u32 word : {0xFFFF0000u, 0xFFFF0320u, 0xFFFF040Du, 0xFFFF0001u, 0xFFFF0001u}) {
        mem_write32(0x08000100, word);
        cpu.pc = 0x08000100;
        EXPECT_EQ(cpu_step(), 16) << std::hex << word;
    }
    guest_log_output = nullptr;
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].find("0xFFFF0001"), std::string::npos) << g_lines[0];

    // A reset forgets what was reported.
    cpu_reset();
    g_lines.clear();
    guest_log_output = capture;
    exec(unused[0]);
    guest_log_output = nullptr;
    EXPECT_EQ(g_lines.size(), 1u);
}

}  // namespace

namespace {

// Every selector of every VFPU opcode, with operand fields and sizes that name the
// edges of the register file: no word reaches outside it (the sanitizer build would
// say so), and a word that costs 0 changes nothing.
TEST_F(VfpuTest, EveryEncodingStaysInsideTheUnit) {
    const u32 primaries[] = {0x12, 0x18, 0x19, 0x1B, 0x32, 0x34, 0x35,
                             0x36, 0x37, 0x3A, 0x3C, 0x3D, 0x3E};
    const u32 operands[] = {0x00000000, 0x00007F7F, 0x0000FFFF, 0x00008080, 0x0000E3E3};
    cpu.gpr[4] = 0x09FFFFF0;
    for (u32 primary : primaries) {
        for (u32 selector = 0; selector < 1024; ++selector) {
            for (u32 low : operands) {
                const u32 word = (primary << 26) | (selector << 16) | low;
                for (u32 k = 0; k < 128; ++k) cpu.vpr[k] = static_cast<float>(k) - 60.5f;
                const cpu_context before = cpu;
                if (exec(word) != 0) continue;
                ASSERT_EQ(std::memcmp(cpu.vpr, before.vpr, sizeof cpu.vpr), 0) << std::hex << word;
                ASSERT_EQ(std::memcmp(cpu.vfpu_ctrl, before.vfpu_ctrl, sizeof cpu.vfpu_ctrl), 0)
                    << std::hex << word;
                ASSERT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0) << std::hex << word;
            }
        }
    }
}

}  // namespace
