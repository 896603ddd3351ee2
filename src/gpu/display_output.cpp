/*
 * Converts the guest's frame buffer from one of four pixel formats into the host image and
 * presents it. The guest's calls only store an address, a format and a width in display_state; the
 * conversion waits for draw_frame, which uses the values stored last. The run loop reaches
 * draw_frame through a small presenter object, and reset_gpu ends with the same call. The pixel
 * format is a template argument, so the loops over pixels contain no format switch.
 */
#include "gpu/display_output.h"

#include <GL/gl.h>

#include <cstring>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "gpu/display_queries.h"
#include "gpu/pixel_channels.h"
#include "kernel/syscall_table.h"
#include "platform/gl_context.h"
#include "platform/host.h"

gpu_display display_state;
void (*gpu_reset_ge_state)() = nullptr;
void (*gpu_reset_list_queue)() = nullptr;

namespace {

// This works as a mask only while the VRAM size is a power of two.
constexpr u32 VRAM_MASK = MEM_VRAM_SIZE - 1;

constexpr u32 rgb(u32 r, u32 g, u32 b) {
    return (r << 16) | (g << 8) | b;
}

struct decode_5650 {
    using pixel = u16;
    static u32 rgb_of(u32 p) {
        // 0xF800 has only its top five bits set, so red and green are 0 and blue is 31 before
        // widening.
        return rgb(widen5(p & 0x1F), widen6((p >> 5) & 0x3F), widen5((p >> 11) & 0x1F));
    }
};
struct decode_5551 {
    using pixel = u16;
    static u32 rgb_of(u32 p) {
        // Bit 15 is left out, as alpha plays no part in the picture.
        return rgb(widen5(p & 0x1F), widen5((p >> 5) & 0x1F), widen5((p >> 10) & 0x1F));
    }
};
struct decode_4444 {
    using pixel = u16;
    static u32 rgb_of(u32 p) {
        return rgb(widen4(p & 0xF), widen4((p >> 4) & 0xF), widen4((p >> 8) & 0xF));
    }
};
struct decode_8888 {
    using pixel = u32;
    // Red and blue change places: 0xFF332211 becomes 0x00112233.
    static u32 rgb_of(u32 p) { return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF); }
};

// One pass over the visible area. Pixels are read at their own alignment (as the
// memory accessors read), so no pixel straddles the end of VRAM; a line that runs past
// the end continues at VRAM's start instead of reading what lies behind it.
template <typename format>
void compose(const u8* __restrict vram, u32 offset, u32* __restrict image) {
    using pixel = typename format::pixel;
    constexpr u32 size = sizeof(pixel);
    // Reduces the guest address to a VRAM offset and rounds it down to a whole pixel: with 4-byte
    // pixels, an offset of 7 becomes 4.
    offset &= VRAM_MASK & ~(size - 1);
    for (int y = 0; y < DISPLAY_HEIGHT; ++y) {
        const u32 line = (offset + static_cast<u32>(y) * FB_LINE_PIXELS * size) & VRAM_MASK;
        u32* __restrict out = image + y * DISPLAY_WIDTH;
        // A line that fits needs no wrapping per pixel; the masked loop below is for one that
        // crosses the end.
        if (line + DISPLAY_WIDTH * size <= MEM_VRAM_SIZE) {
            const u8* __restrict src = vram + line;
            for (int x = 0; x < DISPLAY_WIDTH; ++x) {
                pixel p;
                // memcpy reads the pixel without casting the byte pointer, which would break the
                // aliasing rules.
                std::memcpy(&p, src + x * size, size);
                out[x] = format::rgb_of(p) & 0x00FFFFFF;
            }
        } else {
            for (int x = 0; x < DISPLAY_WIDTH; ++x) {
                pixel p;
                std::memcpy(&p, vram + ((line + x * size) & VRAM_MASK), size);
                out[x] = format::rgb_of(p) & 0x00FFFFFF;
            }
        }
    }
}

class display_presenter final : public frame_presenter {
public:
    // The leading :: matters: without it the method would call itself without end.
    void draw_frame() override { ::draw_frame(); }
};
display_presenter run_loop_presenter;

i32 sce_display_set_frame_buf() {
    set_frame_buffer(cpu.gpr[4], static_cast<i32>(cpu.gpr[5]), static_cast<i32>(cpu.gpr[6]),
                     static_cast<i32>(cpu.gpr[7]));
    // This is the cost of the call, not a result for the guest.
    return 100;
}

// Two stores like sceDisplaySetFrameBuf, so the same cost.
i32 sce_display_set_mode() {
    set_display_mode(static_cast<i32>(cpu.gpr[4]), static_cast<i32>(cpu.gpr[5]),
                     static_cast<i32>(cpu.gpr[6]));
    return 100;
}

}  // namespace

void draw_frame() {
    gpu_display& d = display_state;
    if (mem_vram_base) {
        u32* out = d.image.data();
        switch (d.fb_format) {
            case FB_FORMAT_5650: compose<decode_5650>(mem_vram_base, d.fb_address, out); break;
            case FB_FORMAT_5551: compose<decode_5551>(mem_vram_base, d.fb_address, out); break;
            case FB_FORMAT_4444: compose<decode_4444>(mem_vram_base, d.fb_address, out); break;
            default: compose<decode_8888>(mem_vram_base, d.fb_address, out); break;
        }
    }
    if (d.presenter) d.presenter->present_image(d.image.data(), DISPLAY_WIDTH, DISPLAY_HEIGHT);
}

void reset_gpu() {
    gpu_display& d = display_state;
    d.fb_address = 0;
    d.fb_format = 0;
    d.mode_width = 0;
    if (gpu_reset_ge_state) gpu_reset_ge_state();
    if (gpu_reset_list_queue) gpu_reset_list_queue();
    d.readback.fill(0);
    d.image.fill(0);
    // With guest memory present, this fills the cleared image again from VRAM offset 0, read as
    // 5-6-5.
    draw_frame();
}

void set_frame_buffer(u32 address, i32, i32 format, i32) {
    display_state.fb_address = address;
    display_state.fb_format = format;
}

void set_display_mode(i32, i32 width, i32) {
    display_state.mode_width = width;
}

void display_read_back() {
    if (!gl_context_is_open()) return;
    // Pack settings persist in the context, so they are set here and not assumed. Rows are then
    // 512 x 4 = 2048 bytes without padding, and 272 of them fill the buffer exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, READBACK_WIDTH, READBACK_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE,
                 display_state.readback.data());
}

frame_presenter& display_frame_presenter() {
    return run_loop_presenter;
}

void install_display_handlers() {
    syscall_set_handler("sceDisplaySetFrameBuf", sce_display_set_frame_buf);
    syscall_set_handler("sceDisplaySetMode", sce_display_set_mode);
    // The query handlers are installed here too, so a caller needs only this one function.
    install_display_query_handlers();
}
