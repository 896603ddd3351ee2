// ge_features.elf end to end: what a program draws with the GE beyond the 2-D path, in
// oru-run's screenshot, and what the program itself read back from VRAM (its markers).

#include <cstdint>

#include "e2e/e2e_fixture.h"
#include "e2e/png_picture.h"

namespace e2e {
namespace {

// Runs a guest program for three frames and compares single pixels of the resulting screenshot
// with known colours. Most spots sample the drawing directly, while the green ones at x = 475 are
// markers the guest drew after checking something itself.
class ge_features_e2e : public guest_run {};

TEST_F(ge_features_e2e, PictureAndReadBackMatchWhatTheGeDraws) {
    install("ge_features.elf");
    const run_result r = run({"--frames", "3", "--screenshot", "out.png", "ge_features.elf"});
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    const rgb_picture pic = read_png(work / "out.png");
    // Must hold before any pixel is sampled: a failed read can leave no bytes, and at() would then
    // throw.
    ASSERT_TRUE(pic.ok) << pic.error;
    struct spot {
        const char* what;
        int x, y;
        // Red is in the high byte, as at() returns it: 0xFF0000 is red.
        std::uint32_t rgb;
    } spots[] = {
        {"swizzled 4-bit texture, palette from entry 16: left", 20, 20, 0xFF0000},
        {"swizzled 4-bit texture: right", 140, 20, 0x00FF00},
        {"alpha test drops the left texel", 20, 70, 0x000000},
        {"alpha test keeps the right texel", 40, 70, 0xFFFFFF},
        {"colour key drops magenta", 70, 70, 0x000000},
        {"colour key keeps blue", 90, 70, 0x0000FF},
        {"outside the scissor", 170, 30, 0x000000},
        {"inside the scissor", 200, 30, 0xFFFF00},
        {"the scissor's inclusive corner", 219, 59, 0xFFFF00},
        {"past the scissor's corner", 220, 59, 0x000000},
        {"a DXT1 block", 265, 20, 0x00FF00},
        {"the CPU's pixels between the lists stay", 405, 205, 0xFFFFFF},
        {"render to texture: red quarter", 305, 105, 0xFF0000},
        {"render to texture: blue rest", 350, 150, 0x0000FF},
        {"signal and finish handlers ran with their ids", 475, 5, 0x00FF00},
        {"the frame buffer read back after sceGeListSync", 475, 17, 0x00FF00},
        {"the render target read back", 475, 29, 0x00FF00},
    };
    // With 480 pixels a row, spot (20, 20) starts at byte (20 * 480 + 20) * 3 = 28860. An x beyond
    // the row would silently read from the next one.
    for (const spot& s : spots) EXPECT_EQ(pic.at(s.x, s.y), s.rgb) << s.what;
}

}  // namespace
}  // namespace e2e
