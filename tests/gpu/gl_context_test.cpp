#include "platform/gl_context.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "gpu/display_output.h"
#include "gpu/frame_buffer_sync.h"

namespace {

// The off-screen context on the machine's OpenGL (llvmpipe in tests and CI). Without
// EGL nothing of the GE can be drawn, so a missing context fails the test.
class gl_context_test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string message;
        ASSERT_TRUE(gl_context_open(&message)) << "no OpenGL context: " << message;
        ASSERT_TRUE(gl_context_is_open());
    }
};

TEST_F(gl_context_test, surface_has_the_ge_buffers_and_clears_read_back) {
    GLint bits[4] = {};
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_ALPHA_BITS, &bits[1]);
    glGetIntegerv(GL_DEPTH_BITS, &bits[2]);
    glGetIntegerv(GL_STENCIL_BITS, &bits[3]);
    EXPECT_EQ(bits[0], 8);
    EXPECT_EQ(bits[1], 8);
    EXPECT_GE(bits[2], 16);
    EXPECT_EQ(bits[3], 8);
    // A legacy entry point exists only in a compatibility context.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glDisable(GL_SCISSOR_TEST);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char bgra[4] = {};
    glReadPixels(GL_SURFACE_WIDTH - 1, GL_SURFACE_HEIGHT - 1, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE,
                 bgra);
    EXPECT_EQ(bgra[0], 0x00);
    EXPECT_NEAR(bgra[1], 0x80, 1);
    EXPECT_EQ(bgra[2], 0xFF);
    EXPECT_EQ(bgra[3], 0xFF);
    // Opening again keeps the one context.
    std::string message;
    EXPECT_TRUE(gl_context_open(&message));
}

// The whole path: OpenGL's bottom line lands on the image's last line, its top line on
// the first, through the read-back buffer, the frame buffer in VRAM and draw_frame.
TEST_F(gl_context_test, read_back_lands_mirrored_in_the_image) {
    ASSERT_TRUE(mem_alloc());
    mem_clear();
    reset_gpu();
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, GL_SURFACE_WIDTH, 1);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    std::vector<u32> rgba(READBACK_WIDTH * READBACK_HEIGHT);
    glReadPixels(0, 0, READBACK_WIDTH, READBACK_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    frame_write_back({0, 512, 3}, rgba.data(), READBACK_WIDTH);
    set_frame_buffer(0x04000000, 512, FB_FORMAT_8888, 0);
    draw_frame();
    const auto& image = display_state.image;
    EXPECT_EQ(image[0], 0x0000FFu);
    EXPECT_EQ(image[270 * DISPLAY_WIDTH + 10], 0x0000FFu);
    EXPECT_EQ(image[271 * DISPLAY_WIDTH + 10], 0xFF0000u);
    reset_gpu();
}

}  // namespace
