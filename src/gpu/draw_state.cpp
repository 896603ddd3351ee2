#include "gpu/draw_state.h"

#include <algorithm>
#include <cmath>

#include "gpu/color_test_program.h"
#include "gpu/ge_unhandled.h"

namespace {

// GE test functions: 0 never, 1 always, 2 equal, 3 not equal, 4 less, 5 less or equal,
// 6 greater, 7 greater or equal.
constexpr GLenum stencil_funcs[8] = {GL_NEVER, GL_ALWAYS, GL_EQUAL,   GL_NOTEQUAL,
                                     GL_LESS,  GL_LEQUAL, GL_GREATER, GL_GEQUAL};
// The GE's depth grows towards the viewer, OpenGL's away from it: the orders swap.
constexpr GLenum depth_funcs[8] = {GL_NEVER,   GL_ALWAYS, GL_EQUAL, GL_NOTEQUAL,
                                   GL_GREATER, GL_GEQUAL, GL_LESS,  GL_LEQUAL};
constexpr GLenum stencil_ops[6] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INVERT, GL_INCR, GL_DECR};
// GE blend equations 0-4; 5 (absolute difference) has no OpenGL equation and is drawn
// as a subtraction, which is exact wherever the source is the larger (inverting with
// white, the usual use).
constexpr GLenum blend_equations[6] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT,
                                       GL_MIN,      GL_MAX,           GL_FUNC_SUBTRACT};
// Blend factors 2-9 (0, 1 and 10 depend on the slot). 6-9 are twice the alpha on the
// GE; fixed-function OpenGL has no doubled factor, so they take the plain alpha.
constexpr GLenum alpha_factors[8] = {
    GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
    GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
};
constexpr u32 BLEND_FIX = 10;

u32 byte_of(float c) {
    return static_cast<u32>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
}
bool rgb_is(const float* c, u32 value) {
    return byte_of(c[0]) == value && byte_of(c[1]) == value && byte_of(c[2]) == value;
}
bool rgb_complement(const float* a, const float* b) {
    for (int i = 0; i < 3; ++i)
        if (byte_of(a[i]) + byte_of(b[i]) != 255) return false;
    return true;
}

void set_enabled(GLenum cap, bool on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

void apply_fragment_state(const ge_state& s, prim_mode mode, bool through) {
    // Rectangles are never culled; their corners come in the order the pair gave them.
    set_enabled(GL_CULL_FACE, s.cull_enable && mode != prim_mode::quads);
    // Bit 0 set is the SDK's clockwise on the screen, whose y grows downwards; OpenGL's
    // window y grows upwards, which turns the winding around.
    glFrontFace(s.front_face ? GL_CCW : GL_CW);
    glShadeModel(s.smooth_shading ? GL_SMOOTH : GL_FLAT);
    set_enabled(GL_DITHER, s.dither_enable);

    set_enabled(GL_BLEND, s.blend_enable);
    if (s.blend_enable) {
        if ((s.blend_src >= 6 && s.blend_src <= 9) || (s.blend_dst >= 6 && s.blend_dst <= 9))
            ge_report_unhandled(ge_unhandled::blend_doubled,
                                "GE blend factors %u/%u (twice the alpha) are drawn with the "
                                "plain alpha",
                                s.blend_src, s.blend_dst);
        if (s.blend_op == 5)
            ge_report_unhandled(ge_unhandled::blend_absolute,
                                "GE blend equation 5 (absolute difference) is drawn as a "
                                "subtraction");
    }
    if (gl_blend b; gl_blend_state(s, &b)) {
        glBlendFunc(b.src, b.dst);
        glBlendEquation(b.equation);
        if (b.uses_constant)
            glBlendColor(b.constant_color[0], b.constant_color[1], b.constant_color[2],
                         b.constant_color[3]);
    }

    set_enabled(GL_DEPTH_TEST, s.depth_test_enable);
    if (GLenum f; gl_depth_func(s.depth_func, &f)) glDepthFunc(f);
    glDepthMask(s.depth_write_off ? GL_FALSE : GL_TRUE);
    // Through-mode depth is the GE's own 0-65535 and is never clipped.
    set_enabled(GL_DEPTH_CLAMP, through);

    set_enabled(GL_STENCIL_TEST, s.stencil_test_enable);
    if (GLenum f; gl_stencil_func(s.stencil_func, &f))
        glStencilFunc(f, s.stencil_ref, s.stencil_mask);
    GLenum fail, zfail, zpass;
    if (gl_stencil_op(s.stencil_fail, &fail) && gl_stencil_op(s.stencil_zfail, &zfail) &&
        gl_stencil_op(s.stencil_zpass, &zpass))
        glStencilOp(fail, zfail, zpass);
    // The GE's alpha channel is its stencil: the alpha mask guards both.
    glStencilMask(~s.pixel_mask_alpha & 0xFFu);
    const gl_color_mask m = gl_color_mask_of(s);
    for (u32 c = 0; c < 3; ++c) {
        const u32 bits = (s.pixel_mask_rgb >> (8 * c)) & 0xFF;
        if (bits != 0 && bits != 0xFF)
            ge_report_unhandled(ge_unhandled::pixel_mask_partial,
                                "GE pixel mask 0x%06X blocks part of a channel; drawn as "
                                "whole channels",
                                s.pixel_mask_rgb);
    }
    glColorMask(m.r, m.g, m.b, m.a);

    set_enabled(GL_COLOR_LOGIC_OP, s.logic_op_enable);
    if (GLenum op; gl_logic_op(s.logic_op, &op)) glLogicOp(op);

    // The alpha test compares the fragment's alpha with the reference (both under the
    // mask: OpenGL compares the whole alpha, the SDK's mask 0xFF).
    set_enabled(GL_ALPHA_TEST, s.alpha_test_enable);
    if (s.alpha_test_enable && s.alpha_mask != 0xFF)
        ge_report_unhandled(ge_unhandled::alpha_test_mask,
                            "GE alpha-test mask 0x%02X is drawn as 0xFF", s.alpha_mask);
    if (GLenum f; gl_stencil_func(s.alpha_func, &f))
        glAlphaFunc(f, static_cast<float>(s.alpha_ref & s.alpha_mask) / 255.0f);

    // The GE always scissors; its corners are inclusive and y grows downwards.
    const gl_rect r = gl_scissor_rect(s);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x, r.y, r.width, r.height);
}

// Lights live in world space: their positions and directions are given with the view
// matrix loaded, so OpenGL carries them into eye space as it does the vertices.
void apply_lighting(ge_state& s, bool through) {
    const bool on = (s.light_enable & 0x80000000u) && !through;
    if (!on) {
        glDisable(GL_LIGHTING);
        for (u32 n = 0; n < GE_LIGHTS; ++n) glDisable(GL_LIGHT0 + n);
        return;
    }
    glEnable(GL_LIGHTING);
    glEnable(GL_NORMALIZE);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, s.global_ambient);
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL,
                  s.separate_specular ? GL_SEPARATE_SPECULAR_COLOR : GL_SINGLE_COLOR);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(s.view);
    static constexpr float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (u32 n = 0; n < GE_LIGHTS; ++n) {
        const GLenum light = GL_LIGHT0 + n;
        if (!(s.light_enable & (1u << n))) {
            glDisable(light);
            continue;
        }
        ge_light& l = s.lights[n];
        glEnable(light);
        // Type 0 is directional (w 0: the position is the direction towards the light),
        // 1 a point and 2 a spot light.
        l.position[3] = l.type == 0 ? 0.0f : 1.0f;
        l.direction[3] = 0.0f;
        glLightfv(light, GL_POSITION, l.position);
        glLightfv(light, GL_AMBIENT, l.ambient);
        glLightfv(light, GL_DIFFUSE, l.diffuse);
        // Kind 0 lights only diffusely.
        glLightfv(light, GL_SPECULAR, l.kind == 0 ? black : l.specular);
        if (l.kind == 2)
            ge_report_unhandled(ge_unhandled::powered_diffuse,
                                "GE light kind 2 (powered diffuse) is drawn as diffuse and "
                                "specular");
        // No attenuation set at all is none, not a division by zero.
        const bool attenuated = l.constant_attenuation != 0.0f || l.linear_attenuation != 0.0f ||
                                l.quadratic_attenuation != 0.0f;
        glLightf(light, GL_CONSTANT_ATTENUATION, attenuated ? l.constant_attenuation : 1.0f);
        glLightf(light, GL_LINEAR_ATTENUATION, attenuated ? l.linear_attenuation : 0.0f);
        glLightf(light, GL_QUADRATIC_ATTENUATION, attenuated ? l.quadratic_attenuation : 0.0f);
        if (l.type == 2) {
            glLightfv(light, GL_SPOT_DIRECTION, l.direction);
            glLightf(light, GL_SPOT_EXPONENT, std::clamp(l.spot_exponent, 0.0f, 128.0f));
            // The GE keeps the cosine of the cone's half angle, OpenGL the angle.
            const float cutoff = std::acos(std::clamp(l.spot_cutoff, 0.0f, 1.0f));
            glLightf(light, GL_SPOT_CUTOFF, cutoff * 57.29578f);
        } else {
            glLightf(light, GL_SPOT_CUTOFF, 180.0f);
        }
    }
}

void apply_transform(const ge_state& s, bool through) {
    glMatrixMode(GL_PROJECTION);
    if (through) {
        // Pixels from the top left, and the GE's depth 65535 (near) to 0 (far) onto
        // OpenGL's 0 to 1.
        glLoadIdentity();
        glOrtho(0.0, 480.0, 272.0, 0.0, -65535.0, 0.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_CLIP_PLANE0);
        glDisable(GL_CLIP_PLANE1);
        return;
    }
    float viewport[16];
    gl_viewport_matrix(s, viewport);
    glLoadMatrixf(viewport);
    glMultMatrixf(s.projection);
    // The depth range: depths outside min_z-max_z are not drawn. Two planes in the GE's
    // clip space, given with the modelview at identity so they are eye planes.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    double planes[2][4];
    const bool clip = gl_depth_range_planes(s, planes);
    for (int i = 0; i < 2; ++i) {
        if (clip) glClipPlane(GL_CLIP_PLANE0 + i, planes[i]);
        set_enabled(GL_CLIP_PLANE0 + i, clip);
    }
    glLoadMatrixf(s.view);
    glMultMatrixf(s.world);
}

// Linear fog in eye distance from near (no fog) to far (all fog colour).
void apply_fog(const ge_state& s, bool through) {
    const bool on = s.fog_enable && !through && s.fog_slope != 0.0f;
    set_enabled(GL_FOG, on);
    if (!on) return;
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, s.fog_far - 1.0f / s.fog_slope);
    glFogf(GL_FOG_END, s.fog_far);
    glFogfv(GL_FOG_COLOR, s.fog_color);
}

// The texture function on OpenGL's combiner: the colour part by the GE's function, the
// alpha part the texture's only when the function takes it (bit 8), and bit 16 doubles
// the colour. 0 modulate, 1 decal, 2 blend (with the environment colour), 3 replace,
// 4 add, as GL_MODULATE, GL_DECAL, GL_BLEND, GL_REPLACE and GL_ADD define them.
// What the texture environment holds, so a draw with the same function makes no
// calls: llvmpipe rebuilds its fragment program after any glTexEnv, even one that
// changes nothing, which made every draw about 30 us dearer.
struct texture_env {
    bool valid;
    u8 function, alpha, color_double;
    float color[4];
} applied_env;

void apply_texture_function(const ge_state& s) {
    if (s.tex_function > 4) return;
    texture_env& e = applied_env;
    if (e.valid && e.function == s.tex_function && e.alpha == s.tex_alpha &&
        e.color_double == s.tex_color_double && std::equal(e.color, e.color + 4, s.tex_env_color))
        return;
    e = {true, s.tex_function, s.tex_alpha, s.tex_color_double, {}};
    std::copy(s.tex_env_color, s.tex_env_color + 4, e.color);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    GLenum rgb = GL_MODULATE;
    GLenum arg0 = GL_TEXTURE, arg1 = GL_PRIMARY_COLOR, arg2 = GL_TEXTURE;
    GLenum op2 = GL_SRC_ALPHA;
    switch (s.tex_function) {
        case 0: rgb = GL_MODULATE; break;
        case 1: rgb = s.tex_alpha ? GL_INTERPOLATE : GL_REPLACE; break;  // texture over colour
        case 2:
            rgb = GL_INTERPOLATE;  // env colour x texture + colour x (1 - texture)
            arg0 = GL_CONSTANT;
            op2 = GL_SRC_COLOR;
            break;
        case 3: rgb = GL_REPLACE; break;
        default: rgb = GL_ADD; break;
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, rgb);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, arg0);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, arg1);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, arg2);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, op2);

    GLenum alpha = GL_REPLACE, alpha_source = GL_PRIMARY_COLOR;
    if (s.tex_alpha && s.tex_function != 1) {
        alpha = s.tex_function == 3 ? GL_REPLACE : GL_MODULATE;
        alpha_source = GL_TEXTURE;
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, alpha);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, alpha_source);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, s.tex_color_double ? 2.0f : 1.0f);
    glTexEnvf(GL_TEXTURE_ENV, GL_ALPHA_SCALE, 1.0f);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, s.tex_env_color);
}

// Filter bit 0 is linear; with bit 2 the minification also walks the mipmap chain
// (bit 0 within a level, bit 1 across levels).
GLenum min_filter_of(u32 f) {
    if (!(f & 4)) return (f & 1) ? GL_LINEAR : GL_NEAREST;
    static constexpr GLenum mip[4] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                      GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR};
    return mip[f & 3];
}

bool apply_texture(ge_state& s, bool through, texture_cache& cache) {
    u32 name = 0;
    if (s.texture_enable) name = cache.use(s.levels, s.tex_mode, s.palette);
    set_enabled(GL_TEXTURE_2D, name != 0);

    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    if (name == 0) {
        glMatrixMode(GL_MODELVIEW);
        return false;
    }
    // Parameters belong to the bound texture, so they are set after binding.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter_of(s.min_filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    (s.mag_filter & 1) ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S,
                    s.wrap_s_clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T,
                    s.wrap_t_clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    apply_texture_function(s);

    // Through-mode coordinates count texels of level 0 (the GE ignores scale and offset
    // there); elsewhere they are u x scale + offset.
    if (through) {
        glScalef(1.0f / static_cast<float>(s.levels[0].width),
                 1.0f / static_cast<float>(s.levels[0].height), 1.0f);
    } else if (s.tex_map_mode == 0) {
        glTranslatef(s.tex_offset_u, s.tex_offset_v, 0.0f);
        glScalef(s.tex_scale_u, s.tex_scale_v, 1.0f);
    }  // the other map modes made the coordinates on the CPU
    glMatrixMode(GL_MODELVIEW);
    return true;
}

// The material; with a vertex colour, the colours the material mode names take it.
// OpenGL lets the vertex colour stand for one material colour or for ambient and
// diffuse together, so a mode naming the specular with another colour keeps the
// specular from 0x57 (reported once).
void apply_material(const ge_state& s, const vertex_format& f) {
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, s.ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, s.diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, s.specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, s.emissive);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(s.shininess, 0.0f, 128.0f));
    GLenum source = 0;
    switch (s.material_mode) {
        case 1: source = GL_AMBIENT; break;
        case 2: source = GL_DIFFUSE; break;
        case 4: source = GL_SPECULAR; break;
        case 3:
        case 7: source = GL_AMBIENT_AND_DIFFUSE; break;
        case 5: source = GL_AMBIENT; break;
        case 6: source = GL_DIFFUSE; break;
        default: break;
    }
    if (f.color_format != 0 && source != 0) {
        if ((s.material_mode & 4) && s.material_mode != 4 && (s.light_enable & 0x80000000u))
            ge_report_unhandled(ge_unhandled::material_specular,
                                "GE material mode %u: the vertex colour does not stand for the "
                                "specular colour",
                                s.material_mode);
        glColorMaterial(GL_FRONT_AND_BACK, source);
        glEnable(GL_COLOR_MATERIAL);
    } else {
        glDisable(GL_COLOR_MATERIAL);
    }
}

}  // namespace

bool gl_depth_func(u32 ge_func, GLenum* out) {
    if (ge_func >= 8) return false;
    *out = depth_funcs[ge_func];
    return true;
}

bool gl_stencil_func(u32 ge_func, GLenum* out) {
    if (ge_func >= 8) return false;
    *out = stencil_funcs[ge_func];
    return true;
}

bool gl_stencil_op(u32 ge_op, GLenum* out) {
    if (ge_op >= 6) return false;
    *out = stencil_ops[ge_op];
    return true;
}

bool gl_logic_op(u32 ge_op, GLenum* out) {
    if (ge_op >= 16) return false;
    *out = GL_CLEAR + ge_op;  // the GE's order is OpenGL's, clear to set
    return true;
}

bool gl_blend_equation(u32 ge_op, GLenum* out) {
    if (ge_op >= 6) return false;
    *out = blend_equations[ge_op];
    return true;
}

bool gl_primitive(prim_mode mode, GLenum* out) {
    switch (mode) {
        case prim_mode::points: *out = GL_POINTS; return true;
        case prim_mode::lines: *out = GL_LINES; return true;
        case prim_mode::line_strip: *out = GL_LINE_STRIP; return true;
        case prim_mode::triangles: *out = GL_TRIANGLES; return true;
        case prim_mode::triangle_strip: *out = GL_TRIANGLE_STRIP; return true;
        case prim_mode::triangle_fan: *out = GL_TRIANGLE_FAN; return true;
        case prim_mode::quads: *out = GL_QUADS; return true;
        default: return false;
    }
}

bool gl_blend_state(const ge_state& s, gl_blend* out) {
    if (s.blend_src > BLEND_FIX || s.blend_dst > BLEND_FIX) return false;
    if (!gl_blend_equation(s.blend_op, &out->equation)) return false;
    out->uses_constant = false;
    for (float& c : out->constant_color) c = 1.0f;

    // A fixed colour of black or white is the factor zero or one; any other needs
    // OpenGL's one blend colour. When both slots need it and their colours are neither
    // equal nor complementary, the source's colour serves both.
    auto fixed = [out](const float* c) -> GLenum {
        if (rgb_is(c, 0)) return GL_ZERO;
        if (rgb_is(c, 255)) return GL_ONE;
        if (!out->uses_constant) {
            out->uses_constant = true;
            std::copy(c, c + 3, out->constant_color);
            return GL_CONSTANT_COLOR;
        }
        if (rgb_complement(c, out->constant_color)) return GL_ONE_MINUS_CONSTANT_COLOR;
        return GL_CONSTANT_COLOR;
    };
    switch (s.blend_src) {
        case 0: out->src = GL_DST_COLOR; break;
        case 1: out->src = GL_ONE_MINUS_DST_COLOR; break;
        case BLEND_FIX: out->src = fixed(s.blend_fix_src); break;
        default: out->src = alpha_factors[s.blend_src - 2]; break;
    }
    switch (s.blend_dst) {
        case 0: out->dst = GL_SRC_COLOR; break;
        case 1: out->dst = GL_ONE_MINUS_SRC_COLOR; break;
        case BLEND_FIX: out->dst = fixed(s.blend_fix_dst); break;
        default: out->dst = alpha_factors[s.blend_dst - 2]; break;
    }
    return true;
}

gl_color_mask gl_color_mask_of(const ge_state& s) {
    // A channel is written unless the mask blocks all its bits; partial masks of a
    // channel are reported (OpenGL masks whole channels).
    return {(s.pixel_mask_rgb & 0xFF) != 0xFF, ((s.pixel_mask_rgb >> 8) & 0xFF) != 0xFF,
            ((s.pixel_mask_rgb >> 16) & 0xFF) != 0xFF, s.pixel_mask_alpha != 0xFF};
}

gl_rect gl_scissor_rect(const ge_state& s) {
    const i32 x1 = static_cast<i32>(s.scissor_x1), y1 = static_cast<i32>(s.scissor_y1);
    const i32 x2 = static_cast<i32>(s.scissor_x2), y2 = static_cast<i32>(s.scissor_y2);
    gl_rect r;
    r.x = x1;
    r.width = std::max(0, x2 - x1 + 1);
    r.height = std::max(0, y2 - y1 + 1);
    r.y = 272 - (y1 + r.height);  // OpenGL's rows count from the bottom
    return r;
}

void gl_viewport_matrix(const ge_state& s, float* m) {
    // GE ndc -> screen pixels (y down) and GE depth -> OpenGL's ndc on the 480 x 272
    // viewport, where OpenGL depth is 1 - GE depth / 65535 as in through mode.
    for (int i = 0; i < 16; ++i) m[i] = 0.0f;
    m[0] = s.viewport_scale[0] / 240.0f;
    m[12] = (s.viewport_center[0] - s.offset_x) / 240.0f - 1.0f;
    m[5] = -s.viewport_scale[1] / 136.0f;
    m[13] = 1.0f - (s.viewport_center[1] - s.offset_y) / 136.0f;
    m[10] = -2.0f * s.viewport_scale[2] / 65535.0f;
    m[14] = 1.0f - 2.0f * s.viewport_center[2] / 65535.0f;
    m[15] = 1.0f;
}

bool gl_depth_range_planes(const ge_state& s, double (*planes)[4]) {
    if (s.min_z == 0 && s.max_z >= 65535) return false;  // OpenGL's own clipping does it
    // In clip space: z x scale + w x centre >= min_z x w, and <= max_z x w; an eye
    // plane is the clip plane times the projection.
    const double sz = s.viewport_scale[2], cz = s.viewport_center[2];
    const double clip[2][4] = {{0, 0, sz, cz - s.min_z}, {0, 0, -sz, s.max_z - cz}};
    for (int p = 0; p < 2; ++p)
        for (int col = 0; col < 4; ++col) {
            double v = 0;
            for (int row = 0; row < 4; ++row) v += clip[p][row] * s.projection[4 * col + row];
            planes[p][col] = v;
        }
    return true;
}

float gl_depth_of_ge_z(float z) {
    return 1.0f - std::clamp(z, 0.0f, 65535.0f) / 65535.0f;
}

void draw_state_forget() {
    applied_env.valid = false;
    color_test_forget();
}

bool apply_draw_state(ge_state& s, const gpu_list& list, prim_mode mode, texture_cache& cache) {
    const bool through = list.format.through;
    apply_fragment_state(s, mode, through);
    apply_lighting(s, through);
    apply_transform(s, through);
    apply_fog(s, through);
    const bool textured = apply_texture(s, through, cache);
    apply_material(s, list.format);
    apply_color_test(s, textured, s.fog_enable && !through && s.fog_slope != 0.0f);
    return textured;
}
