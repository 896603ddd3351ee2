#pragma once

// Display output: once per frame, at the start of the vertical blank, draw_frame turns
// the visible 480 x 272 area of the guest frame buffer in VRAM into a 0x00RRGGBB
// image and hands it to the host. What the GE drew is in VRAM already (the OpenGL side
// writes it back after each pass, gpu/frame_buffer_sync.h); the read-back buffer keeps
// the last picture the GE drew and is not shown. The display library's system functions choose the
// frame buffer; reset_gpu resets the whole graphics part.

#include <array>

#include "core/types.h"

class frame_presenter;
class image_presenter;

inline constexpr int DISPLAY_WIDTH = 480;
inline constexpr int DISPLAY_HEIGHT = 272;
inline constexpr int READBACK_WIDTH = 512;  // the GL surface, read whole
inline constexpr int READBACK_HEIGHT = 272;
inline constexpr u32 FB_LINE_PIXELS = 512;  // the guest frame buffer's fixed stride

// Frame-buffer pixel formats as sceDisplaySetFrameBuf names them; red is in the low
// bits of every one. Any other value is shown as 8-8-8-8.
inline constexpr i32 FB_FORMAT_5650 = 0;
inline constexpr i32 FB_FORMAT_5551 = 1;
inline constexpr i32 FB_FORMAT_4444 = 2;
inline constexpr i32 FB_FORMAT_8888 = 3;

struct gpu_display {
    u32 fb_address = 0;  // as the guest gave it; only its low 21 bits select VRAM
    i32 fb_format = 0;
    i32 mode_width = 0;  // recorded only
    // The last GE picture as glReadPixels gives it: RGBA bytes (0xAABBGGRR words on
    // this little-endian host, the GE's 8-8-8-8 order), rows bottom-up (row 0 is the
    // bottom line), 512 per row. Not shown: the picture reaches the display in VRAM.
    std::array<u32, READBACK_WIDTH * READBACK_HEIGHT> readback{};
    // The picture shown: 0x00RRGGBB, rows top-down, 480 per row.
    std::array<u32, DISPLAY_WIDTH * DISPLAY_HEIGHT> image{};
    // Where draw_frame sends the image (the window, the headless runner); may be null.
    image_presenter* presenter = nullptr;
};

extern gpu_display display_state;

// Parts of the graphics state owned by the GE modules. reset_gpu calls each one that
// is set, in this order, after the frame-buffer address and before the picture is
// cleared: the GE state (texture state, lights, callbacks), then the list queue
// (every queued list released).
extern void (*gpu_reset_ge_state)();
extern void (*gpu_reset_list_queue)();

// Builds the image from VRAM and the read-back buffer and presents it. Before guest
// memory exists the image keeps its contents and is presented as it is.
void draw_frame();
// Resets the graphics part: frame buffer, format and mode to 0, the GE hooks above,
// then the read-back buffer and the image to black, and draw_frame.
void reset_gpu();
// Line width and sync mode are ignored: the stride is always 512 pixels and a new
// buffer is shown at the next draw_frame.
void set_frame_buffer(u32 address, i32 line_width, i32 format, i32 sync);
void set_display_mode(i32 mode, i32 width, i32 height);
// Copies the OpenGL picture (the 512 x 272 surface) into the read-back buffer; does
// nothing without an OpenGL context.
void display_read_back();

// The run loop's presenter: calls draw_frame.
frame_presenter& display_frame_presenter();

// sceDisplaySetFrameBuf and sceDisplaySetMode (install_gpu_handlers calls this).
void install_display_handlers();
