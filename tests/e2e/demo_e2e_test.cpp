// The built-in demo (guest/demo/demo.c) under oru-run --frames N --screenshot: the GE
// clears the screen, draws a lit cube through the world, view and projection matrices
// and a textured, vertex-coloured sprite in through mode; the picture is checked at
// chosen pixels.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/e2e_fixture.h"
#include "e2e/png_picture.h"

namespace e2e {
namespace {

int red(std::uint32_t c) {
    return static_cast<int>(c >> 16);
}
int green(std::uint32_t c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
int blue(std::uint32_t c) {
    return static_cast<int>(c & 0xFF);
}

std::string hex(std::uint32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", c);
    return text;
}

// Colours as the demo sets them (8-8-8-8, red in the low byte), here 0xRRGGBB.
constexpr std::uint32_t BACKGROUND = 0x203050;
// A texel modulated by the sprite's vertex colour (255, 255, 128): blue halved.
constexpr std::uint32_t LIGHT_TEXEL = 0xFFFF80;  // white texel
constexpr std::uint32_t DARK_TEXEL = 0x40A080;   // texel (64, 160, 255)

// The sprite: 16 x 16 texels in checks of 4 x 4, over 128 x 128 pixels at (40, 72)
// while the pad is idle; a check is 32 pixels wide.
constexpr int SPRITE_X = 40, SPRITE_Y = 72, CHECK_PIXELS = 32;
// The cube's centre, (1.1, 0, -3.5) in front of the camera with a 60-degree field of
// view: x = 240 + 240 * 1.1 / 3.5 / tan(30 degrees) / (480 / 272).
constexpr int CUBE_X = 314, CUBE_Y = 136;

class demo_e2e : public guest_run {
protected:
    // Runs the demo for `frames` frames and reads its screenshot.
    rgb_picture run_demo(int frames, const std::string& png) {
        install("demo.elf");
        const run_result r =
            run({"--frames", std::to_string(frames), "--stats", "--screenshot", png, "demo.elf"});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.stat("exit"), "frames") << r.err;
        EXPECT_EQ(r.stat("unimplemented"), "0") << r.err;
        rgb_picture pic = read_png(work / png);
        EXPECT_TRUE(pic.ok) << pic.error;
        if (pic.ok) {
            EXPECT_EQ(pic.width, 480);
            EXPECT_EQ(pic.height, 272);
        }
        return pic;
    }
};

// The clear colour fills the corners and the space around the sprite; the sprite shows
// both texel colours tinted by its vertex colour, each check where the texture puts it;
// the cube's centre is orange and lit (the unlit ambient colour is 0x201004).
TEST_F(demo_e2e, ScreenshotShowsClearSpriteAndLitCube) {
    const rgb_picture pic = run_demo(60, "demo.png");
    ASSERT_TRUE(pic.ok && pic.width == 480 && pic.height == 272);

    struct expected_pixel {
        const char* what;
        int x, y;
        std::uint32_t color;
        int tolerance;  // per channel: texturing and modulation may round
    };
    const auto check = [&](int cx, int cy) {
        return std::pair{SPRITE_X + cx * CHECK_PIXELS + CHECK_PIXELS / 2,
                         SPRITE_Y + cy * CHECK_PIXELS + CHECK_PIXELS / 2};
    };
    const expected_pixel table[] = {
        {"top-left corner", 0, 0, BACKGROUND, 0},
        {"top-right corner", 479, 0, BACKGROUND, 0},
        {"bottom-left corner", 0, 271, BACKGROUND, 0},
        {"bottom-right corner", 479, 271, BACKGROUND, 0},
        {"left of the sprite", SPRITE_X - 4, SPRITE_Y + 16, BACKGROUND, 0},
        {"right of the sprite", SPRITE_X + 128 + 3, SPRITE_Y + 16, BACKGROUND, 0},
        {"above the sprite", SPRITE_X + 16, SPRITE_Y - 4, BACKGROUND, 0},
        {"below the sprite", SPRITE_X + 16, SPRITE_Y + 128 + 3, BACKGROUND, 0},
        {"above the cube", CUBE_X, 20, BACKGROUND, 0},
        {"check (0, 0)", check(0, 0).first, check(0, 0).second, LIGHT_TEXEL, 2},
        {"check (1, 0)", check(1, 0).first, check(1, 0).second, DARK_TEXEL, 2},
        {"check (0, 1)", check(0, 1).first, check(0, 1).second, DARK_TEXEL, 2},
        {"check (3, 3)", check(3, 3).first, check(3, 3).second, LIGHT_TEXEL, 2},
        {"check (2, 3)", check(2, 3).first, check(2, 3).second, DARK_TEXEL, 2},
        {"sprite's first pixel", SPRITE_X, SPRITE_Y, LIGHT_TEXEL, 2},
        {"sprite's last pixel", SPRITE_X + 127, SPRITE_Y + 127, LIGHT_TEXEL, 2},
    };
    for (const expected_pixel& e : table) {
        const std::uint32_t got = pic.at(e.x, e.y);
        const bool near = std::abs(red(got) - red(e.color)) <= e.tolerance &&
                          std::abs(green(got) - green(e.color)) <= e.tolerance &&
                          std::abs(blue(got) - blue(e.color)) <= e.tolerance;
        EXPECT_TRUE(near) << e.what << " at (" << e.x << ", " << e.y << "): " << hex(got)
                          << ", expected " << hex(e.color);
    }

    // The cube: whichever face is in front at its centre faces the camera, and the light
    // comes from near the camera, so the diffuse term lifts red well above the ambient.
    const std::uint32_t cube = pic.at(CUBE_X, CUBE_Y);
    EXPECT_NE(cube, BACKGROUND) << "cube centre " << hex(cube);
    EXPECT_GE(red(cube), 0x40) << "cube centre " << hex(cube);
    EXPECT_GT(red(cube), green(cube)) << "cube centre " << hex(cube);
    EXPECT_GT(green(cube), blue(cube)) << "cube centre " << hex(cube);
}

// The cube turns from frame to frame while the sprite (pad idle) and the background
// stay; the demo's frames per host second is printed for information.
TEST_F(demo_e2e, CubeTurnsAndSpriteStays) {
    const rgb_picture early = run_demo(40, "early.png");
    const rgb_picture late = run_demo(60, "late.png");
    ASSERT_TRUE(early.ok && late.ok && early.width == 480 && late.width == 480);

    int cube_changed = 0, cube_drawn = 0;
    for (int y = CUBE_Y - 60; y <= CUBE_Y + 60; ++y)
        for (int x = CUBE_X - 60; x <= CUBE_X + 60; ++x) {
            cube_changed += early.at(x, y) != late.at(x, y);
            cube_drawn += late.at(x, y) != BACKGROUND;
        }
    EXPECT_GT(cube_drawn, 1000) << "the cube covers a few thousand pixels";
    EXPECT_GT(cube_changed, 100) << "the cube has turned between frames 40 and 60";
    int sprite_changed = 0;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < SPRITE_X + 128 + 8; ++x)
            sprite_changed += early.at(x, y) != late.at(x, y);
    EXPECT_EQ(sprite_changed, 0) << "the sprite and the background left of the cube stay";

    // Speed is for benchmarks: shown, not asserted.
    const run_result r = run({"--frames", "600", "--stats", "demo.elf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double frames = std::atof(r.stat("frames").c_str());
    const double seconds = std::atof(r.stat("seconds").c_str());
    std::printf(
        "[ info     ] demo: %.0f frames in %.3f host seconds, %.0f frames per host second\n",
        frames, seconds, seconds > 0 ? frames / seconds : 0.0);
}

}  // namespace
}  // namespace e2e
