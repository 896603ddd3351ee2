#define GL_GLEXT_PROTOTYPES
#include "gpu/frame_buffer_sync.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "gpu/display_output.h"
#include "gpu/pixel_channels.h"

namespace {

constexpr u32 VRAM_MASK = MEM_VRAM_SIZE - 1;
constexpr u32 COLUMNS = 480, LINES = 272;

u32 bytes_per_pixel(u32 format) {
    return format == 3 ? 4 : 2;
}

u32 columns_of(const frame_target& t) {
    return std::min(t.width, COLUMNS);
}

// From a 0xAABBGGRR host pixel (bytes R, G, B, A).
inline u32 encode(u32 format, u32 p) {
    const u32 r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF, a = p >> 24;
    switch (format) {
        case 0: return (r >> 3) | (g >> 2) << 5 | (b >> 3) << 11;
        case 1: return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (a >> 7) << 15;
        case 2: return (r >> 4) | (g >> 4) << 4 | (b >> 4) << 8 | (a >> 4) << 12;
        default: return r | g << 8 | b << 16 | a << 24;
    }
}

u32 decode(u32 format, u32 p) {
    u32 r, g, b, a;
    switch (format) {
        case 0:
            r = widen5(p & 0x1F), g = widen6((p >> 5) & 0x3F), b = widen5((p >> 11) & 0x1F);
            a = 0xFF;
            break;
        case 1:
            r = widen5(p & 0x1F), g = widen5((p >> 5) & 0x1F), b = widen5((p >> 10) & 0x1F);
            a = (p & 0x8000) ? 0xFF : 0;
            break;
        case 2:
            r = widen4(p & 0xF), g = widen4((p >> 4) & 0xF), b = widen4((p >> 8) & 0xF);
            a = widen4(p >> 12);
            break;
        default: r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF, a = p >> 24; break;
    }
    return a << 24 | b << 16 | g << 8 | r;  // bytes R, G, B, A
}

// Byte offset of pixel (x, y) of the target inside VRAM.
u32 pixel_offset(const frame_target& t, u32 x, u32 y) {
    const u32 size = bytes_per_pixel(t.format);
    return ((t.offset & ~(size - 1)) + (y * t.width + x) * size) & VRAM_MASK;
}

// One OpenGL frame buffer per render target (colour and depth-stencil renderbuffers of
// the surface's size), with a copy of the target's VRAM bytes as last written back or
// uploaded. A few targets are kept (double buffering and a render texture or two).
struct target_buffer {
    frame_target target;
    GLuint fbo = 0, color = 0, depth = 0;
    std::vector<u8> copy;  // the target's bytes in VRAM, line after line
    u64 used = 0;
};
constexpr u32 TARGETS = 6;

struct sync_state {
    target_buffer buffers[TARGETS];
    u32 count = 0;
    target_buffer* current = nullptr;  // bound, standing for its target
    bool drawn = false;                // the GE drew into current since its write-back
    bool checked = false;              // current was compared with VRAM in this pass
    u64 uses = 0;
    std::vector<u32> pixels;  // 512 x 272 host pixels for an upload
} sync;

void copy_target_bytes(const frame_target& t, std::vector<u8>& out) {
    const u32 size = bytes_per_pixel(t.format), cols = columns_of(t);
    out.resize(static_cast<size_t>(cols) * LINES * size);
    for (u32 y = 0; y < LINES; ++y) {
        const u32 start = pixel_offset(t, 0, y), len = cols * size;
        if (start + len <= MEM_VRAM_SIZE) {
            std::memcpy(&out[y * len], mem_vram_base + start, len);
            continue;
        }
        for (u32 x = 0; x < cols; ++x)
            std::memcpy(&out[(y * cols + x) * size], mem_vram_base + pixel_offset(t, x, y), size);
    }
}

bool target_bytes_equal(const frame_target& t, const std::vector<u8>& copy) {
    const u32 size = bytes_per_pixel(t.format), cols = columns_of(t);
    if (copy.size() != static_cast<size_t>(cols) * LINES * size) return false;
    for (u32 y = 0; y < LINES; ++y) {
        const u32 start = pixel_offset(t, 0, y);
        const u32 len = cols * size;
        if (start + len <= MEM_VRAM_SIZE) {
            if (std::memcmp(mem_vram_base + start, &copy[y * len], len) != 0) return false;
        } else {
            for (u32 x = 0; x < cols; ++x)
                if (std::memcmp(mem_vram_base + pixel_offset(t, x, y), &copy[(y * cols + x) * size],
                                size) != 0)
                    return false;
        }
    }
    return true;
}

// Draws the target's VRAM pixels into the bound buffer with every fragment operation
// off; the next draw applies its whole state again.
void upload(const frame_target& t) {
    sync.pixels.resize(READBACK_WIDTH * READBACK_HEIGHT);
    frame_read_vram(t, sync.pixels.data());
    glUseProgram(0);
    for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_ALPHA_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST,
                       GL_FOG, GL_TEXTURE_2D, GL_COLOR_LOGIC_OP, GL_DITHER, GL_LIGHTING})
        glDisable(cap);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glWindowPos2i(0, 0);
    glDrawPixels(READBACK_WIDTH, READBACK_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, sync.pixels.data());
}

void delete_buffer(target_buffer& b) {
    glDeleteFramebuffers(1, &b.fbo);
    glDeleteRenderbuffers(1, &b.color);
    glDeleteRenderbuffers(1, &b.depth);
    b = target_buffer{};
}

// The buffer of target t, made (or the least recently used one taken over) when none
// stands for it; `fresh` tells the caller to upload.
target_buffer& buffer_of(const frame_target& t, bool& fresh) {
    fresh = false;
    for (u32 i = 0; i < sync.count; ++i)
        if (sync.buffers[i].target == t) return sync.buffers[i];
    fresh = true;
    target_buffer* b;
    if (sync.count < TARGETS) {
        b = &sync.buffers[sync.count++];
    } else {
        b = &sync.buffers[0];
        for (target_buffer& x : sync.buffers)
            if (x.used < b->used) b = &x;
        delete_buffer(*b);
    }
    b->target = t;
    glGenFramebuffers(1, &b->fbo);
    glGenRenderbuffers(1, &b->color);
    glGenRenderbuffers(1, &b->depth);
    glBindRenderbuffer(GL_RENDERBUFFER, b->color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, READBACK_WIDTH, READBACK_HEIGHT);
    glBindRenderbuffer(GL_RENDERBUFFER, b->depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, READBACK_WIDTH, READBACK_HEIGHT);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, b->fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, b->color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              b->depth);
    return *b;
}

}  // namespace

frame_target frame_target_of(const ge_state& s) {
    return {s.fb_address & VRAM_MASK, s.fb_width, s.fb_format & 3};
}

namespace {

// One line of host pixels into VRAM bytes in format F, the format chosen once a line.
template <u32 F>
void encode_line(u8* __restrict dst, const u32* __restrict src, u32 n) {
    if constexpr (F == 3) {
        std::memcpy(dst, src, static_cast<size_t>(n) * 4);  // the GE's own byte order
    } else {
        for (u32 x = 0; x < n; ++x) {
            const u16 v = static_cast<u16>(encode(F, src[x]));
            std::memcpy(dst + 2 * x, &v, 2);
        }
    }
}

void encode_run(u32 format, u8* dst, const u32* src, u32 n) {
    switch (format) {
        case 0: encode_line<0>(dst, src, n); break;
        case 1: encode_line<1>(dst, src, n); break;
        case 2: encode_line<2>(dst, src, n); break;
        default: encode_line<3>(dst, src, n); break;
    }
}

}  // namespace

void frame_write_back(const frame_target& t, const u32* rows, u32 stride) {
    if (!mem_vram_base) return;
    const u32 size = bytes_per_pixel(t.format), cols = columns_of(t);
    for (u32 y = 0; y < LINES; ++y) {
        const u32* src = rows + static_cast<size_t>(LINES - 1 - y) * stride;
        const u32 start = pixel_offset(t, 0, y);
        if (start + cols * size <= MEM_VRAM_SIZE) {
            encode_run(t.format, mem_vram_base + start, src, cols);
            continue;
        }
        for (u32 x = 0; x < cols; ++x)  // a line that wraps past the end of VRAM
            encode_run(t.format, mem_vram_base + pixel_offset(t, x, y), src + x, 1);
    }
}

void frame_read_vram(const frame_target& t, u32* rows) {
    const u32 size = bytes_per_pixel(t.format), cols = columns_of(t);
    for (u32 y = 0; y < LINES; ++y) {
        u32* dst = rows + static_cast<size_t>(LINES - 1 - y) * READBACK_WIDTH;
        std::fill(dst, dst + READBACK_WIDTH, 0u);
        if (!mem_vram_base) continue;
        for (u32 x = 0; x < cols; ++x) {
            u32 v = 0;
            std::memcpy(&v, mem_vram_base + pixel_offset(t, x, y), size);
            dst[x] = decode(t.format, v);
        }
    }
}

void frame_sync_before_draw(const ge_state& s) {
    const frame_target t = frame_target_of(s);
    if (t.width == 0 || !mem_vram_base) return;
    if (sync.current && t != sync.current->target) frame_sync_write_back();
    if (!sync.current || t != sync.current->target) {
        bool fresh;
        target_buffer& b = buffer_of(t, fresh);
        glBindFramebuffer(GL_FRAMEBUFFER, b.fbo);
        sync.current = &b;
        sync.checked = false;
        if (fresh) {
            // A new buffer starts as the target's pixels, at the far depth.
            glDisable(GL_SCISSOR_TEST);
            glDepthMask(GL_TRUE);
            glStencilMask(0xFF);
            glClearDepth(1.0);
            glClearStencil(0);
            glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            upload(t);
            copy_target_bytes(t, b.copy);
            sync.checked = true;
        }
    }
    target_buffer& b = *sync.current;
    b.used = ++sync.uses;
    if (!sync.checked) {
        // Once per pass and after a block transfer: the CPU (or the transfer) may have
        // written the buffer since it was written back.
        sync.checked = true;
        if (!target_bytes_equal(t, b.copy)) {
            upload(t);
            copy_target_bytes(t, b.copy);
        }
    }
    sync.drawn = true;
}

void frame_sync_begin_pass() {
    sync.checked = false;
}

bool frame_sync_write_back() {
    sync.checked = false;
    if (!sync.current || !sync.drawn) return false;
    sync.drawn = false;
    // Read as R, G, B, A bytes, the frame buffers' own order (reading BGRA from them
    // costs llvmpipe a conversion, about 250 us a pass).
    display_read_back();
    target_buffer& b = *sync.current;
    const frame_target& t = b.target;
    // Encoded once into the copy, which then goes to VRAM line by line.
    const u32 size = bytes_per_pixel(t.format), cols = columns_of(t), len = cols * size;
    b.copy.resize(static_cast<size_t>(len) * LINES);
    const u32* rows = display_state.readback.data();
    for (u32 y = 0; y < LINES; ++y)
        encode_run(t.format, &b.copy[y * len],
                   rows + static_cast<size_t>(LINES - 1 - y) * READBACK_WIDTH, cols);
    for (u32 y = 0; y < LINES; ++y) {
        const u32 start = pixel_offset(t, 0, y);
        if (start + len <= MEM_VRAM_SIZE) {
            std::memcpy(mem_vram_base + start, &b.copy[y * len], len);
            continue;
        }
        for (u32 x = 0; x < cols; ++x)
            std::memcpy(mem_vram_base + pixel_offset(t, x, y), &b.copy[(y * cols + x) * size],
                        size);
    }
    return true;
}

void frame_sync_forget() {
    sync = sync_state{};
}

void frame_sync_reset() {
    for (u32 i = 0; i < sync.count; ++i) delete_buffer(sync.buffers[i]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    sync = sync_state{};
}
