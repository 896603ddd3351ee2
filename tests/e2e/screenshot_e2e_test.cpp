// oru-run --screenshot: the picture a guest program chose, as a PNG file.

#include <stdlib.h>

#include <cstdint>

#include "e2e/e2e_fixture.h"
#include "e2e/png_picture.h"

namespace e2e {
namespace {

class screenshot_e2e : public guest_run {
protected:
    // The pixels display.elf writes (8-8-8-8, red in the low byte) as the PNG shows them.
    void expect_display_program_picture(const fs::path& png) {
        const rgb_picture pic = read_png(png);
        ASSERT_TRUE(pic.ok) << pic.error;
        EXPECT_TRUE(pic.stored_as_rgb8);
        ASSERT_EQ(pic.width, 480);
        ASSERT_EQ(pic.height, 272);
        EXPECT_EQ(pic.at(0, 0), 0xFF0000u);
        EXPECT_EQ(pic.at(479, 0), 0x00FF00u);
        EXPECT_EQ(pic.at(0, 271), 0x0000FFu);
        EXPECT_EQ(pic.at(479, 271), 0xFFFFFFu);
        EXPECT_EQ(pic.at(240, 136), 0x563412u);
        EXPECT_EQ(pic.at(1, 0), 0u);
        EXPECT_EQ(pic.at(240, 135), 0u);
    }
};

// The program picks its own frame buffer (VRAM + 0x88000, by its uncached address),
// writes known pixels and waits for vertical blanks; after two frames they are in the
// screenshot.
TEST_F(screenshot_e2e, ShowsTheFrameBufferTheProgramChose) {
    install("display.elf");
    const run_result r = run({"--frames", "2", "--screenshot", "out.png", "display.elf"});
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_display_program_picture(work / "out.png");
    // Only the screenshot appears: its temporary file is gone.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(work)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2);
}

// A program that shows nothing of its own gives the black picture of a reset machine.
TEST_F(screenshot_e2e, ProgramWithoutAFrameBufferShowsBlack) {
    install("spin.elf");
    const run_result r = run({"--frames", "1", "--screenshot", "out.png", "spin.elf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const rgb_picture pic = read_png(work / "out.png");
    ASSERT_TRUE(pic.ok) << pic.error;
    for (std::uint8_t b : pic.bytes) ASSERT_EQ(b, 0);
}

// A path that can never be written is refused before the program runs, and a file
// already at the path is left as it was when the run is refused. For root, /sys passes
// the check and refuses the file only when the picture is written, after the run.
TEST_F(screenshot_e2e, UnwritablePathIsRefusedWithStatus2) {
    install("display.elf");
    write_text(work / "plain.txt", "not a directory");
    fs::create_directory(work / "sub");
    for (const char* path : {"missing/out.png", "plain.txt/out.png", "sub", ".", "/sys/out.png"}) {
        const run_result r = run({"--frames", "1", "--screenshot", path, "display.elf"});
        EXPECT_EQ(r.status, 2) << path;
        EXPECT_NE(r.err.find(std::string("oru-run: Unable to write ") + path + ": "),
                  std::string::npos)
            << path << ": " << r.err;
    }
    EXPECT_EQ(read_text(work / "plain.txt"), "not a directory");

    write_text(work / "kept.png", "earlier picture");
    const run_result r = run({"--screenshot", "kept.png", "no_such_program.elf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_text(work / "kept.png"), "earlier picture");
}

// Without any EGL implementation (GLVND finds no vendor) the runner still runs and
// shows the frame buffer; it says once that the GE picture stays empty.
TEST_F(screenshot_e2e, RunsWithoutOpenGL) {
    install("display.elf");
    ASSERT_EQ(setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/oru_vendor.json", 1), 0);
    const run_result r = run({"--frames", "2", "--screenshot", "out.png", "display.elf"});
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err_lines("oru-run: no OpenGL context").size(), 1u) << r.err;
    expect_display_program_picture(work / "out.png");

    // With OpenGL there is no such line.
    const run_result with_gl = run({"--frames", "1", "display.elf"});
    EXPECT_TRUE(with_gl.err_lines("oru-run: no OpenGL context").empty()) << with_gl.err;
}

}  // namespace
}  // namespace e2e
