#include "gpu/gl_backend.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/guest_log.h"
#include "core/memory.h"
#include "gpu/display_output.h"
#include "gpu/ge_list_queue.h"
#include "gpu/ge_state.h"
#include "gpu/vertex_decoder.h"
#include "platform/gl_context.h"

namespace {

constexpr u32 LIST = 0x08100000;
constexpr u32 VERTS = 0x08200000;
constexpr u32 CLEAR_VERTS = 0x08210000;
constexpr u32 TEX = 0x08300000;
constexpr u32 CLUT = 0x08380000;
constexpr u32 END = 0x0C000000;

// Vertex-type bits.
constexpr u32 THROUGH = 1u << 23;
constexpr u32 TC16 = 2;
constexpr u32 POS16 = 2u << 7;
constexpr u32 POSF = 3u << 7;
constexpr u32 NRMF = 3u << 5;
constexpr u32 color_bits(u32 format) {
    return format << 2;
}

u32 w(u32 cmd, u32 arg) {
    return (cmd << 24) | (arg & 0xFFFFFF);
}
// A float as a command argument (its upper 24 bits).
u32 fw(u32 cmd, float f) {
    return w(cmd, std::bit_cast<u32>(f) >> 8);
}

struct vtx {
    float u, v;
    u32 color;
    float x, y, z;
    float nx = 0, ny = 0, nz = 0;
};

// Writes vertices in the layout the vertex type gives them.
void put_vertices(u32 vtype, const std::vector<vtx>& vs, u32 at = VERTS) {
    const vertex_format f = decode_vertex_type(vtype);
    for (std::size_t i = 0; i < vs.size(); ++i) {
        const u32 a = at + static_cast<u32>(i) * f.size;
        const vtx& v = vs[i];
        auto put3 = [](u32 p, u32 format, float x, float y, float z) {
            if (format == 2) {
                mem_write16(p, static_cast<u16>(static_cast<i32>(x)));
                mem_write16(p + 2, static_cast<u16>(static_cast<i32>(y)));
                mem_write16(p + 4, static_cast<u16>(static_cast<i32>(z)));
            } else {
                mem_write32(p, std::bit_cast<u32>(x));
                mem_write32(p + 4, std::bit_cast<u32>(y));
                mem_write32(p + 8, std::bit_cast<u32>(z));
            }
        };
        if (f.tc_format == 2) {
            mem_write16(a + f.tc_offset, static_cast<u16>(v.u));
            mem_write16(a + f.tc_offset + 2, static_cast<u16>(v.v));
        } else if (f.tc_format == 3) {
            mem_write32(a + f.tc_offset, std::bit_cast<u32>(v.u));
            mem_write32(a + f.tc_offset + 4, std::bit_cast<u32>(v.v));
        }
        if (f.color_format == 7)
            mem_write32(a + f.color_offset, v.color);
        else if (f.color_format != 0)
            mem_write16(a + f.color_offset, static_cast<u16>(v.color));
        if (f.normal_format) put3(a + f.normal_offset, f.normal_format, v.nx, v.ny, v.nz);
        if (f.position_format) put3(a + f.position_offset, f.position_format, v.x, v.y, v.z);
    }
}

// The commands of one draw from `at`.
std::vector<u32> draw_cmds(u32 vtype, u32 primitive, u32 count, u32 at = VERTS) {
    return {w(0x10, (at >> 8) & 0xFF0000), w(0x12, vtype), w(0x01, at & 0xFFFFFF),
            w(0x04, primitive << 16 | count)};
}

void append(std::vector<u32>& to, const std::vector<u32>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The GE's clear: clear mode on with its buffers, one through-mode sprite in the clear
// colour (ABGR) at depth z over the screen, clear mode off.
std::vector<u32> clear_cmds(u32 abgr, u32 flags = 7, u32 z = 0) {
    const u32 vtype = THROUGH | POS16 | color_bits(7);
    put_vertices(vtype, {{0, 0, abgr, 0, 0, float(z)}, {0, 0, abgr, 480, 272, float(z)}},
                 CLEAR_VERTS);
    std::vector<u32> c = {w(0xD3, 1 | flags << 8)};
    append(c, draw_cmds(vtype, 6, 2, CLEAR_VERTS));
    c.push_back(w(0xD3, 0));
    return c;
}

// The draw state OpenGL holds.
GLint gl_int(GLenum what) {
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
}

class gl_backend_test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string message;
        ASSERT_TRUE(gl_context_open(&message)) << "no OpenGL context: " << message;
        ASSERT_TRUE(mem_alloc());
        mem_clear();
        ge_output = gl_backend();
        ge_reset();
        display_state.readback.fill(0);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        ge_reset();
        ge_output = {};
    }
    // Queues the words and an end command as one list and runs a pass (sceGeDrawSync).
    void run(const std::vector<u32>& words) {
        u32 a = LIST;
        for (u32 word : words) {
            mem_write32(a, word);
            a += 4;
        }
        mem_write32(a, END);
        auto* list = new gpu_list{};
        list->address = LIST;
        list->format = decode_vertex_type(0);
        ASSERT_GT(enqueue_list(list), 0);
        run_lists();
    }
    // The picture at screen pixel (x, y) from the top left, 0xRRGGBB.
    static u32 pixel(int x, int y) {
        const u32 p = display_state.readback[(271 - y) * READBACK_WIDTH + x];  // R, G, B, A
        return (p & 0xFF) << 16 | (p & 0xFF00) | ((p >> 16) & 0xFF);
    }
};

// Channels of two 0xRRGGBB colours within `tolerance` of each other.
::testing::AssertionResult near_rgb(u32 got, u32 want, int tolerance = 2) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = (got >> shift) & 0xFF, b = (want >> shift) & 0xFF;
        if (std::abs(a - b) > tolerance)
            return ::testing::AssertionFailure()
                   << std::hex << "got 0x" << got << ", want 0x" << want;
    }
    return ::testing::AssertionSuccess();
}

// A through-mode sprite lands on the pixels its corners name, in its second vertex's
// colour decoded by the vertex's colour format.
TEST_F(gl_backend_test, through_sprites_in_each_vertex_colour_format) {
    struct row {
        u32 format, color, rgb;
    } rows[] = {
        {4, 0x07E0, 0x00FF00},      // 5-6-5 green
        {5, 0x801F, 0xFF0000},      // 5-5-5-1 red, opaque
        {6, 0xFF00, 0x0000FF},      // 4-4-4-4 blue, opaque
        {7, 0xFF00FFFF, 0xFFFF00},  // 8-8-8-8 red and green
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        const u32 vtype = THROUGH | POS16 | color_bits(r.format);
        put_vertices(vtype, {{0, 0, 0, 10, 20, 0}, {0, 0, r.color, 30, 40, 0}});
        std::vector<u32> l = clear_cmds(0xFF000000);
        append(l, draw_cmds(vtype, 6, 2));
        run(l);
        EXPECT_EQ(pixel(20, 30), r.rgb);
        EXPECT_EQ(pixel(10, 20), r.rgb);
        EXPECT_EQ(pixel(29, 39), r.rgb);
        EXPECT_EQ(pixel(30, 30), 0u);
        EXPECT_EQ(pixel(20, 40), 0u);
        EXPECT_EQ(pixel(9, 19), 0u);
    }
}

// The index address moves on past the indices a draw read, so the next draw takes the
// following ones; the vertex address stays where its command put it.
TEST_F(gl_backend_test, draws_carry_the_index_address_over) {
    constexpr u32 INDICES = 0x08220000;
    const u32 vtype = THROUGH | POS16 | color_bits(7);
    put_vertices(vtype, {{0, 0, 0xFF0000FF, 10, 10, 0},
                         {0, 0, 0xFF0000FF, 20, 20, 0},
                         {0, 0, 0xFF00FF00, 30, 30, 0},
                         {0, 0, 0xFF00FF00, 40, 40, 0}});
    for (u32 i = 0; i < 4; ++i) mem_write8(INDICES + i, static_cast<u8>(i));
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, {w(0x02, INDICES & 0xFFFFFF)});
    append(l, draw_cmds(vtype | 1u << 11, 6, 2));
    l.push_back(w(0x04, 6u << 16 | 2));
    run(l);
    EXPECT_EQ(pixel(15, 15), 0xFF0000u);
    EXPECT_EQ(pixel(35, 35), 0x00FF00u);

    put_vertices(vtype, {{0, 0, 0xFFFF0000, 50, 50, 0}, {0, 0, 0xFFFF0000, 60, 60, 0}});
    l = clear_cmds(0xFF000000);
    append(l, draw_cmds(vtype, 6, 2));
    l.push_back(w(0x04, 6u << 16 | 2));
    run(l);
    EXPECT_EQ(pixel(55, 55), 0x0000FFu);
    EXPECT_EQ(pixel(35, 35), 0u);  // the same two vertices again, not the next two
}

// Four quadrants red, green, blue, white in an 8 x 8 level whose lines are 16 texels
// apart (the rest of each line is black: a texture read as contiguous lines shears).
struct texture_case {
    const char* name;
    u32 format;
    u32 texel_bytes_x2;  // bytes per texel x 2 (1 for 4-bit texels)
    u32 quadrant[4];     // the texels (or palette indices) of the four colours
};

void put_texture(const texture_case& t) {
    constexpr u32 BUFFER_WIDTH = 16;
    for (u32 y = 0; y < 8; ++y) {
        for (u32 x = 0; x < 8; ++x) {
            const u32 texel = t.quadrant[(y >= 4) * 2 + (x >= 4)];
            const u32 index = y * BUFFER_WIDTH + x;
            switch (t.texel_bytes_x2) {
                case 1: {
                    const u32 a = TEX + index / 2;
                    const u32 old = mem_read8(a);
                    mem_write8(a,
                               (index & 1) ? ((old & 0x0F) | texel << 4) : ((old & 0xF0) | texel));
                    break;
                }
                case 2: mem_write8(TEX + index, texel); break;
                case 4: mem_write16(TEX + 2 * index, texel); break;
                default: mem_write32(TEX + 4 * index, texel); break;
            }
        }
    }
}

std::vector<u32> texture_cmds(u32 format, u32 buffer_width = 16) {
    return {w(0xC3, format),
            w(0xB8, 3 | 3 << 8),
            w(0xA0, TEX & 0xFFFFFF),
            w(0xA8, buffer_width | ((TEX >> 24) & 0xF) << 16),
            w(0x1E, 1),
            w(0xC9, 3 | 0x100)};  // replace, with the texture's alpha
}

TEST_F(gl_backend_test, through_sprites_textured_in_each_texture_format) {
    const texture_case cases[] = {
        {"5-6-5", 0, 4, {0x001F, 0x07E0, 0xF800, 0xFFFF}},
        {"5-5-5-1", 1, 4, {0x801F, 0x83E0, 0xFC00, 0xFFFF}},
        {"4-4-4-4", 2, 4, {0xF00F, 0xF0F0, 0xFF00, 0xFFFF}},
        {"8-8-8-8", 3, 8, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}},
        {"4-bit indexed", 4, 1, {1, 2, 3, 4}},
        {"8-bit indexed", 5, 2, {1, 2, 3, 4}},
        {"16-bit indexed", 6, 4, {1, 2, 3, 4}},
        {"32-bit indexed", 7, 8, {1, 2, 3, 4}},
    };
    // A 32-bit palette: entries 1-4 red, green, blue, white.
    const u32 palette[8] = {0, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF, 0, 0, 0};
    for (u32 i = 0; i < 8; ++i) mem_write32(CLUT + 4 * i, palette[i]);
    for (const texture_case& t : cases) {
        SCOPED_TRACE(t.name);
        std::memset(mem_ram_ptr(TEX), 0, 4096);
        put_texture(t);
        const u32 vtype = THROUGH | TC16 | POS16;
        // Twice the texture's size: texel (x, y) covers pixels 40 + 2x, 40 + 2y.
        put_vertices(vtype, {{0, 0, 0, 40, 40, 0}, {8, 8, 0, 56, 56, 0}});
        std::vector<u32> l = clear_cmds(0xFF000000);
        append(l, {w(0xB0, CLUT & 0xFFFFFF), w(0xB1, (CLUT >> 8) & 0xFF0000),
                   w(0xC5, 3 | 0xFF << 8), w(0xC4, 1)});
        append(l, texture_cmds(t.format));
        append(l, draw_cmds(vtype, 6, 2));
        run(l);
        EXPECT_EQ(pixel(41, 41), 0xFF0000u);
        EXPECT_EQ(pixel(54, 41), 0x00FF00u);
        EXPECT_EQ(pixel(41, 54), 0x0000FFu);
        EXPECT_EQ(pixel(55, 55), 0xFFFFFFu);
        EXPECT_EQ(pixel(47, 49), 0x0000FFu);  // texel (3, 4): the second half's first line
        EXPECT_EQ(pixel(56, 56), 0u);
    }
}

// A 4-bit font-style texture with a 5-5-5-1 palette whose entries start at 16, and a
// DXT1 texture of two blocks, drawn through the whole path.
TEST_F(gl_backend_test, palette_start_and_dxt1_reach_the_picture) {
    mem_write16(CLUT + 32, 0x801F);  // entry 16: red
    mem_write16(CLUT + 34, 0x83E0);  // entry 17: green
    mem_write16(CLUT, 0xFFFF);       // entry 0: white, what no start index would show
    for (u32 i = 0; i < 32; ++i) mem_write8(TEX + i, 0x10);  // left texel 0, right 1
    const u32 vtype = THROUGH | TC16 | POS16;
    put_vertices(vtype, {{0, 0, 0, 40, 40, 0}, {8, 8, 0, 56, 56, 0}});
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, {w(0xB0, CLUT & 0xFFFFFF), w(0xB1, (CLUT >> 8) & 0xFF0000),
               w(0xC5, 1 | 0xFF << 8 | 1 << 16), w(0xC4, 4)});
    append(l, texture_cmds(4, 8));
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    EXPECT_EQ(pixel(40, 41), 0xFF0000u);
    EXPECT_EQ(pixel(42, 41), 0x00FF00u);

    // DXT1: block 0 red, block 1 (the next 8 bytes) blue, 8 x 4 texels.
    mem_write32(TEX, 0);
    mem_write16(TEX + 4, 0xF800);
    mem_write16(TEX + 6, 0xF800);
    mem_write32(TEX + 8, 0x55555555);  // every texel colour 1
    mem_write16(TEX + 12, 0xF800);
    mem_write16(TEX + 14, 0x001F);
    put_vertices(vtype, {{0, 0, 0, 40, 40, 0}, {8, 4, 0, 56, 48, 0}});
    l = clear_cmds(0xFF000000);
    append(l, texture_cmds(8, 8));
    l.push_back(w(0xB8, 3 | 2 << 8));
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    EXPECT_EQ(pixel(41, 41), 0xFF0000u);
    EXPECT_EQ(pixel(54, 46), 0x0000FFu);
}

// World, view and projection all apply, in that order: a triangle around the origin,
// moved right by the world matrix, up by the view and squeezed by the projection.
TEST_F(gl_backend_test, triangle_through_the_three_matrices) {
    std::vector<u32> l = clear_cmds(0xFF000000);
    const float world[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.25f, 0, 0};
    const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.25f, 0};
    const float projection[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    l.push_back(w(0x3A, 0));
    for (float f : world) l.push_back(std::bit_cast<u32>(f) >> 8);
    l.push_back(w(0x3C, 0));
    for (float f : view) l.push_back(std::bit_cast<u32>(f) >> 8);
    l.push_back(w(0x3E, 0));
    for (float f : projection) l.push_back(std::bit_cast<u32>(f) >> 8);
    // No vertex colour: the material ambient colour with its alpha.
    append(l, {w(0x55, 0x00FF00), w(0x58, 0xFF)});
    put_vertices(POSF,
                 {{0, 0, 0, -0.2f, -0.2f, 0}, {0, 0, 0, 0.2f, -0.2f, 0}, {0, 0, 0, 0, 0.2f, 0}});
    append(l, draw_cmds(POSF, 3, 3));
    run(l);
    // Object (0, -0.067) lands at NDC (0.125, 0.183): pixel (270, 111).
    EXPECT_EQ(pixel(270, 111), 0x00FF00u);
    EXPECT_EQ(pixel(240, 111), 0u);  // where it would be without the world matrix
    EXPECT_EQ(pixel(330, 111), 0u);  // without the projection
    EXPECT_EQ(pixel(270, 145), 0u);  // without the view
}

// Clear mode writes its sprite's colour, alpha as stencil and depth into the buffers it
// names, and only those.
TEST_F(gl_backend_test, clear_mode_clears_the_buffers_it_names) {
    auto stencil_at = [](int x, int y) {
        GLubyte s = 0;
        glReadPixels(x, 271 - y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
        return s;
    };
    auto depth_at = [](int x, int y) {
        GLfloat d = 0;
        glReadPixels(x, 271 - y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
        return d;
    };
    run(clear_cmds(0x80402010, 7, 0x4000));
    EXPECT_EQ(pixel(0, 0), 0x102040u);
    EXPECT_EQ(pixel(479, 271), 0x102040u);
    EXPECT_EQ(stencil_at(100, 100), 0x80);
    EXPECT_NEAR(depth_at(100, 100), 1.0 - 0x4000 / 65535.0, 1e-4);

    // Depth only: the colour and the stencil stay.
    run(clear_cmds(0x11FFFFFF, 4, 0xC000));
    EXPECT_EQ(pixel(200, 100), 0x102040u);
    EXPECT_EQ(stencil_at(200, 100), 0x80);
    EXPECT_NEAR(depth_at(200, 100), 1.0 - 0xC000 / 65535.0, 1e-4);

    // Colour only: the stencil and depth stay.
    run(clear_cmds(0x22000080, 1, 0));
    EXPECT_EQ(pixel(300, 200), 0x800000u);
    EXPECT_EQ(stencil_at(300, 200), 0x80);
    EXPECT_NEAR(depth_at(300, 200), 1.0 - 0xC000 / 65535.0, 1e-4);

    // Stencil only.
    run(clear_cmds(0x33FFFFFF, 2, 0));
    EXPECT_EQ(pixel(300, 200), 0x800000u);
    EXPECT_EQ(stencil_at(300, 200), 0x33);
}

// One through-mode sprite with the state commands before it; the state reaches OpenGL
// at the draw.
std::vector<u32> sprite_with(const std::vector<u32>& state) {
    const u32 vtype = THROUGH | POS16 | color_bits(7);
    put_vertices(vtype, {{0, 0, 0xFFFFFFFF, 0, 0, 0}, {0, 0, 0xFFFFFFFF, 1, 1, 0}});
    std::vector<u32> l = state;
    append(l, draw_cmds(vtype, 6, 2));
    return l;
}

// A clear touches only what its sprites cover (right and bottom edges excluded), inside
// the scissor, and only the buffers it names; each sprite clears in its own colour.
TEST_F(gl_backend_test, clear_is_limited_to_its_sprites_and_the_scissor) {
    auto depth_at = [](int x, int y) {
        GLfloat d = 0;
        glReadPixels(x, 271 - y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
        return d;
    };
    constexpr u32 RECTS = 0x08218000;
    const u32 vtype = THROUGH | POS16 | color_bits(7);
    put_vertices(vtype,
                 {{0, 0, 0, 100, 50, 0},
                  {0, 0, 0xFF0000FF, 120, 60, 0},
                  {0, 0, 0, 200, 50, 0},
                  {0, 0, 0xFF00FF00, 220, 60, 0}},
                 RECTS);
    std::vector<u32> l = clear_cmds(0xFF000000, 7, 0);
    append(l, {w(0xD4, 0), w(0xD5, 210 | 271 << 10), w(0xD3, 1 | (1 | 4) << 8)});
    append(l, draw_cmds(vtype, 6, 4, RECTS));
    append(l, {w(0xD3, 0), w(0xD5, 479 | 271 << 10)});
    run(l);
    EXPECT_EQ(pixel(100, 50), 0xFF0000u);
    EXPECT_EQ(pixel(119, 59), 0xFF0000u);
    EXPECT_EQ(pixel(120, 55), 0u);
    EXPECT_EQ(pixel(110, 60), 0u);
    EXPECT_EQ(pixel(99, 55), 0u);
    EXPECT_EQ(pixel(210, 55), 0x00FF00u);
    EXPECT_EQ(pixel(211, 55), 0u);             // past the scissor
    EXPECT_FLOAT_EQ(depth_at(110, 55), 1.0f);  // cleared to the sprite's depth 0
    EXPECT_FLOAT_EQ(depth_at(300, 55), 1.0f);

    // Depth only, at depth 65535: the colour stays and the depth changes in the sprite.
    put_vertices(vtype, {{0, 0, 0, 100, 50, 65535}, {0, 0, 0xFFFFFFFF, 120, 60, 65535}}, RECTS);
    l = {w(0xD3, 1 | 4 << 8)};
    append(l, draw_cmds(vtype, 6, 2, RECTS));
    l.push_back(w(0xD3, 0));
    run(l);
    EXPECT_EQ(pixel(110, 55), 0xFF0000u);
    EXPECT_FLOAT_EQ(depth_at(110, 55), 0.0f);
    EXPECT_FLOAT_EQ(depth_at(130, 55), 1.0f);
}

TEST_F(gl_backend_test, blend_factors_equations_and_fixed_colours) {
    struct row {
        u32 func, fix_src, fix_dst;
        GLenum src, dst, equation;
        u32 blend_color;  // 0xBBGGRR of GL_BLEND_COLOR when a constant is used, else ~0
    } rows[] = {
        {0x032, 0, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, ~0u},
        // Factor 0 and 1 name the other operand's colour.
        {0x100, 0, 0, GL_DST_COLOR, GL_SRC_COLOR, GL_FUNC_SUBTRACT, ~0u},
        {0x211, 0, 0, GL_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_FUNC_REVERSE_SUBTRACT,
         ~0u},
        {0x354, 0, 0, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_MIN, ~0u},
        {0x432, 0, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_MAX, ~0u},
        {0x532, 0, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_SUBTRACT, ~0u},
        // Fixed colours: black and white are zero and one.
        {0x0AA, 0x000000, 0xFFFFFF, GL_ZERO, GL_ONE, GL_FUNC_ADD, ~0u},
        {0x0A2, 0, 0xFFFFFF, GL_SRC_ALPHA, GL_ONE, GL_FUNC_ADD, ~0u},
        {0x03A, 0x996633, 0, GL_CONSTANT_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, 0x996633},
        {0x0A2, 0, 0x123456, GL_SRC_ALPHA, GL_CONSTANT_COLOR, GL_FUNC_ADD, 0x123456},
        // A cross-fade: the destination's colour is the source's complement.
        {0x0AA, 0x404040, 0xBFBFBF, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR, GL_FUNC_ADD,
         0x404040},
        {0x0AA, 0x302010, 0x302010, GL_CONSTANT_COLOR, GL_CONSTANT_COLOR, GL_FUNC_ADD, 0x302010},
        // Two unrelated colours: the source's serves both.
        {0x0AA, 0x302010, 0x605040, GL_CONSTANT_COLOR, GL_CONSTANT_COLOR, GL_FUNC_ADD, 0x302010},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << r.func << " " << r.fix_src << " " << r.fix_dst);
        run(sprite_with({w(0x21, 1), w(0xDF, r.func), w(0xE0, r.fix_src), w(0xE1, r.fix_dst)}));
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_EQ(gl_int(GL_BLEND_SRC_RGB), static_cast<GLint>(r.src));
        EXPECT_EQ(gl_int(GL_BLEND_DST_RGB), static_cast<GLint>(r.dst));
        EXPECT_EQ(gl_int(GL_BLEND_EQUATION_RGB), static_cast<GLint>(r.equation));
        if (r.blend_color != ~0u) {
            GLfloat c[4];
            glGetFloatv(GL_BLEND_COLOR, c);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(c[i], ((r.blend_color >> (8 * i)) & 0xFF) / 255.0, 1e-3) << i;
        }
    }
    run(sprite_with({w(0x21, 0)}));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

// A translucent sprite (the second vertex's alpha, 0x80) blends over the picture, and
// the source's "other colour" factor multiplies by the destination.
TEST_F(gl_backend_test, blending_reaches_the_picture) {
    const u32 vtype = THROUGH | POS16 | color_bits(7);
    put_vertices(vtype, {{0, 0, 0x20FFFFFF, 10, 10, 0}, {0, 0, 0x80FFFFFF, 20, 20, 0}});
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, {w(0x21, 1), w(0xDF, 0x032)});
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    EXPECT_TRUE(near_rgb(pixel(15, 15), 0x808080));

    put_vertices(vtype, {{0, 0, 0xFF0080FF, 10, 10, 0}, {0, 0, 0xFF0080FF, 20, 20, 0}});
    l = clear_cmds(0xFF808080);
    append(l, {w(0x21, 1), w(0xDF, 0x0A0), w(0xE1, 0)});  // source x destination + 0
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    EXPECT_TRUE(near_rgb(pixel(15, 15), 0x804000));
}

TEST_F(gl_backend_test, depth_functions_and_write_mask) {
    const GLenum want[8] = {GL_NEVER,   GL_ALWAYS, GL_EQUAL, GL_NOTEQUAL,
                            GL_GREATER, GL_GEQUAL, GL_LESS,  GL_LEQUAL};
    for (u32 f = 0; f < 8; ++f) {
        run(sprite_with({w(0xDE, f), w(0x23, 1), w(0xE7, f & 1)}));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_EQ(gl_int(GL_DEPTH_FUNC), static_cast<GLint>(want[f])) << f;
        EXPECT_EQ(gl_int(GL_DEPTH_WRITEMASK), (f & 1) ? GL_FALSE : GL_TRUE) << f;
    }
    run(sprite_with({w(0x23, 0)}));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

// Through-mode depth is the GE's 0-65535, larger nearer: with "greater or equal" the
// nearer sprite wins whatever the order, and z far outside -1..1 is drawn.
TEST_F(gl_backend_test, through_mode_depth_test_keeps_the_ge_order) {
    const u32 vtype = THROUGH | POS16 | color_bits(7);
    auto sprite = [&](u32 color, u32 z, u32 at) {
        put_vertices(vtype, {{0, 0, color, 10, 10, float(z)}, {0, 0, color, 30, 30, float(z)}}, at);
        return draw_cmds(vtype, 6, 2, at);
    };
    std::vector<u32> l = clear_cmds(0xFF000000, 7, 0);
    append(l, {w(0xDE, 7), w(0x23, 1)});
    append(l, sprite(0xFF0000FF, 30000, VERTS));
    append(l, sprite(0xFFFF0000, 10000, VERTS + 0x100));  // farther: hidden
    run(l);
    EXPECT_EQ(pixel(20, 20), 0xFF0000u);
    l = sprite(0xFF00FF00, 60000, VERTS + 0x200);  // nearer: drawn
    run(l);
    EXPECT_EQ(pixel(20, 20), 0x00FF00u);
}

TEST_F(gl_backend_test, stencil_functions_and_operations) {
    const GLenum funcs[8] = {GL_NEVER, GL_ALWAYS, GL_EQUAL,   GL_NOTEQUAL,
                             GL_LESS,  GL_LEQUAL, GL_GREATER, GL_GEQUAL};
    const GLenum ops[6] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INVERT, GL_INCR, GL_DECR};
    for (u32 f = 0; f < 8; ++f) {
        const u32 a = f % 6, b = (f + 1) % 6, c = (f + 2) % 6;
        run(sprite_with({w(0x24, 1), w(0xDC, f | (0x10 + f) << 8 | 0xF0 << 16),
                         w(0xDD, a | b << 8 | c << 16)}));
        EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
        EXPECT_EQ(gl_int(GL_STENCIL_FUNC), static_cast<GLint>(funcs[f])) << f;
        EXPECT_EQ(gl_int(GL_STENCIL_REF), static_cast<GLint>(0x10 + f));
        EXPECT_EQ(gl_int(GL_STENCIL_VALUE_MASK), 0xF0);
        EXPECT_EQ(gl_int(GL_STENCIL_FAIL), static_cast<GLint>(ops[a]));
        EXPECT_EQ(gl_int(GL_STENCIL_PASS_DEPTH_FAIL), static_cast<GLint>(ops[b]));
        EXPECT_EQ(gl_int(GL_STENCIL_PASS_DEPTH_PASS), static_cast<GLint>(ops[c]));
    }
}

// The stencil masks a later draw: a sprite writes 1 where it lands, and a full-screen
// sprite that passes only where the stencil equals 1 paints only there.
TEST_F(gl_backend_test, stencil_masks_the_picture) {
    const u32 vtype = THROUGH | POS16 | color_bits(7);
    put_vertices(vtype, {{0, 0, 0xFF000000, 10, 10, 0}, {0, 0, 0xFF000000, 20, 20, 0}}, VERTS);
    put_vertices(vtype, {{0, 0, 0xFFFFFFFF, 0, 0, 0}, {0, 0, 0xFFFFFFFF, 480, 272, 0}},
                 VERTS + 0x100);
    std::vector<u32> l = clear_cmds(0x00000000);
    append(l, {w(0x24, 1), w(0xDC, 1 | 1 << 8 | 0xFF << 16), w(0xDD, 2 << 16 | 2 << 8 | 2)});
    append(l, draw_cmds(vtype, 6, 2, VERTS));
    append(l, {w(0xDC, 2 | 1 << 8 | 0xFF << 16), w(0xDD, 0)});
    append(l, draw_cmds(vtype, 6, 2, VERTS + 0x100));
    run(l);
    EXPECT_EQ(pixel(15, 15), 0xFFFFFFu);
    EXPECT_EQ(pixel(25, 15), 0u);
}

TEST_F(gl_backend_test, logic_operations) {
    for (u32 op = 0; op < 16; ++op) {
        run(sprite_with({w(0x28, 1), w(0xE6, op)}));
        EXPECT_TRUE(glIsEnabled(GL_COLOR_LOGIC_OP));
        EXPECT_EQ(gl_int(GL_LOGIC_OP_MODE), static_cast<GLint>(GL_CLEAR + op)) << op;
    }
    run(sprite_with({w(0x28, 0)}));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_LOGIC_OP));
}

// State that has no table entry (the command processor never stores such values, but
// the drawing side does not rely on it) leaves OpenGL as the last draw set it.
TEST_F(gl_backend_test, values_outside_the_tables_leave_opengl_alone) {
    run(sprite_with({w(0x21, 1), w(0xDF, 0x132), w(0x24, 1), w(0xDC, 2 | 5 << 8 | 0xFF << 16),
                     w(0xDD, 1 | 2 << 8 | 3 << 16)}));
    ge.blend_src = 11;
    ge.stencil_func = 8;
    ge.stencil_zpass = 6;
    run(sprite_with({}));
    EXPECT_EQ(gl_int(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(gl_int(GL_BLEND_EQUATION_RGB), GL_FUNC_SUBTRACT);
    EXPECT_EQ(gl_int(GL_STENCIL_FUNC), GL_EQUAL);
    EXPECT_EQ(gl_int(GL_STENCIL_REF), 5);
    EXPECT_EQ(gl_int(GL_STENCIL_PASS_DEPTH_PASS), GL_INVERT);
    ge.blend_src = 2;
    ge.blend_op = 6;
    run(sprite_with({}));
    EXPECT_EQ(gl_int(GL_BLEND_EQUATION_RGB), GL_FUNC_SUBTRACT);
}

// Wrap modes repeat and clamp to the edge, filters, set on the bound texture: a 16 x 16
// sprite over texels 0-15 of the 8 x 8 texture shows it twice, or its edge texels.
TEST_F(gl_backend_test, wrap_modes_and_filters) {
    put_texture({"8-8-8-8", 3, 8, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}});
    const u32 vtype = THROUGH | TC16 | POS16;
    put_vertices(vtype, {{0, 0, 0, 100, 100, 0}, {16, 16, 0, 116, 116, 0}});
    std::vector<u32> l = texture_cmds(3);
    append(l, {w(0xC7, 0), w(0xC6, 0)});
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    GLint s = 0, t = 0, min = 0, mag = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(s, GL_REPEAT);
    EXPECT_EQ(min, GL_NEAREST);
    EXPECT_EQ(pixel(109, 101), 0xFF0000u);  // texel (9, 1) repeats texel (1, 1)
    EXPECT_EQ(pixel(101, 109), 0xFF0000u);

    l = {w(0xC7, 0x0101), w(0xC6, 0x0101)};
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(s, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(t, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(min, GL_LINEAR);
    EXPECT_EQ(mag, GL_LINEAR);

    l = {w(0xC7, 0x0001), w(0xC6, 0x0006)};
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(s, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(t, GL_REPEAT);
    EXPECT_EQ(min, GL_NEAREST_MIPMAP_LINEAR);
    EXPECT_EQ(pixel(113, 101), 0x00FF00u);  // u 13 clamps to texel 7
    EXPECT_EQ(pixel(101, 113), 0x0000FFu);  // v 13 repeats to texel 5
}

// Texture functions on a texel (0x80, 0xFF, 0x40, alpha 0) and the vertex colour
// (0xFF, 0x80, 0xFF, alpha 1), blended over black by the result's alpha.
TEST_F(gl_backend_test, texture_functions) {
    for (u32 i = 0; i < 64; ++i) mem_write32(TEX + 4 * i, 0x0040FF80);
    struct row {
        u32 function;
        u32 rgb;
    } rows[] = {
        {0x000, 0x808040},    // modulate, colour alpha
        {0x100, 0x000000},    // modulate with the texture's alpha 0: nothing shows
        {0x003, 0x80FF40},    // replace, colour alpha
        {0x103, 0x000000},    // replace with the texture's alpha
        {0x004, 0xFFFFFF},    // add
        {0x001, 0x80FF40},    // decal without the texture's alpha: the texture
        {0x101, 0xFF80FF},    // decal with alpha 0: the colour
        {0x002, 0x7F00BF},    // blend with the environment colour black
        {0x10000, 0xFFFF80},  // modulate, doubled
    };
    const u32 vtype = THROUGH | TC16 | POS16 | color_bits(7);
    put_vertices(vtype, {{0, 0, 0xFFFF80FF, 0, 0, 0}, {8, 8, 0xFFFF80FF, 8, 8, 0}});
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.function);
        std::vector<u32> l = clear_cmds(0xFF000000);
        append(l, {w(0xC3, 3), w(0xB8, 3 | 3 << 8), w(0xA0, TEX & 0xFFFFFF),
                   w(0xA8, 8 | ((TEX >> 24) & 0xF) << 16), w(0x1E, 1), w(0xC9, r.function),
                   w(0xCA, 0), w(0x21, 1), w(0xDF, 0x032)});
        append(l, draw_cmds(vtype, 6, 2));
        run(l);
        EXPECT_TRUE(near_rgb(pixel(4, 4), r.rgb));
    }
}

// Outside through mode the coordinates are u x scale + offset; in through mode they
// count texels of level 0.
TEST_F(gl_backend_test, texture_coordinate_transform) {
    put_texture({"8-8-8-8", 3, 8, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}});
    put_vertices(TC16 | POSF, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0.1f, 0, 0}, {0, 0, 0, 0, 0.1f, 0}});
    std::vector<u32> l = texture_cmds(3);
    append(l, {fw(0x48, 0.5f), fw(0x49, 2.0f), fw(0x4A, 0.25f), fw(0x4B, 0.125f)});
    append(l, draw_cmds(TC16 | POSF, 3, 3));
    run(l);
    GLfloat m[16];
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    EXPECT_FLOAT_EQ(m[0], 0.5f);
    EXPECT_FLOAT_EQ(m[5], 2.0f);
    EXPECT_FLOAT_EQ(m[12], 0.25f);
    EXPECT_FLOAT_EQ(m[13], 0.125f);

    put_vertices(THROUGH | TC16 | POS16, {{0, 0, 0, 0, 0, 0}, {8, 8, 0, 8, 8, 0}});
    run(draw_cmds(THROUGH | TC16 | POS16, 6, 2));
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    EXPECT_FLOAT_EQ(m[0], 1.0f / 8);
    EXPECT_FLOAT_EQ(m[5], 1.0f / 8);
    EXPECT_FLOAT_EQ(m[12], 0.0f);
}

// Texels the CPU rewrote between passes are drawn at the next pass under the same
// name; a block transfer inside a pass that writes over a texture is seen by the
// draws after it in that pass.
TEST_F(gl_backend_test, texture_data_changes_reach_the_picture) {
    put_texture({"8-8-8-8", 3, 8, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF}});
    const u32 vtype = THROUGH | TC16 | POS16;
    put_vertices(vtype, {{0, 0, 0, 40, 40, 0}, {8, 8, 0, 48, 48, 0}});
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, texture_cmds(3));
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    EXPECT_EQ(pixel(41, 41), 0xFF0000u);
    const GLint first = gl_int(GL_TEXTURE_BINDING_2D);

    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) mem_write32(TEX + 4 * (16 * y + x), 0xFF00FF00);
    run(l);
    EXPECT_EQ(pixel(41, 41), 0x00FF00u);
    EXPECT_EQ(gl_int(GL_TEXTURE_BINDING_2D), first);

    // Blue texels copied over the texture's first line, then a second sprite.
    constexpr u32 SRC = 0x08310000;
    for (u32 x = 0; x < 8; ++x) mem_write32(SRC + 4 * x, 0xFFFF0000);
    put_vertices(vtype, {{0, 0, 0, 60, 40, 0}, {8, 8, 0, 68, 48, 0}}, VERTS + 0x100);
    append(l,
           {w(0xB2, SRC & 0xFFFFFF), w(0xB3, ((SRC >> 8) & 0xFF0000) | 16), w(0xB4, TEX & 0xFFFFFF),
            w(0xB5, ((TEX >> 8) & 0xFF0000) | 16), w(0xEB, 0), w(0xEC, 0), w(0xEE, 7), w(0xEA, 1)});
    append(l, draw_cmds(vtype, 6, 2, VERTS + 0x100));
    run(l);
    EXPECT_EQ(pixel(41, 41), 0x00FF00u);
    EXPECT_EQ(pixel(61, 40), 0x0000FFu);
    EXPECT_EQ(pixel(61, 42), 0x00FF00u);
}

// A 4 x 1 texture drawn 4 pixels a texel at (40, 40), replacing the colour with its
// texels and their alpha; returns whether each texel's pixels were drawn (not the
// clear's black).
std::vector<u32> texel_row(const std::vector<u32>& texels, const std::vector<u32>& state) {
    for (std::size_t i = 0; i < texels.size(); ++i) mem_write32(TEX + 4 * i, texels[i]);
    const u32 vtype = THROUGH | TC16 | POS16;
    put_vertices(vtype, {{0, 0, 0, 40, 40, 0}, {4, 1, 0, 56, 44, 0}});
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, texture_cmds(3, 4));
    l.push_back(w(0xB8, 2 | 0 << 8));
    append(l, state);
    append(l, draw_cmds(vtype, 6, 2));
    return l;
}

// The alpha test at its edges: texels one below, at and one above the reference.
TEST_F(gl_backend_test, alpha_test_edges) {
    const std::vector<u32> texels = {0x7FFFFFFF, 0x80FFFFFF, 0x81FFFFFF, 0x00FFFFFF};
    struct row {
        u32 func;
        bool drawn[4];
    } rows[] = {
        {0, {false, false, false, false}}, {1, {true, true, true, true}},
        {2, {false, true, false, false}},  {3, {true, false, true, true}},
        {4, {true, false, false, true}},   {5, {true, true, false, true}},
        {6, {false, false, true, false}},  {7, {false, true, true, false}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.func);
        run(texel_row(texels, {w(0x22, 1), w(0xDB, r.func | 0x80 << 8 | 0xFF << 16)}));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pixel(41 + 4 * i, 41) != 0, r.drawn[i]) << "texel " << i;
    }
    run(texel_row(texels, {w(0x22, 0)}));  // off: all drawn
    for (int i = 0; i < 4; ++i) EXPECT_NE(pixel(41 + 4 * i, 41), 0u) << i;
}

// A mode drawn otherwise than the GE draws it is named once per reset in the log.
TEST_F(gl_backend_test, modes_not_drawn_as_the_ge_does_are_reported_once) {
    static std::vector<std::string> lines;
    lines.clear();
    guest_log_output = [](const char* line) { lines.emplace_back(line); };
    const std::vector<u32> texels = {0xFFFFFFFF};
    run(texel_row(texels, {w(0x22, 1), w(0xDB, 1 | 0x0F << 16), w(0xE8, 0x0000F0)}));
    run(texel_row(texels, {w(0x22, 1), w(0xDB, 1 | 0x0E << 16), w(0xE8, 0)}));
    run(sprite_with({w(0x21, 1), w(0xDF, 0x562)}));
    ge_reset();
    run(texel_row(texels, {w(0x22, 1), w(0xDB, 1 | 0x0F << 16)}));
    guest_log_output = nullptr;
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "GE pixel mask 0x0000F0 blocks part of a channel; drawn as whole channels",
                         "GE alpha-test mask 0x0F is drawn as 0xFF",
                         "GE blend factors 2/6 (twice the alpha) are drawn with the plain alpha",
                         "GE blend equation 5 (absolute difference) is drawn as a subtraction",
                         "GE alpha-test mask 0x0F is drawn as 0xFF"}));
}

// The colour test keys out a colour: the fragment's channels under the mask against
// the reference, with never, always, equal and not equal; a channel one step off is
// another colour unless the mask leaves it out.
TEST_F(gl_backend_test, color_test_edges) {
    // Magenta (the key), magenta with red one step down, green, magenta with blue off.
    const std::vector<u32> texels = {0xFFFF00FF, 0xFFFF00FE, 0xFF00FF00, 0xFF0000FF};
    struct row {
        u32 func, mask;
        bool drawn[4];
    } rows[] = {
        {3, 0xFFFFFF, {false, true, true, true}},    {2, 0xFFFFFF, {true, false, false, false}},
        {3, 0x00FFFF, {false, true, true, false}},  // blue left out
        {3, 0xFFFFFE, {false, false, true, true}},  // red's low bit left out
        {0, 0xFFFFFF, {false, false, false, false}}, {1, 0xFFFFFF, {true, true, true, true}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.func << " mask " << std::hex << r.mask);
        run(texel_row(texels, {w(0x27, 1), w(0xD8, r.func), w(0xD9, 0xFF00FF), w(0xDA, r.mask)}));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pixel(41 + 4 * i, 41) != 0, r.drawn[i]) << "texel " << i;
    }
    // Drawn by the program, the texture function still applies: modulate by a grey
    // vertex colour, doubled, gives the texel's colour back, and that colour is tested.
    const u32 vtype = THROUGH | TC16 | POS16 | color_bits(7);
    for (int i = 0; i < 4; ++i) mem_write32(TEX + 4 * i, texels[i]);
    put_vertices(vtype, {{0, 0, 0xFF808080, 40, 40, 0}, {4, 1, 0xFF808080, 56, 44, 0}});
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, texture_cmds(3, 4));
    append(l, {w(0xB8, 2), w(0xC9, 0x10100), w(0x27, 1), w(0xD8, 3), w(0xD9, 0xFF00FF),
               w(0xDA, 0xF0F0F0)});
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    EXPECT_EQ(pixel(41, 41), 0u);
    EXPECT_TRUE(near_rgb(pixel(49, 41), 0x00FF00, 4));
    run(texel_row(texels, {w(0x27, 0)}));
    EXPECT_EQ(pixel(41, 41), 0xFF00FFu);
}

// The scissor's corners are inclusive; the pixel mask keeps the channels it blocks.
TEST_F(gl_backend_test, scissor_and_pixel_mask) {
    const u32 vtype = THROUGH | POS16 | color_bits(7);
    put_vertices(vtype, {{0, 0, 0xFFFFFFFF, 0, 0, 0}, {0, 0, 0xFFFFFFFF, 480, 272, 0}});
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, {w(0xD4, 10 | 20 << 10), w(0xD5, 29 | 39 << 10)});
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    EXPECT_EQ(pixel(10, 20), 0xFFFFFFu);
    EXPECT_EQ(pixel(29, 39), 0xFFFFFFu);
    EXPECT_EQ(pixel(9, 20), 0u);
    EXPECT_EQ(pixel(10, 19), 0u);
    EXPECT_EQ(pixel(30, 39), 0u);
    EXPECT_EQ(pixel(29, 40), 0u);

    l = clear_cmds(0xFF000000);
    append(l, {w(0xD4, 0), w(0xD5, 479 | 271 << 10), w(0xE8, 0x00FF00)});
    append(l, draw_cmds(vtype, 6, 2));
    l.push_back(w(0xE8, 0));
    run(l);
    EXPECT_EQ(pixel(100, 100), 0xFF00FFu);  // green kept from the clear
}

// A white square at eye distance d under an orthographic projection, fogged red
// between near 0.5 and far 0.9.
std::vector<u32> fog_square(float distance, const std::vector<u32>& state) {
    put_vertices(POSF, {{0, 0, 0, -0.5f, -0.5f, -distance},
                        {0, 0, 0, 0.5f, -0.5f, -distance},
                        {0, 0, 0, -0.5f, 0.5f, -distance},
                        {0, 0, 0, 0.5f, 0.5f, -distance}});
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, {w(0x55, 0xFFFFFF), w(0x58, 0xFF), w(0x1F, 1), fw(0xCD, 0.9f), fw(0xCE, 2.5f),
               w(0xCF, 0x0000FF)});
    append(l, state);
    append(l, draw_cmds(POSF, 4, 4));
    return l;
}

TEST_F(gl_backend_test, fog_at_its_near_and_far_planes) {
    run(fog_square(0.5f, {}));
    EXPECT_TRUE(near_rgb(pixel(240, 136), 0xFFFFFF, 3));
    run(fog_square(0.9f, {}));
    EXPECT_TRUE(near_rgb(pixel(240, 136), 0xFF0000, 3));
    run(fog_square(0.7f, {}));
    EXPECT_TRUE(near_rgb(pixel(240, 136), 0xFF8080, 4));
    run(fog_square(0.7f, {w(0x1F, 0)}));
    EXPECT_EQ(pixel(240, 136), 0xFFFFFFu);
    // The colour test's program fogs the same way.
    run(fog_square(0.7f, {w(0x27, 1), w(0xD8, 1)}));
    EXPECT_TRUE(near_rgb(pixel(240, 136), 0xFF8080, 4));
}

// A colour square at object depth z (orthographic: GE depth z x scale + centre).
std::vector<u32> depth_square(float z, u32 abgr, float half = 0.5f) {
    static u32 slot = 0;
    const u32 at = VERTS + 0x1000 * (slot++ % 8);
    put_vertices(POSF,
                 {{0, 0, 0, -half, -half, z},
                  {0, 0, 0, half, -half, z},
                  {0, 0, 0, -half, half, z},
                  {0, 0, 0, half, half, z}},
                 at);
    std::vector<u32> l = {w(0x55, abgr & 0xFFFFFF), w(0x58, 0xFF)};
    append(l, draw_cmds(POSF, 4, 4, at));
    return l;
}

// The SDK's range (near 65535 to far 0, greater-or-equal) and a range the other way
// round (near 0 to far 65535, less-or-equal) both keep the nearer square; depths
// outside min_z-max_z are not drawn.
TEST_F(gl_backend_test, depth_range_either_way_round) {
    struct row {
        const char* what;
        float scale, center;
        u32 func, clear_z;
    } rows[] = {
        {"SDK range", -32768.0f, 32767.0f, 7, 0},
        {"not inverted", 32767.0f, 32767.0f, 5, 65535},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<u32> l = {fw(0x44, r.scale), fw(0x47, r.center), w(0x23, 1), w(0xDE, r.func)};
        append(l, clear_cmds(0xFF000000, 7, r.clear_z));
        append(l, depth_square(0.5f, 0xFF00FF00, 0.5f));   // far, green
        append(l, depth_square(-0.5f, 0xFF0000FF, 0.3f));  // near, red, smaller
        append(l, depth_square(0.8f, 0xFFFF0000, 0.4f));   // farthest, blue, drawn last
        run(l);
        EXPECT_EQ(pixel(240, 136), 0xFF0000u);
        EXPECT_EQ(pixel(240 - 0.35f * 240, 136), 0x00FF00u);
    }
    // Inside min_z-max_z only: GE depth 49150 (z -0.5 on the SDK range) is above 40000.
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, {fw(0x44, -32768.0f), fw(0x47, 32767.0f), w(0x23, 0), w(0xD6, 0), w(0xD7, 40000)});
    append(l, depth_square(-0.5f, 0xFF0000FF));
    append(l, depth_square(0.0f, 0xFF00FF00, 0.2f));
    append(l, {w(0xD7, 65535)});
    run(l);
    EXPECT_EQ(pixel(240, 136), 0x00FF00u);
    EXPECT_EQ(pixel(240 - 0.35f * 240, 136), 0u);
}

std::vector<u32> draw_buffer_cmds(u32 vram_offset, u32 width, u32 format) {
    return {w(0xD2, format), w(0x9C, vram_offset & 0xFFFFFF),
            w(0x9D, ((vram_offset & 0xFF000000) >> 8) | width)};
}

// After a pass the picture is in VRAM at the draw buffer, in its pixel format; what the
// CPU wrote there stays where the GE drew nothing, before the first pass and between
// passes, and a line narrower than the screen writes only its width.
TEST_F(gl_backend_test, the_picture_reaches_the_frame_buffer_in_vram) {
    constexpr u32 FB = 0x88000;
    struct row {
        u32 format, red, green;
    } rows[] = {
        {0, 0x001F, 0x07E0}, {1, 0x801F, 0x83E0}, {2, 0xF00F, 0xF0F0}, {3, 0xFF0000FF, 0xFF00FF00}};
    const u32 vtype = THROUGH | POS16 | color_bits(7);
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        mem_clear();
        ge_reset();
        const u32 size = r.format == 3 ? 4 : 2;
        auto at = [&](u32 x, u32 y) { return MEM_VRAM_BASE + FB + (y * 512 + x) * size; };
        auto read = [&](u32 x, u32 y) {
            return size == 4 ? mem_read32(at(x, y)) : mem_read16(at(x, y));
        };
        auto put = [&](u32 x, u32 y, u32 v) {
            if (size == 4)
                mem_write32(at(x, y), v);
            else
                mem_write16(at(x, y), static_cast<u16>(v));
        };
        put(100, 100, r.green);  // the CPU's pixel, before the GE's first draw
        put_vertices(vtype, {{0, 0, 0, 10, 20, 0}, {0, 0, 0xFF0000FF, 30, 40, 0}});
        std::vector<u32> l = draw_buffer_cmds(FB, 512, r.format);
        append(l, draw_cmds(vtype, 6, 2));
        run(l);
        EXPECT_EQ(read(10, 20), r.red);
        EXPECT_EQ(read(29, 39), r.red);
        EXPECT_EQ(read(30, 39), 0u);
        EXPECT_EQ(read(100, 100), r.green);

        put(200, 200, r.green);  // between passes
        put_vertices(vtype, {{0, 0, 0, 50, 20, 0}, {0, 0, 0xFF0000FF, 60, 30, 0}});
        run(l);
        EXPECT_EQ(read(200, 200), r.green);
        EXPECT_EQ(read(50, 20), r.red);
        EXPECT_EQ(read(10, 20), r.red);
    }

    // A 64-pixel line: pixel (0, 1) follows pixel (63, 0), and nothing lands beyond.
    mem_clear();
    ge_reset();
    put_vertices(vtype, {{0, 0, 0, 0, 0, 0}, {0, 0, 0xFFFFFFFF, 480, 2, 0}});
    std::vector<u32> l = draw_buffer_cmds(FB, 64, 3);
    append(l, draw_cmds(vtype, 6, 2));
    run(l);
    EXPECT_EQ(mem_read32(MEM_VRAM_BASE + FB + 64 * 4), 0xFFFFFFFFu);
    EXPECT_EQ(mem_read32(MEM_VRAM_BASE + FB + 2 * 64 * 4), 0u);
}

// Render to texture: a sprite drawn into one VRAM buffer, then that buffer sampled as a
// texture while drawing into another, in the same pass.
TEST_F(gl_backend_test, a_sprite_drawn_into_vram_is_used_as_a_texture) {
    constexpr u32 TARGET = 0x100000;
    const u32 vtype = THROUGH | POS16 | color_bits(7);
    put_vertices(vtype, {{0, 0, 0, 0, 0, 0},
                         {0, 0, 0xFF00FF00, 8, 8, 0},
                         {0, 0, 0, 8, 0, 0},
                         {0, 0, 0xFFFF0000, 16, 8, 0}});
    std::vector<u32> l = draw_buffer_cmds(TARGET, 64, 3);
    append(l, clear_cmds(0xFF000000));
    append(l, draw_cmds(vtype, 6, 4));
    append(l, draw_buffer_cmds(0, 512, 3));
    append(l, clear_cmds(0xFF000000));
    const u32 tex_vtype = THROUGH | TC16 | POS16;
    put_vertices(tex_vtype, {{0, 0, 0, 100, 100, 0}, {16, 8, 0, 132, 116, 0}}, VERTS + 0x200);
    append(l, {w(0xC3, 3), w(0xB8, 6 | 3 << 8), w(0xA0, (MEM_VRAM_BASE + TARGET) & 0xFFFFFF),
               w(0xA8, 64 | ((MEM_VRAM_BASE >> 24) & 0xF) << 16), w(0x1E, 1), w(0xC9, 3)});
    append(l, draw_cmds(tex_vtype, 6, 2, VERTS + 0x200));
    append(l, {w(0x1E, 0)});
    run(l);
    EXPECT_EQ(pixel(101, 101), 0x00FF00u);
    EXPECT_EQ(pixel(117, 101), 0x0000FFu);
    EXPECT_EQ(mem_read32(MEM_VRAM_BASE + TARGET + (3 * 64 + 9) * 4), 0xFFFF0000u);
    EXPECT_EQ(mem_read32(MEM_VRAM_BASE + (101 * 512 + 101) * 4) & 0xFFFFFF, 0x00FF00u);
}

// Lighting: only the enabled lights are on; a directional light along the normal lights
// a white surface in its diffuse colour.
TEST_F(gl_backend_test, lighting) {
    const u32 vtype = NRMF | POSF;
    put_vertices(vtype, {{0, 0, 0, -0.5f, -0.5f, 0, 0, 0, 1},
                         {0, 0, 0, 0.5f, -0.5f, 0, 0, 0, 1},
                         {0, 0, 0, 0, 0.5f, 0, 0, 0, 1}});
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, {w(0x17, 1), w(0x1A, 1), w(0x5F + 2, 0), fw(0x63 + 6, 0.0f), fw(0x64 + 6, 0.0f),
               fw(0x65 + 6, 1.0f), w(0x90 + 6, 0x0000FF), w(0x56, 0xFFFFFF), w(0x55, 0),
               w(0x58, 0xFF)});
    append(l, draw_cmds(vtype, 3, 3));
    run(l);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT2));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT3));
    EXPECT_TRUE(near_rgb(pixel(240, 136), 0xFF0000));

    l = clear_cmds(0xFF000000);
    append(l, {w(0x1A, 0)});
    append(l, draw_cmds(vtype, 3, 3));
    run(l);
    EXPECT_FALSE(glIsEnabled(GL_LIGHT2));
    EXPECT_EQ(pixel(240, 136), 0u);

    run(sprite_with({w(0x17, 0)}));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
}

// A 40 x 40 grid of triangles over -1..1 at z 0, facing +z (lighting is per vertex,
// so a light's shape needs vertices to show on).
u32 put_grid(u32 vtype, u32 color = 0) {
    std::vector<vtx> vs;
    const int n = 40;
    auto at = [&](int i, int j) {
        const float x = -1.0f + 2.0f * i / n, y = -1.0f + 2.0f * j / n;
        return vtx{0, 0, color, x, y, 0, 0, 0, 1};
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            for (auto [di, dj] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}})
                vs.push_back(at(i + di, j + dj));
    put_vertices(vtype, vs);
    return static_cast<u32>(vs.size());
}

// A spot light straight down onto the grid: lit inside its cone (cosine 0.9, a radius
// of 0.484 at distance 1), dark outside; with the exponent, dimmer off its axis.
TEST_F(gl_backend_test, spot_light_cone_edge) {
    const u32 vtype = NRMF | POSF;
    const u32 count = put_grid(vtype);
    auto scene = [&](float exponent) {
        std::vector<u32> l = clear_cmds(0xFF000000);
        append(l, {w(0x17, 1), w(0x18, 1), w(0x5F, 2 << 8), fw(0x63, 0), fw(0x64, 0), fw(0x65, 1),
                   fw(0x6F, 0), fw(0x70, 0), fw(0x71, -1), fw(0x8B, 0.9f), fw(0x87, exponent),
                   w(0x90, 0xFFFFFF), w(0x56, 0xFFFFFF), w(0x55, 0), w(0x58, 0xFF)});
        append(l, draw_cmds(vtype, 3, count));
        return l;
    };
    run(scene(0));
    auto px = [](float x) { return pixel(static_cast<int>(240 + 240 * x), 136); };
    EXPECT_TRUE(near_rgb(px(0.0f), 0xFFFFFF, 3));
    EXPECT_GT(px(0.40f) & 0xFF, 0xC0u);  // inside the cone, one cell from its edge
    EXPECT_EQ(px(0.56f), 0u);            // outside
    EXPECT_EQ(px(-0.56f), 0u);
    run(scene(20));
    EXPECT_LT(px(0.40f) & 0xFF, 0x60u);  // cos 0.93^20 x N.L
    EXPECT_GT(px(0.0f) & 0xFF, 0xF0u);
}

// Without lights, a lit surface shows its emissive colour plus the ambient light times
// the material ambient, where the material mode may put the vertex colour.
TEST_F(gl_backend_test, emissive_global_ambient_and_material_mode) {
    const u32 vtype = color_bits(7) | NRMF | POSF;
    const u32 count = put_grid(vtype, 0xFF0000FF);  // red vertices
    struct row {
        const char* what;
        u32 emissive, ambient_light, material_ambient, mode;
        u32 rgb;
    } rows[] = {
        {"emissive alone", 0x400000, 0, 0x00FF00, 7, 0x000040},
        {"ambient light x material ambient", 0, 0x808080, 0x00FF00, 0, 0x008000},
        {"vertex colour as ambient", 0, 0xFFFFFF, 0x00FF00, 1, 0xFF0000},
        {"vertex colour as diffuse only", 0, 0xFFFFFF, 0x00FF00, 2, 0x00FF00},
        {"emissive red plus ambient light x red", 0x000040, 0x808080, 0, 3, 0xC00000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<u32> l = clear_cmds(0xFF000000);
        append(l, {w(0x17, 1), w(0x18, 0), w(0x54, r.emissive), w(0x5C, r.ambient_light),
                   w(0x5D, 0xFF), w(0x55, r.material_ambient), w(0x58, 0xFF), w(0x53, r.mode)});
        append(l, draw_cmds(vtype, 3, count));
        run(l);
        EXPECT_TRUE(near_rgb(pixel(240, 136), r.rgb, 3));
    }
}

// A small triangle around (cx, 0), as float x, y, z.
std::vector<float> triangle_at(float cx) {
    return {cx - 0.1f, -0.1f, 0, cx + 0.1f, -0.1f, 0, cx, 0.1f, 0};
}
void put_floats(u32 at, const std::vector<float>& fs) {
    for (std::size_t i = 0; i < fs.size(); ++i) mem_write32(at + 4 * i, std::bit_cast<u32>(fs[i]));
}
// Where the triangle landed: the x of the first lit pixel on line 145, minus that of a
// triangle around the centre, so 120 for +0.5.
int lit_shift() {
    for (int x = 0; x < 480; ++x)
        if ((display_state.readback[(271 - 145) * READBACK_WIDTH + x] & 0xFFFFFF) != 0)
            return x - 220;
    return -1000;
}

// Skinning: two bones, one moving right by 0.5 and one left by 0.5; the vertex weights
// choose between them or blend them.
TEST_F(gl_backend_test, skinned_triangle) {
    const u32 vtype = 3u << 9 | 1u << 14 | POSF;  // two float weights, float position
    struct row {
        float w0, w1;
        int shift;  // pixels right of the centre
    } rows[] = {{1, 0, 120}, {0, 1, -120}, {0.5f, 0.5f, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w0 << ", " << r.w1);
        const std::vector<float> t = triangle_at(0);
        for (u32 v = 0; v < 3; ++v)
            put_floats(VERTS + 20 * v, {r.w0, r.w1, t[3 * v], t[3 * v + 1], t[3 * v + 2]});
        std::vector<u32> l = clear_cmds(0xFF000000);
        append(l, {w(0x55, 0xFFFFFF), w(0x58, 0xFF), w(0x2A, 0)});
        for (float f : {1, 0, 0, 0, 1, 0, 0, 0, 1}) l.push_back(fw(0x2B, f));
        append(l, {fw(0x2B, 0.5f), fw(0x2B, 0), fw(0x2B, 0)});
        for (float f : {1, 0, 0, 0, 1, 0, 0, 0, 1}) l.push_back(fw(0x2B, f));
        append(l, {fw(0x2B, -0.5f), fw(0x2B, 0), fw(0x2B, 0)});
        append(l, draw_cmds(vtype, 3, 3));
        run(l);
        EXPECT_NEAR(lit_shift(), r.shift, 2);
    }
}

// Morphing: two targets of each vertex, left by 0.5 and right by 0.5, blended by the
// morph weights.
TEST_F(gl_backend_test, morphed_triangle) {
    const u32 vtype = 1u << 18 | POSF;  // two targets
    const std::vector<float> left = triangle_at(-0.5f), right = triangle_at(0.5f);
    for (u32 v = 0; v < 3; ++v)
        put_floats(VERTS + 24 * v, {left[3 * v], left[3 * v + 1], left[3 * v + 2], right[3 * v],
                                    right[3 * v + 1], right[3 * v + 2]});
    struct row {
        float w0, w1;
        int shift;
    } rows[] = {{1, 0, -120}, {0, 1, 120}, {0.5f, 0.5f, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w0 << ", " << r.w1);
        std::vector<u32> l = clear_cmds(0xFF000000);
        append(l, {w(0x55, 0xFFFFFF), w(0x58, 0xFF), fw(0x2C, r.w0), fw(0x2D, r.w1)});
        append(l, draw_cmds(vtype, 3, 3));
        run(l);
        EXPECT_NEAR(lit_shift(), r.shift, 2);
    }
}

// 4 x 4 control points over -0.5..0.5, rows 0-1 red and 2-3 blue; the points of the
// middle rows' left column moved right by `bulge`.
void put_patch_points(float bulge) {
    const u32 vtype = color_bits(7) | POSF;
    std::vector<vtx> vs;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            float x = -0.5f + i / 3.0f;
            if (i == 0 && (j == 1 || j == 2)) x += bulge;
            vs.push_back({0, 0, j < 2 ? 0xFF0000FFu : 0xFFFF0000u, x, -0.5f + j / 3.0f, 0});
        }
    put_vertices(vtype, vs);
}

std::vector<u32> patch_cmds(u32 cmd, u32 arg) {
    const u32 vtype = color_bits(7) | POSF;
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, {w(0x10, (VERTS >> 8) & 0xFF0000), w(0x12, vtype), w(0x01, VERTS & 0xFFFFFF),
               w(0x36, 8 | 8 << 8), w(cmd, arg)});
    return l;
}

// A bezier patch of 4 x 4 points: its corners and edges where the points put them,
// colours blended by the Bernstein weights, and the left edge curved by the middle
// points (three quarters of their offset at mid-height).
TEST_F(gl_backend_test, bezier_patch_of_4_by_4_points) {
    put_patch_points(0);
    run(patch_cmds(0x05, 4 | 4 << 8));
    EXPECT_TRUE(near_rgb(pixel(240, 136), 0x800080, 8));
    EXPECT_TRUE(near_rgb(pixel(240, 200), 0xF0000F, 0x18));  // near the red edge
    EXPECT_NE(pixel(125, 136), 0u);
    EXPECT_EQ(pixel(115, 136), 0u);
    EXPECT_EQ(pixel(240, 210), 0u);

    put_patch_points(0.4f);
    run(patch_cmds(0x05, 4 | 4 << 8));
    EXPECT_EQ(pixel(125 + 60, 136), 0u);  // 0.3 in: inside the curve's offset of 0.3 x 240
    EXPECT_NE(pixel(125 + 80, 136), 0u);
    EXPECT_NE(pixel(125, 202), 0u);  // the corners stay
}

// A 4 x 4 spline with closed edges reaches its corners like the bezier patch; with
// open edges it keeps away from them.
TEST_F(gl_backend_test, spline_patch_edges) {
    put_patch_points(0);
    run(patch_cmds(0x06, 4 | 4 << 8));
    EXPECT_TRUE(near_rgb(pixel(240, 136), 0x800080, 8));
    EXPECT_NE(pixel(125, 202), 0u);
    run(patch_cmds(0x06, 4 | 4 << 8 | 3 << 16 | 3 << 18));
    EXPECT_EQ(pixel(125, 202), 0u);
    EXPECT_NE(pixel(240, 136), 0u);
}

// Coordinates made by the texture matrix from the position (u = x / 2 + 1 / 2, v = y /
// 2 + 1 / 2 over a screen-filling square), and by environment mapping from the normal
// against two lights (u 1 from a light along the normal, v 1/2 from one across it).
TEST_F(gl_backend_test, texture_matrix_and_environment_map_modes) {
    put_texture({"8-8-8-8", 3, 8, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}});
    const u32 vtype = NRMF | POSF;
    put_vertices(vtype, {{0, 0, 0, -1, -1, 0, 0, 0, 1},
                         {0, 0, 0, 1, -1, 0, 0, 0, 1},
                         {0, 0, 0, -1, 1, 0, 0, 0, 1},
                         {0, 0, 0, 1, 1, 0, 0, 0, 1}});
    std::vector<u32> l = clear_cmds(0xFF000000);
    append(l, texture_cmds(3));
    append(l, {w(0xC7, 0x0101), w(0xC0, 1 | 0 << 8), w(0x40, 0)});
    for (float f : {0.5f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.0f})
        l.push_back(std::bit_cast<u32>(f) >> 8);
    append(l, draw_cmds(vtype, 4, 4));
    run(l);
    EXPECT_EQ(pixel(60, 34), 0x0000FFu);    // u 1/8, v 7/8
    EXPECT_EQ(pixel(420, 238), 0x00FF00u);  // u 7/8, v 1/8
    EXPECT_EQ(pixel(60, 238), 0xFF0000u);

    l = clear_cmds(0xFF000000);
    append(l, texture_cmds(3));
    append(l, {w(0xC7, 0x0101), w(0xC0, 2), w(0xC1, 0 << 8 | 1), fw(0x63, 0), fw(0x64, 0),
               fw(0x65, 2), fw(0x66, 3), fw(0x67, 0), fw(0x68, 0)});
    append(l, draw_cmds(vtype, 4, 4));
    l.push_back(w(0xC0, 0));
    run(l);
    EXPECT_EQ(pixel(240, 136), 0xFFFFFFu);  // u 1, v 1/2: texel (7, 4)
}

}  // namespace
