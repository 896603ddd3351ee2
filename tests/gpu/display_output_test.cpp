#include "gpu/display_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "gpu/ge_system_functions.h"
#include "gpu_call.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"
#include "platform/host.h"

namespace {

// Keeps what draw_frame presented last.
struct recording_presenter : image_presenter {
    std::vector<u32> pixels;
    int width = 0;
    int height = 0;
    int calls = 0;
    void present_image(const u32* p, int w, int h) override {
        pixels.assign(p, p + w * h);
        width = w;
        height = h;
        ++calls;
    }
    u32 at(int x, int y) const { return pixels.at(static_cast<std::size_t>(y) * width + x); }
};

class display_test : public ::testing::Test {
protected:
    recording_presenter shown;

    void SetUp() override {
        ASSERT_TRUE(mem_alloc());
        mem_clear();
        display_state.presenter = &shown;
        reset_gpu();
    }
    void TearDown() override {
        display_state.presenter = nullptr;
        gpu_reset_ge_state = nullptr;
        gpu_reset_list_queue = nullptr;
        reset_gpu();
    }

    // Writes one pixel of the given size (2 or 4 bytes) at a VRAM offset.
    static void put(u32 vram_offset, u32 value, int size) {
        std::memcpy(mem_vram_base + vram_offset, &value, static_cast<std::size_t>(size));
    }
    static int pixel_size(i32 format) {
        return format == FB_FORMAT_5650 || format == FB_FORMAT_5551 || format == FB_FORMAT_4444 ? 2
                                                                                                : 4;
    }
    // Full red in each format.
    static u32 red_of(i32 format) {
        switch (format) {
            case FB_FORMAT_5650:
            case FB_FORMAT_5551: return 0x001F;
            case FB_FORMAT_4444: return 0x000F;
            default: return 0x000000FF;
        }
    }
    static u32& gl_pixel(int x, int y) {
        return display_state.readback[static_cast<std::size_t>(y) * READBACK_WIDTH + x];
    }
};

// Each format by its real layout, red in the low bits; 5-, 6- and 4-bit channels widen
// by repeating their top bits, so full scale is 0xFF. The pixel sits at (5, 3) of a
// buffer of 512 pixels per line, so a wrong stride or size shows up too.
TEST_F(display_test, every_format_decodes_to_rgb) {
    struct row {
        i32 format;
        u32 value;
        u32 shown;
    };
    const row rows[] = {
        {FB_FORMAT_5650, 0x001F, 0xFF0000},
        {FB_FORMAT_5650, 0x07E0, 0x00FF00},
        {FB_FORMAT_5650, 0xF800, 0x0000FF},
        {FB_FORMAT_5650, 0x8410, 0x848284},
        {FB_FORMAT_5551, 0x001F, 0xFF0000},
        {FB_FORMAT_5551, 0x03E0, 0x00FF00},
        {FB_FORMAT_5551, 0x7C00, 0x0000FF},
        {FB_FORMAT_5551, 0x8000, 0x000000},
        {FB_FORMAT_5551, 0xFFFF, 0xFFFFFF},
        {FB_FORMAT_5551, 0x0001, 0x080000},
        {FB_FORMAT_4444, 0x000F, 0xFF0000},
        {FB_FORMAT_4444, 0x00F0, 0x00FF00},
        {FB_FORMAT_4444, 0x0F00, 0x0000FF},
        {FB_FORMAT_4444, 0xF000, 0x000000},
        {FB_FORMAT_4444, 0x0123, 0x332211},
        {FB_FORMAT_8888, 0x000000FF, 0xFF0000},
        {FB_FORMAT_8888, 0x00FF0000, 0x0000FF},
        {FB_FORMAT_8888, 0xFF123456, 0x563412},
        {7, 0x00345678, 0x785634},  // not a format of the handheld: read as 8-8-8-8
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "format " << r.format << " value 0x" << std::hex << r.value);
        mem_clear();
        const int size = pixel_size(r.format);
        put((3 * FB_LINE_PIXELS + 5) * size, r.value, size);
        put((271 * FB_LINE_PIXELS + 479) * size, r.value, size);
        set_frame_buffer(0x04000000, 512, r.format, 0);
        draw_frame();
        EXPECT_EQ(shown.at(5, 3), r.shown);
        EXPECT_EQ(shown.at(479, 271), r.shown);
        EXPECT_EQ(shown.at(6, 3), 0u);
        EXPECT_EQ(shown.at(5, 4), 0u);
    }
}

// Only the low 21 bits of the address count: cached, uncached and bare addresses
// name the same VRAM. A pixel address is aligned to the pixel's size, as the memory
// accessors align.
TEST_F(display_test, frame_buffer_address_selects_vram_by_its_low_bits) {
    struct row {
        u32 address;
        u32 offset;
    };
    for (const row& r :
         {row{0x04000000, 0}, row{0x44000000, 0}, row{0x00000000, 0}, row{0x00088000, 0x88000},
          row{0x44088000, 0x88000}, row{0x08088000, 0x88000}, row{0x04000002, 0}}) {
        SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << r.address);
        mem_clear();
        put(r.offset, 0x000000FF, 4);
        set_frame_buffer(r.address, 512, FB_FORMAT_8888, 0);
        draw_frame();
        EXPECT_EQ(shown.at(0, 0), 0xFF0000u);
    }
}

// A frame buffer near the end of VRAM continues at its start: the picture never reads
// what lies behind VRAM (the sanitizer build poisons it), whole lines or inside one.
TEST_F(display_test, frame_buffer_wraps_at_the_end_of_vram) {
    struct row {
        u32 address;
        i32 format;
        u32 marker_offset;
        int x, y;
    };
    const row rows[] = {
        {0x041FF000, FB_FORMAT_8888, 0x000000, 0, 2},    // line 2 starts at 0x200000
        {0x041FFC00, FB_FORMAT_8888, 0x000000, 256, 0},  // inside line 0
        {0x041FFC00, FB_FORMAT_8888, 0x1FFFFC, 255, 0},  // VRAM's last word
        {0x041FFF00, FB_FORMAT_5551, 0x000000, 128, 0},
        {0x041FFF00, FB_FORMAT_5650, 0x1FFFFE, 127, 0},
        {0x041FFFFE, FB_FORMAT_8888, 0x1FFFFC, 0, 0},  // the last pixel, aligned
        {0x041FFFFE, FB_FORMAT_4444, 0x000000, 1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << r.address << " format "
                                        << std::dec << r.format);
        mem_clear();
        const int size = pixel_size(r.format);
        put(r.marker_offset, red_of(r.format), size);
        set_frame_buffer(r.address, 512, r.format, 0);
        draw_frame();
        EXPECT_EQ(shown.at(r.x, r.y), 0xFF0000u);
        int lit = 0;
        for (u32 p : shown.pixels) lit += p != 0;
        EXPECT_EQ(lit, 1);
    }
}

// Only VRAM is shown: the GE's picture reaches the display through the frame buffer
// it wrote back, so a read-back picture of another buffer (the one being drawn while
// this one is shown) never shows over it.
TEST_F(display_test, read_back_picture_is_not_shown) {
    for (i32 format : {FB_FORMAT_5650, FB_FORMAT_5551, FB_FORMAT_4444, FB_FORMAT_8888}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        mem_clear();
        display_state.readback.fill(0);
        const int size = pixel_size(format);
        put((10 * FB_LINE_PIXELS + 7) * size, red_of(format), size);
        gl_pixel(7, 271 - 10) = 0xAA0000F0;  // the same spot, seen from the bottom
        gl_pixel(3, 0) = 0x0000FF00;         // the bottom line: image line 271
        gl_pixel(479, 271) = 0x00102030;     // the top line: image line 0
        gl_pixel(480, 271) = 0x00FFFFFF;     // beyond the visible 480 columns
        set_frame_buffer(0x04000000, 512, format, 0);
        draw_frame();
        EXPECT_EQ(shown.at(7, 10), 0xFF0000u);
        EXPECT_EQ(shown.at(3, 271), 0u);
        EXPECT_EQ(shown.at(479, 0), 0u);
        EXPECT_EQ(shown.at(0, 0), 0u);
    }
}

// A reset shows black whatever was shown or read back before, and runs the GE
// modules' reset hooks, state first, then the queue.
TEST_F(display_test, reset_shows_black_and_resets_the_ge_parts_in_order) {
    static std::string order;
    order.clear();
    gpu_reset_ge_state = [] { order += "state,"; };
    gpu_reset_list_queue = [] { order += "queue,"; };
    put(0x88000, 0x00FFFFFF, 4);
    display_state.readback.fill(0x00FFFFFF);
    set_frame_buffer(0x04088000, 512, FB_FORMAT_8888, 0);
    set_display_mode(0, 480, 272);
    draw_frame();
    ASSERT_EQ(shown.at(0, 0), 0xFFFFFFu);

    const int calls = shown.calls;
    reset_gpu();
    EXPECT_EQ(order, "state,queue,");
    EXPECT_EQ(shown.calls, calls + 1);
    EXPECT_EQ(display_state.fb_address, 0u);
    EXPECT_EQ(display_state.fb_format, 0);
    EXPECT_EQ(display_state.mode_width, 0);
    for (u32 p : shown.pixels) ASSERT_EQ(p, 0u);
    for (u32 p : display_state.readback) ASSERT_EQ(p, 0u);
}

// Before guest memory exists the image is presented as it stands.
TEST_F(display_test, without_guest_memory_the_image_keeps_its_contents) {
    mem_free();
    display_state.image.fill(0x00123456);
    draw_frame();
    ASSERT_TRUE(mem_alloc());
    EXPECT_EQ(shown.at(100, 100), 0x123456u);
    EXPECT_EQ(shown.width, DISPLAY_WIDTH);
    EXPECT_EQ(shown.height, DISPLAY_HEIGHT);
}

// The display library's functions, called by syscall code as the guest calls them.
class display_functions_test : public display_test {
protected:
    void SetUp() override {
        display_test::SetUp();
        cpu_power_on();
        kernel_reset(kernel);
        kernel_attach();
        install_gpu_handlers();
    }
    void TearDown() override {
        kernel_reset(kernel);
        kernel_detach();
        syscall_clear_handlers();
        display_test::TearDown();
    }
    i32 call(const char* name, u32 a0, u32 a1, u32 a2, u32 a3 = 0) {
        return call_function(name, a0, a1, a2, a3);
    }
};

TEST_F(display_functions_test, set_frame_buf_and_set_mode_store_and_leave_v0) {
    cpu.gpr[2] = 0xDEADBEEF;
    EXPECT_EQ(call("sceDisplaySetFrameBuf", 0x44088000, 512, FB_FORMAT_5551, 1), 100);
    EXPECT_EQ(cpu.gpr[2], 0xDEADBEEFu);
    EXPECT_EQ(display_state.fb_address, 0x44088000u);
    EXPECT_EQ(display_state.fb_format, FB_FORMAT_5551);

    EXPECT_EQ(call("sceDisplaySetMode", 0, 480, 272), 100);
    EXPECT_EQ(cpu.gpr[2], 0xDEADBEEFu);
    EXPECT_EQ(display_state.mode_width, 480);

    // The new buffer shows at the next frame.
    put(0x88000, 0x7C00, 2);
    draw_frame();
    EXPECT_EQ(shown.at(0, 0), 0x0000FFu);
}

}  // namespace
