#include "gpu/gl_backend.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/display_output.h"
#include "gpu/draw_state.h"
#include "gpu/frame_buffer_sync.h"
#include "gpu/ge_unhandled.h"
#include "gpu/patches.h"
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

// Decoded vertices of the current draw, and a patch's control points; the capacity is
// kept from draw to draw.
std::vector<decoded_vertex> vertices;
std::vector<decoded_vertex> control_points;

void submit(ge_state& s, gpu_list& list, prim_mode primitive, u32 vertex_count);

// Clears the buffers `flags` names inside the rectangle (pixels from the top left, right
// and bottom edges excluded) and the scissor, to the colour and GE depth. The GE's alpha
// channel is its stencil: the stencil flag clears alpha and the GL stencil to the
// colour's alpha, the colour flag red, green and blue.
void clear_rect(const ge_state& s, i32 x1, i32 y1, i32 x2, i32 y2, const float* color, float z,
                u32 flags) {
    const gl_rect sc = gl_scissor_rect(s);
    const i32 sx1 = sc.x, sy1 = 272 - (sc.y + sc.height);
    x1 = std::max(x1, sx1);
    y1 = std::max(y1, sy1);
    x2 = std::min(x2, sx1 + sc.width);
    y2 = std::min(y2, sy1 + sc.height);
    if (x2 <= x1 || y2 <= y1) return;
    const bool rgb = flags & GE_CLEAR_COLOR;
    const bool stencil = flags & GE_CLEAR_STENCIL;
    GLbitfield mask = 0;
    if (rgb || stencil) {
        glColorMask(rgb, rgb, rgb, stencil);
        glClearColor(color[0], color[1], color[2], color[3]);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (stencil) {
        glStencilMask(0xFF);
        glClearStencil(static_cast<GLint>(std::lround(std::clamp(color[3], 0.0f, 1.0f) * 255)));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (flags & GE_CLEAR_DEPTH) {
        glDepthMask(GL_TRUE);
        glClearDepth(gl_depth_of_ge_z(z));
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (mask == 0) return;
    glEnable(GL_SCISSOR_TEST);
    glScissor(x1, 272 - y2, x2 - x1, y2 - y1);
    glClear(mask);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// A draw in clear mode is the clear: each rectangle clears what it covers, in its own
// colour and depth. Other primitives clear the scissor's area (outside through mode
// with depth 0, the far end of the SDK's range).
void clear_draw(const ge_state& s, const vertex_format& f, const draw_result& r) {
    const u32 flags = s.clear_flags;
    if (r.mode != prim_mode::quads || !f.through) {
        if (r.vertex_count == 0) return;
        const decoded_vertex& v = vertices[r.vertex_count - 1];
        clear_rect(s, 0, 0, 1024, 1024, v.color, f.through ? v.position[2] : 0.0f, flags);
        return;
    }
    for (u32 i = 0; i + 4 <= r.vertex_count; i += 4) {
        const decoded_vertex* q = &vertices[i];
        const float xa = q[0].position[0], ya = q[0].position[1];
        const float xb = q[2].position[0], yb = q[2].position[1];
        clear_rect(s, static_cast<i32>(std::lround(std::min(xa, xb))),
                   static_cast<i32>(std::lround(std::min(ya, yb))),
                   static_cast<i32>(std::lround(std::max(xa, xb))),
                   static_cast<i32>(std::lround(std::max(ya, yb))), q[3].color, q[3].position[2],
                   flags);
    }
}

// The CPU ran since the last pass: textures are checked against guest memory again.
void begin_pass(ge_state&) {
    glViewport(0, 0, 480, 272);
    cache().memory_changed();
    frame_sync_begin_pass();
}

// A block transfer is about to copy guest memory, perhaps from or into the frame buffer
// or under a texture of this pass: what the GE drew goes to VRAM first, and the frame
// buffer and the textures are compared with guest memory again at their next use.
void transfer(ge_state&, const ge_transfer&, u32) {
    frame_sync_write_back();
    cache().memory_changed();
}

// Skinning: each vertex is the sum of its bone matrices applied to it, times its
// weights; normals the same with the matrices' 3 x 3 part.
void skin(const ge_state& s, const vertex_format& f, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        decoded_vertex& v = vertices[i];
        float p[3] = {}, nrm[3] = {};
        for (u32 b = 0; b < f.weight_count; ++b) {
            const float w = v.weights[b];
            const float* m = s.bones[b];
            for (int r = 0; r < 3; ++r) {
                p[r] += w * (m[r] * v.position[0] + m[4 + r] * v.position[1] +
                             m[8 + r] * v.position[2] + m[12 + r]);
                nrm[r] +=
                    w * (m[r] * v.normal[0] + m[4 + r] * v.normal[1] + m[8 + r] * v.normal[2]);
            }
        }
        std::copy(p, p + 3, v.position);
        std::copy(nrm, nrm + 3, v.normal);
    }
}

float length3(const float* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Texture coordinates made from other members: through the texture matrix (its 4 x 3
// form, then divided by the third coordinate when that is not 0), or environment
// mapping, u and v from the normal (turned by the world matrix) against the
// directions of two lights' positions, (1 + cos) / 2 each.
void map_texture_coordinates(const ge_state& s, const vertex_format& f, u32 n) {
    const float* m = s.texture_matrix;
    for (u32 i = 0; i < n; ++i) {
        decoded_vertex& v = vertices[i];
        if (s.tex_map_mode == 1) {
            float src[3];
            switch (s.tex_proj_mode) {
                case 0: std::copy(v.position, v.position + 3, src); break;
                case 1: src[0] = v.uv[0], src[1] = v.uv[1], src[2] = 1.0f; break;
                default: {
                    std::copy(v.normal, v.normal + 3, src);
                    const float l = length3(src);
                    if (s.tex_proj_mode == 2 && l > 0)
                        for (float& c : src) c /= l;
                    break;
                }
            }
            float t[3];
            for (int r = 0; r < 3; ++r)
                t[r] = m[r] * src[0] + m[4 + r] * src[1] + m[8 + r] * src[2] + m[12 + r];
            const float q = t[2] != 0.0f ? t[2] : 1.0f;
            v.uv[0] = t[0] / q;
            v.uv[1] = t[1] / q;
        } else if (f.normal_format) {
            const float* w = s.world;
            float nrm[3];
            for (int r = 0; r < 3; ++r)
                nrm[r] = w[r] * v.normal[0] + w[4 + r] * v.normal[1] + w[8 + r] * v.normal[2];
            const float ln = length3(nrm);
            auto cosine = [&](u32 light) {
                const float* p = s.lights[light].position;
                const float lp = length3(p);
                if (ln == 0 || lp == 0) return 0.0f;
                return (nrm[0] * p[0] + nrm[1] * p[1] + nrm[2] * p[2]) / (ln * lp);
            };
            v.uv[0] = (1.0f + cosine(s.env_light_u)) * 0.5f;
            v.uv[1] = (1.0f + cosine(s.env_light_v)) * 0.5f;
        }
    }
}

void draw(ge_state& s, gpu_list& list, u32 primitive, u32 count) {
    vertex_format& f = list.format;
    std::copy(s.morph_weights, s.morph_weights + 8, f.morph_weights);
    const draw_result r = decode_draw(f, primitive, count, list.vertex_address, list.index_address,
                                      s.ambient, vertices);
    if (f.weight_format && !f.through) skin(s, f, r.vertex_count);
    if (s.texture_enable && !f.through && (s.tex_map_mode == 1 || s.tex_map_mode == 2))
        map_texture_coordinates(s, f, r.vertex_count);
    if (s.texture_enable && !f.through && s.tex_map_mode == 3)
        ge_report_unhandled(ge_unhandled::texture_map_mode,
                            "GE texture map mode 3 is drawn with the vertex coordinates");
    // The index address moves on past the indices read; the vertex address stays.
    list.index_address = r.next_index_address;
    if (r.has_color) std::copy(r.last_color, r.last_color + 4, list.color);

    // In clear mode the draw is the clear: it writes its colour and depth into the
    // buffers the clear names, and nothing else. Drawn as well, a depth-only clear
    // would paint the clear colour over the picture.
    if (r.vertex_count != 0) frame_sync_before_draw(s);
    if (s.clear_mode) {
        clear_draw(s, f, r);
        return;
    }
    submit(s, list, r.mode, r.vertex_count);
}

// Tessellated patches: the control points in the draw's format, then triangles. The
// vertex address moves on past the points read (the index address past the indices).
void patch(ge_state& s, gpu_list& list, u32 kind, u32 arg) {
    vertex_format& f = list.format;
    std::copy(s.morph_weights, s.morph_weights + 8, f.morph_weights);
    const u32 ucount = arg & 0xFF, vcount = (arg >> 8) & 0xFF;
    const u32 count = ucount * vcount;
    if (count == 0 || f.position_format == 0) return;
    if (s.patch_prim != 0)
        ge_report_unhandled(ge_unhandled::patch_primitive,
                            "GE patch primitive %u is drawn as triangles", s.patch_prim);
    control_points.resize(count);
    decode_vertices(f, list.vertex_address, list.index_address, count, s.ambient,
                    control_points.data());
    if (f.index_format)
        list.index_address += count * index_size(f.index_format);
    else
        list.vertex_address += count * f.size;
    if (kind == 5)
        tessellate_bezier(control_points.data(), ucount, vcount, s.patch_div_u, s.patch_div_v,
                          f.tc_format == 0, vertices);
    else
        tessellate_spline(control_points.data(), ucount, vcount, (arg >> 16) & 3, (arg >> 18) & 3,
                          s.patch_div_u, s.patch_div_v, f.tc_format == 0, vertices);
    if (vertices.empty() && ucount >= 4 && vcount >= 4)
        ge_report_unhandled(ge_unhandled::patch_too_large,
                            "GE patch of %u x %u points divided %u x %u is too large; not drawn",
                            ucount, vcount, s.patch_div_u, s.patch_div_v);
    if (vertices.empty() || s.clear_mode) return;
    if (f.weight_format && !f.through) skin(s, f, static_cast<u32>(vertices.size()));
    frame_sync_before_draw(s);
    submit(s, list, prim_mode::triangles, static_cast<u32>(vertices.size()));
}

void submit(ge_state& s, gpu_list& list, prim_mode primitive, u32 vertex_count) {
    const vertex_format& f = list.format;
    GLenum mode;
    if (vertex_count == 0 || !gl_primitive(primitive, &mode)) return;

    const bool textured = apply_draw_state(s, list, primitive, cache());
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
    glDrawArrays(mode, 0, static_cast<GLsizei>(vertex_count));
}

// The end of a pass that drew: the picture goes to the frame buffer in VRAM (and stays
// in the display's read-back buffer, the last picture the GE drew).
void read_back(ge_state&) {
    if (frame_sync_write_back())
        cache().memory_changed();
    else
        display_read_back();
}

// Names replaced during the pass can go now: no later draw of the pass uses them.
void end_pass(ge_state&) {
    cache().delete_pending();
}

void reset(ge_state&) {
    draw_state_forget();
    frame_sync_reset();
    cache().reset();
    cache().delete_pending();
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
    b.patch = patch;
    b.clear = nullptr;  // the clear's draws cleared
    // A block transfer copies guest memory only; the OpenGL picture is not touched.
    b.transfer = transfer;
    b.read_back = read_back;
    b.end_pass = end_pass;
    b.reset = reset;
    return b;
}

void gl_backend_install() {
    draw_state_forget();
    frame_sync_forget();
    ge_output = gl_backend();
}
