#include "gpu/gl_backend.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/display_output.h"
#include "gpu/draw_state.h"
#include "gpu/vertex_decoder.h"

namespace {

u32 create_texture(void*) {
    GLuint name = 0;
    glGenTextures(1, &name);
    return name;
}

void bind_texture(void*, u32 name) {
    glBindTexture(GL_TEXTURE_2D, name);
}

void upload_texture(void*, u32 level, u32 width, u32 height, const u32* pixels) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

// Only the levels uploaded are sampled: a level left from another texture never is.
void set_last_level(void*, u32 last_level) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(last_level));
}

void destroy_texture(void*, u32 name) {
    const GLuint n = name;
    glDeleteTextures(1, &n);
}

texture_cache& cache() {
    static texture_cache c(gl_texture_ops());
    return c;
}

// Decoded vertices of the current draw; the capacity is kept from draw to draw.
std::vector<decoded_vertex> vertices;
// The depth a clear writes: the GE clears with its clear sprite's depth.
float clear_depth = 1.0f;

// The CPU ran since the last pass: textures are checked against guest memory again.
void begin_pass(ge_state&) {
    glViewport(0, 0, 480, 272);
    cache().memory_changed();
}

// A block transfer wrote guest memory, perhaps under a texture of this pass.
void transfer(ge_state&, const ge_transfer&, u32) {
    cache().memory_changed();
}

void draw(ge_state& s, gpu_list& list, u32 primitive, u32 count) {
    const vertex_format& f = list.format;
    const draw_result r = decode_draw(f, primitive, count, list.vertex_address, list.index_address,
                                      s.ambient, vertices);
    // The index address moves on past the indices read; the vertex address stays.
    list.index_address = r.next_index_address;
    if (r.has_color) std::copy(r.last_color, r.last_color + 4, list.color);

    // In clear mode the draw is the clear's own sprite: its colour (the list's colour)
    // and depth are what the clear writes, into the buffers the clear names. Drawn as
    // well, a depth-only clear would paint the clear colour over the picture.
    if (s.clear_mode) {
        if (r.vertex_count != 0)
            clear_depth =
                f.through ? gl_depth_of_ge_z(vertices[r.vertex_count - 1].position[2]) : 1.0f;
        return;
    }
    GLenum mode;
    if (r.vertex_count == 0 || !gl_primitive(r.mode, &mode)) return;

    const bool textured = apply_draw_state(s, list, r.mode, cache());
    const GLsizei stride = sizeof(decoded_vertex);
    const decoded_vertex* v = vertices.data();
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, v->position);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, stride, v->color);
    if (textured) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, stride, v->uv);
    } else {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    if (f.normal_format != 0) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, stride, v->normal);
    } else {
        glDisableClientState(GL_NORMAL_ARRAY);
        glNormal3f(0.0f, 0.0f, 1.0f);
    }
    glDrawArrays(mode, 0, static_cast<GLsizei>(r.vertex_count));
}

// The GE's alpha channel is its stencil: the stencil flag clears alpha with the GL
// stencil, the colour flag clears red, green and blue.
void clear(ge_state&, gpu_list& list, u32 flags) {
    const bool color = flags & GE_CLEAR_COLOR;
    const bool stencil = flags & GE_CLEAR_STENCIL;
    GLbitfield mask = 0;
    if (color || stencil) {
        glColorMask(color, color, color, stencil);
        glClearColor(list.color[0], list.color[1], list.color[2], list.color[3]);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (stencil) {
        glStencilMask(0xFF);
        glClearStencil(
            static_cast<GLint>(std::lround(std::clamp(list.color[3], 0.0f, 1.0f) * 255)));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (flags & GE_CLEAR_DEPTH) {
        glDepthMask(GL_TRUE);
        glClearDepth(clear_depth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (mask) glClear(mask);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    clear_depth = 1.0f;
}

void read_back(ge_state&) {
    display_read_back();
}

// Names replaced during the pass can go now: no later draw of the pass uses them.
void end_pass(ge_state&) {
    cache().delete_pending();
}

void reset(ge_state&) {
    draw_state_forget();
    cache().reset();
    cache().delete_pending();
    clear_depth = 1.0f;
}

}  // namespace

texture_gl_ops gl_texture_ops() {
    texture_gl_ops ops;
    ops.create = create_texture;
    ops.bind = bind_texture;
    ops.upload = upload_texture;
    ops.set_last_level = set_last_level;
    ops.destroy = destroy_texture;
    return ops;
}

ge_backend gl_backend() {
    ge_backend b{};
    b.begin_pass = begin_pass;
    b.draw = draw;
    b.clear = clear;
    // A block transfer copies guest memory only; the OpenGL picture is not touched.
    b.transfer = transfer;
    b.read_back = read_back;
    b.end_pass = end_pass;
    b.reset = reset;
    return b;
}

void gl_backend_install() {
    draw_state_forget();
    ge_output = gl_backend();
}
