// The vector unit end to end: a guest program built with the SDK keeps a matrix stack
// with rotations, normalises a vector, packs colours into 16-bit texels and branches
// on comparisons; its report is checked against the same computations on the host.

#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class vfpu_e2e : public guest_run {};

std::vector<float> floats(const std::string& line) {
    std::istringstream in(line);
    std::vector<float> out;
    std::string word;
    while (in >> word)
        out.push_back(
            std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16))));
    return out;
}

void expect_near(const std::string& key, const std::string& line, const std::vector<double>& want,
                 double tolerance) {
    const std::vector<float> got = floats(line);
    ASSERT_EQ(got.size(), want.size()) << key << ": " << line;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << key << " element " << i;
}

// A channel as the program packs it: clamped to [0, 1], scaled by 2^31 and truncated
// (saturating at 2^31 - 1), then its top 8 of 31 bits.
std::uint32_t channel(float x) {
    const double c = x > 1 ? 1 : x < 0 ? 0 : x;
    const double scaled = std::trunc(c * 2147483648.0);
    const std::uint32_t word =
        scaled >= 2147483648.0 ? 0x7FFFFFFF : static_cast<std::uint32_t>(scaled);
    return word >> 23;
}

std::string hex_pair(std::uint32_t a, std::uint32_t b) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08x %08x", a, b);
    return buf;
}

TEST_F(vfpu_e2e, MatrixStackNormalisationColoursAndBranches) {
    install("vfpu_math.elf");
    const run_result run_info = run({"--log", "vfpu_math.elf"});
    ASSERT_FALSE(run_info.timed_out);
    ASSERT_EQ(run_info.status, 0) << run_info.err;
    const report r(read_text(work / "vfpu_math.txt"));
    ASSERT_EQ(r["done"], "1");

    // Two rotations of a quarter of a quarter turn about z: 45 degrees, then x 2.
    const double a = 2 * 0.25 * M_PI / 2, c = 2 * std::cos(a), s = 2 * std::sin(a);
    expect_near("rot", r["rot"], {c, s, 0, 0, -s, c, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2}, 1e-6);
    expect_near("xform", r["xform"], {c, -s, 0, 2}, 1e-6);
    EXPECT_EQ(r["stack_top"],
              "3f800000 00000000 00000000 00000000 00000000 3f800000 00000000 00000000 "
              "00000000 00000000 3f800000 00000000 00000000 00000000 00000000 3f800000");

    expect_near("norm", r["norm"], {3 / 13.0, 4 / 13.0, 12 / 13.0, 0}, 1e-6);
    EXPECT_EQ(r["prefix"], "c0000000 40400000 40800000 3f800000");  // -2, 3, |-4|, 1

    const float colours[4][4] = {{1.0f, 0.5f, 0.25f, 1.0f},
                                 {0, 0, 0, 0},
                                 {0.2f, 0.4f, 0.6f, 0.8f},
                                 {1.5f, -0.5f, 0.999f, 0.5f}};
    std::uint32_t abgr[4];
    std::ostringstream words;
    for (int i = 0; i < 4; ++i) {
        abgr[i] = channel(colours[i][0]) | channel(colours[i][1]) << 8 |
                  channel(colours[i][2]) << 16 | channel(colours[i][3]) << 24;
        char buf[16];
        std::snprintf(buf, sizeof buf, i ? " %08x" : "%08x", abgr[i]);
        words << buf;
    }
    EXPECT_EQ(r["abgr"], words.str());
    auto bits = [](std::uint32_t v, int shift, int width) {
        return (v >> (shift + 8 - width)) & ((1u << width) - 1);
    };
    auto p5650 = [&](std::uint32_t v) {
        return bits(v, 0, 5) | bits(v, 8, 6) << 5 | bits(v, 16, 5) << 11;
    };
    auto p4444 = [&](std::uint32_t v) {
        return bits(v, 0, 4) | bits(v, 8, 4) << 4 | bits(v, 16, 4) << 8 | bits(v, 24, 4) << 12;
    };
    auto p5551 = [&](std::uint32_t v) {
        return bits(v, 0, 5) | bits(v, 8, 5) << 5 | bits(v, 16, 5) << 10 | bits(v, 24, 1) << 15;
    };
    EXPECT_EQ(r["c5650"], hex_pair(p5650(abgr[0]) | p5650(abgr[1]) << 16,
                                   p5650(abgr[2]) | p5650(abgr[3]) << 16));
    EXPECT_EQ(r["c4444"], hex_pair(p4444(abgr[0]) | p4444(abgr[1]) << 16,
                                   p4444(abgr[2]) | p4444(abgr[3]) << 16));
    EXPECT_EQ(r["c5551"], hex_pair(p5551(abgr[0]) | p5551(abgr[1]) << 16,
                                   p5551(abgr[2]) | p5551(abgr[3]) << 16));

    // x += 1/4 while x < 1: three turns run the likely branch's slot, x ends at 1.
    EXPECT_EQ(r["loop"], "3 3f800000");
    EXPECT_EQ(r["all_gt"], "0");
    EXPECT_EQ(r["all_ge"], "1");

    // A new thread starts with a cleared condition; the main thread's condition and
    // registers come back unchanged after the other thread changed its own.
    EXPECT_EQ(r["threads"], "0 15 12345678");

    // Every word the program ran is an instruction: --log reports nothing about them.
    EXPECT_EQ(run_info.err.find("vector unit"), std::string::npos) << run_info.err;
}

}  // namespace
}  // namespace e2e
