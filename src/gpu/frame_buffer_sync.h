#pragma once

// What the GE draws reaches guest VRAM. Each frame buffer the GE draws into (its draw
// buffer: VRAM offset, line width, pixel format) has an OpenGL frame buffer of its own,
// a few of them kept, so double buffering and render targets switch without copying.
// Before the first draw into a buffer, and whenever the CPU wrote the buffer since the
// GE last wrote it back, the buffer's pixels are drawn into it, so the GE blends over
// them and what the CPU wrote stays where the GE draws nothing. At the end of a pass,
// when the draw buffer moves within a pass and before a block transfer, its 480 x 272
// pixels are written back into VRAM in the buffer's format. A copy of what was written
// back tells a CPU write by one comparison per pass instead of a trap on every store.

#include "core/types.h"
#include "gpu/ge_state.h"

struct frame_target {
    u32 offset = 0;  // inside VRAM (bits 0-20)
    u32 width = 0;   // pixels per line
    u32 format = 0;  // 0-3
    bool operator==(const frame_target&) const = default;
};

// The frame buffer the GE state names.
frame_target frame_target_of(const ge_state& s);

// Encodes host pixels of bytes R, G, B, A (glReadPixels' GL_RGBA, rows bottom-up,
// `stride` pixels a row) into the target in VRAM: 480 x 272 pixels, or the line width
// when that is narrower. Lines that run past the end of VRAM continue at its start.
void frame_write_back(const frame_target& t, const u32* bgra_rows_bottom_up, u32 stride);

// Decodes the target's 480 x 272 pixels (or its line width) from VRAM into pixels of
// bytes R, G, B, A, rows bottom-up, 512 a row; pixels right of the width are 0.
void frame_read_vram(const frame_target& t, u32* bgra_rows_bottom_up);

// The OpenGL side (the context must be current): called before each draw or clear and
// at the end of a pass.
void frame_sync_before_draw(const ge_state& s);
// A pass begins (the CPU ran): the buffer is compared with its copy at the next draw.
void frame_sync_begin_pass();
// Writes the surface back when the GE drew into it since; true when it did (guest
// memory changed).
bool frame_sync_write_back();
// A new context: the buffers of the old one are forgotten.
void frame_sync_forget();
// The GPU reset: the buffers are deleted and drawing goes to the surface again.
void frame_sync_reset();
