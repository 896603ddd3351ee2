#include "gpu/vertex_decoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>
#include <vector>

#include "core/memory.h"

namespace {

// Vertex-type word fields.
constexpr u32 TC8 = 1, TC16 = 2, TCF = 3;
constexpr u32 C5650 = 4 << 2, C5551 = 5 << 2, C4444 = 6 << 2, C8888 = 7 << 2;
constexpr u32 N8 = 1 << 5, N16 = 2 << 5, NF = 3 << 5;
constexpr u32 P8 = 1 << 7, P16 = 2 << 7, PF = 3 << 7;
constexpr u32 W8 = 1 << 9, W16 = 2 << 9, WF = 3 << 9;
constexpr u32 I8 = 1 << 11, I16 = 2 << 11, I32 = 3 << 11;
constexpr u32 THROUGH = 1u << 23;
constexpr u32 weights(u32 n) {
    return (n - 1) << 14;
}

constexpr float AMBIENT[4] = {0.1f, 0.2f, 0.3f, 0.4f};
constexpr u32 VERTS = 0x08800000;
constexpr u32 INDICES = 0x08900000;

// Little-endian guest bytes, written in order.
struct bytes {
    std::vector<u8> data;
    bytes& b(std::initializer_list<int> v) {
        for (int x : v) data.push_back(static_cast<u8>(x));
        return *this;
    }
    bytes& h(std::initializer_list<int> v) {
        for (int x : v) b({x & 0xFF, x >> 8 & 0xFF});
        return *this;
    }
    bytes& w(u32 x) {
        return b({int(x & 0xFF), int(x >> 8 & 0xFF), int(x >> 16 & 0xFF), int(x >> 24)});
    }
    bytes& f(std::initializer_list<float> v) {
        for (float x : v) w(std::bit_cast<u32>(x));
        return *this;
    }
    bytes& pad(u32 n) {
        data.insert(data.end(), n, 0);
        return *this;
    }
};

class vertex_decoder_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mem_alloc());
        mem_clear();
    }
    void TearDown() override { mem_clear(); }

    static void put(u32 address, const bytes& b) {
        for (u32 i = 0; i < b.data.size(); ++i) mem_write8(address + i, b.data[i]);
    }
    static decoded_vertex decode(u32 word, u32 address = VERTS) {
        decoded_vertex v;
        decode_vertex(decode_vertex_type(word), address, AMBIENT, v);
        return v;
    }
    draw_result draw(u32 word, u32 prim, u32 count, u32 vaddr = VERTS, u32 iaddr = INDICES) {
        return decode_draw(decode_vertex_type(word), prim, count, vaddr, iaddr, AMBIENT, out);
    }
    std::vector<decoded_vertex> out;
};

void expect_floats(const float* got, std::initializer_list<float> want, const char* what) {
    int i = 0;
    for (float x : want) {
        EXPECT_FLOAT_EQ(got[i], x) << what << "[" << i << "]";
        ++i;
    }
}

// The layout the GE reads: each member at a multiple of its own size, the vertex size a
// multiple of its largest member. A packed layout shifts every later member of a vertex
// with an 8-bit member before a wider one, and every vertex after the first.
TEST_F(vertex_decoder_test, sizes_and_offsets) {
    struct row {
        u32 word;
        u32 size, alignment;
        int weight, tc, color, normal, position;  // -1: absent
    };
    const row rows[] = {
        {0, 0, 1, -1, -1, -1, -1, -1},
        {P8, 3, 1, -1, -1, -1, -1, 0},
        {TC16 | C8888 | PF, 20, 4, -1, 0, 4, -1, 8},
        {TC8 | P16, 8, 2, -1, 0, -1, -1, 2},
        {C5650 | P8, 6, 2, -1, -1, 0, -1, 2},
        {TC8 | C4444 | N8 | P8, 10, 2, -1, 0, 2, 4, 7},
        {N16 | P8, 10, 2, -1, -1, -1, 0, 6},
        {C8888 | P16, 12, 4, -1, -1, 0, -1, 4},
        {TC8 | C8888 | P8, 12, 4, -1, 0, 4, -1, 8},
        {W8 | weights(3) | TC16 | PF, 20, 4, 0, 4, -1, -1, 8},
        {W16 | weights(1) | TC8 | C5551 | N8 | PF, 24, 4, 0, 2, 4, 6, 12},
        {WF | weights(8) | TCF | C8888 | NF | PF, 68, 4, 0, 32, 40, 44, 56},
        {THROUGH | I16 | TC16 | C5650 | P16, 12, 2, -1, 0, 4, -1, 6},
    };
    for (const row& r : rows) {
        const vertex_format f = decode_vertex_type(r.word);
        SCOPED_TRACE(::testing::Message() << "word 0x" << std::hex << r.word);
        EXPECT_EQ(f.size, r.size);
        EXPECT_EQ(vertex_size(r.word), r.size);
        EXPECT_EQ(f.alignment, r.alignment);
        if (r.weight >= 0) {
            EXPECT_EQ(f.weight_offset, r.weight);
        }
        if (r.tc >= 0) {
            EXPECT_EQ(f.tc_offset, r.tc);
        }
        if (r.color >= 0) {
            EXPECT_EQ(f.color_offset, r.color);
        }
        if (r.normal >= 0) {
            EXPECT_EQ(f.normal_offset, r.normal);
        }
        if (r.position >= 0) {
            EXPECT_EQ(f.position_offset, r.position);
        }
    }
    const vertex_format f = decode_vertex_type(THROUGH | I16 | W8 | weights(8) | (2 << 18));
    EXPECT_TRUE(f.through);
    EXPECT_EQ(f.index_format, 2);
    EXPECT_EQ(f.weight_count, 8);
    EXPECT_EQ(f.morph_count, 3);
    EXPECT_EQ(index_size(f.index_format), 2u);
}

// Outside through mode 8- and 16-bit members are fixed-point fractions (position and
// normal signed, texture coordinates and weights unsigned); in through mode they are
// integers and z is the unsigned depth. Floats pass unchanged in both.
TEST_F(vertex_decoder_test, component_formats_in_both_modes) {
    struct row {
        const char* name;
        u32 word;
        bytes data;
        std::initializer_list<float> uv, normal, position, weights;
    };
    const float big = 70000.0f;
    const bytes b8 = bytes().b({128, 255, 0x80, 0x7F, 0xC0});  // uv, then x y z
    const bytes b16 = bytes().h({0x8000, 0xFFFF, 0x8000, 0x4000, 0xC000});
    const bytes bf = bytes().f({0.25f, 3.5f, -2.0f, 1e6f, big});
    const bytes n8 = bytes().b({0x80, 0x40, 0x7F, 1, 2, 3});
    const bytes n16 = bytes().h({0x8000, 0x4000, 0x7FFF, 1, 2, 3});
    const bytes w8 = bytes().b({128, 64, 0x80, 0, 0});
    const bytes w16 = bytes().h({0x8000, 0xFFFF, 0x8000, 0, 0});
    const row rows[] = {
        {"8-bit", TC8 | P8, b8, {1.0f, 255 / 128.0f}, {0, 0, 0}, {-1.0f, 127 / 128.0f, -0.5f}, {}},
        {"16-bit", TC16 | P16, b16, {1.0f, 65535 / 32768.0f}, {0, 0, 0}, {-1.0f, 0.5f, -0.5f}, {}},
        {"float", TCF | PF, bf, {0.25f, 3.5f}, {0, 0, 0}, {-2.0f, 1e6f, big}, {}},
        {"8-bit normal", N8 | P8, n8, {0, 0}, {-1.0f, 0.5f, 127 / 128.0f}, {}, {}},
        {"16-bit normal", N16 | P16, n16, {0, 0}, {-1.0f, 0.5f, 32767 / 32768.0f}, {}, {}},
        {"8-bit weights", W8 | weights(2) | P8, w8, {0, 0}, {}, {-1.0f, 0, 0}, {1.0f, 0.5f, 0}},
        {"16-bit weights",
         W16 | weights(2) | P16,
         w16,
         {0, 0},
         {},
         {-1.0f, 0, 0},
         {1.0f, 65535 / 32768.0f, 0}},
        {"through 8-bit", THROUGH | TC8 | P8, b8, {128, 255}, {0, 0, 0}, {-128, 127, 192}, {}},
        {"through 16-bit",
         THROUGH | TC16 | P16,
         b16,
         {32768, 65535},
         {},
         {-32768, 16384, 49152},
         {}},
        {"through float", THROUGH | TCF | PF, bf, {0.25f, 3.5f}, {}, {-2.0f, 1e6f, big}, {}},
        {"through 8-bit normal", THROUGH | N8 | P8, n8, {}, {-128, 64, 127}, {}, {}},
        {"through 16-bit normal", THROUGH | N16 | P16, n16, {}, {-32768, 16384, 32767}, {}, {}},
        {"through weights",
         THROUGH | W16 | weights(2) | P16,
         w16,
         {},
         {},
         {-32768, 0, 0},
         {32768, 65535, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        mem_clear();
        put(VERTS, r.data);
        const decoded_vertex v = decode(r.word);
        expect_floats(v.uv, r.uv, "uv");
        expect_floats(v.normal, r.normal, "normal");
        expect_floats(v.position, r.position, "position");
        expect_floats(v.weights, r.weights, "weights");
    }
}

// Red sits in the low bits of every packed colour; each channel is scaled to 0.0-1.0.
// A format without a colour takes the material ambient colour, alpha included.
TEST_F(vertex_decoder_test, colour_formats) {
    struct row {
        u32 format;
        u32 raw;
        float r, g, b, a;
    };
    const row rows[] = {
        {C5650, 0x001F, 1, 0, 0, 1},
        {C5650, 0x07E0, 0, 1, 0, 1},
        {C5650, 0xF800, 0, 0, 1, 1},
        {C5650, 0x0410, 16 / 31.0f, 32 / 63.0f, 0, 1},
        {C5551, 0x801F, 1, 0, 0, 1},
        {C5551, 0x03E0, 0, 1, 0, 0},
        {C5551, 0x7C00, 0, 0, 1, 0},
        {C4444, 0xF00F, 1, 0, 0, 1},
        {C4444, 0x00F0, 0, 1, 0, 0},
        {C4444, 0x8F00, 0, 0, 1, 8 / 15.0f},
        {C8888, 0x80332211, 0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x80 / 255.0f},
        {0, 0xFFFFFFFF, AMBIENT[0], AMBIENT[1], AMBIENT[2], AMBIENT[3]},
        {1 << 2, 0xFFFF, 0, 0, 0, 1},  // not a GE colour format: opaque black
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "format " << (r.format >> 2) << " raw 0x" << std::hex << r.raw);
        put(VERTS, bytes().w(r.raw));
        expect_floats(decode(r.format | P8).color, {r.r, r.g, r.b, r.a}, "colour");
    }
}

// Index buffers of each width pick vertices by number; the index address moves past
// the indices read, and the vertex address stays. Without indices the vertex address
// moves past the vertices read.
TEST_F(vertex_decoder_test, index_buffers) {
    for (int v = 0; v < 3; ++v) put(VERTS + 12 * v, bytes().f({float(v), 0, 0}));
    struct row {
        u32 index_format;
        bytes data;
    };
    const row rows[] = {
        {I8, bytes().b({2, 0, 1})},
        {I16, bytes().h({2, 0, 1})},
        {I32, bytes().w(2).w(0).w(1)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.index_format >> 11);
        put(INDICES, r.data);
        const draw_result d = draw(r.index_format | PF, 0, 3);
        ASSERT_EQ(d.vertex_count, 3u);
        EXPECT_EQ(out[0].position[0], 2.0f);
        EXPECT_EQ(out[1].position[0], 0.0f);
        EXPECT_EQ(out[2].position[0], 1.0f);
        EXPECT_EQ(d.next_index_address, INDICES + r.data.data.size());
        EXPECT_EQ(d.next_vertex_address, VERTS);
    }
    const draw_result d = draw(PF, 0, 3);
    EXPECT_EQ(out[2].position[0], 2.0f);
    EXPECT_EQ(d.next_vertex_address, VERTS + 36);
    EXPECT_EQ(d.next_index_address, INDICES);
}

// Each primitive type keeps its vertices in order, cut to whole primitives; type 7
// and values beyond it draw nothing and read nothing.
TEST_F(vertex_decoder_test, primitive_assembly) {
    for (int v = 0; v < 8; ++v) put(VERTS + 3 * v, bytes().b({v, 0, 0}));
    struct row {
        u32 prim, count;
        prim_mode mode;
        u32 vertices;
    };
    const row rows[] = {
        {0, 1, prim_mode::points, 1},         {1, 3, prim_mode::lines, 2},
        {2, 1, prim_mode::none, 0},           {2, 3, prim_mode::line_strip, 3},
        {3, 7, prim_mode::triangles, 6},      {3, 2, prim_mode::none, 0},
        {4, 4, prim_mode::triangle_strip, 4}, {4, 2, prim_mode::none, 0},
        {5, 5, prim_mode::triangle_fan, 5},   {6, 5, prim_mode::quads, 8},
        {6, 1, prim_mode::none, 0},           {7, 6, prim_mode::none, 0},
        {9, 6, prim_mode::none, 0},           {3, 0, prim_mode::none, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "type " << r.prim << " count " << r.count);
        const draw_result d = draw(THROUGH | P8, r.prim, r.count);
        EXPECT_EQ(d.mode, r.mode);
        EXPECT_EQ(d.vertex_count, r.vertices);
        ASSERT_EQ(out.size(), r.vertices);
        if (r.prim < 6) {
            for (u32 i = 0; i < r.vertices; ++i) EXPECT_EQ(out[i].position[0], float(i));
        }
        EXPECT_EQ(d.next_vertex_address, r.prim < 7 ? VERTS + 3 * r.count : VERTS);
    }
    // No position: nothing is drawn, but the colour read still becomes the current one.
    put(VERTS, bytes().w(0xFF0000FF).w(0x8000FF00));
    const draw_result d = draw(C8888, 3, 2);
    EXPECT_EQ(d.mode, prim_mode::none);
    EXPECT_TRUE(d.has_color);
    expect_floats(d.last_color, {0, 1, 0, 0x80 / 255.0f}, "last colour");
}

// A rectangle spans its two corners; every corner takes the second vertex's colour with
// its alpha (translucent sprites), the fourth its depth from the second vertex. Through
// mode keeps depths outside -1..1.
TEST_F(vertex_decoder_test, rectangles) {
    const u32 word = THROUGH | TC16 | C8888 | P16;  // 16 bytes
    put(VERTS, bytes().h({0, 0}).w(0x20FFFFFF).h({10, 20, 0xFFFF}).pad(2));
    put(VERTS + 16, bytes().h({32, 16}).w(0x800000FF).h({42, 36, 7}).pad(2));
    put(VERTS + 32, bytes().h({1, 1}).w(0x40FF0000).h({0, 0, 0}).pad(2));  // odd, dropped
    const draw_result d = draw(word, 6, 3);
    ASSERT_EQ(d.mode, prim_mode::quads);
    ASSERT_EQ(d.vertex_count, 4u);
    const float corners[4][5] = {
        {0, 0, 10, 20, 65535}, {32, 0, 42, 20, 65535}, {32, 16, 42, 36, 65535}, {0, 16, 10, 36, 7}};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        expect_floats(out[c].uv, {corners[c][0], corners[c][1]}, "uv");
        expect_floats(out[c].position, {corners[c][2], corners[c][3], corners[c][4]}, "position");
        expect_floats(out[c].color, {1, 0, 0, 0x80 / 255.0f}, "colour");
    }
    EXPECT_EQ(d.next_vertex_address, VERTS + 48);
    expect_floats(d.last_color, {0, 0, 1, 0x40 / 255.0f}, "last colour read");

    // Without a vertex colour the sprite is drawn in the ambient colour, its alpha kept.
    draw(THROUGH | P16, 6, 2);
    ASSERT_EQ(out.size(), 4u);
    expect_floats(out[3].color, {AMBIENT[0], AMBIENT[1], AMBIENT[2], AMBIENT[3]}, "ambient");
}

// Vertex arrays and index buffers that leave guest memory: bytes past the end of RAM
// read zero, VRAM wraps at 2 MiB, and nothing is read from the host block's poisoned
// guards (the sanitizer build reports any such read).
TEST_F(vertex_decoder_test, arrays_leaving_guest_memory) {
    const u32 word = C8888 | PF;  // 16 bytes
    // Vertex 1 has its colour and x in the last 8 bytes of RAM; 2 and 3 lie past it.
    put(MEM_RAM_END - 24, bytes().w(0xFFFFFFFF).f({1, 2, 3}).w(0x80402010).f({5}));
    decoded_vertex v[4];
    decode_vertices(decode_vertex_type(word), MEM_RAM_END - 24, 0, 4, AMBIENT, v);
    expect_floats(v[0].position, {1, 2, 3}, "inside");
    expect_floats(v[1].color, {0x10 / 255.0f, 0x20 / 255.0f, 0x40 / 255.0f, 0x80 / 255.0f}, "c");
    expect_floats(v[1].position, {5, 0, 0}, "straddling");
    for (int i = 2; i < 4; ++i) {
        expect_floats(v[i].color, {0, 0, 0, 0}, "outside");
        expect_floats(v[i].position, {0, 0, 0}, "outside");
    }

    mem_clear();
    // A vertex across the end of VRAM continues at its start, as the CPU's accessors see.
    put(MEM_VRAM_BASE + MEM_VRAM_SIZE - 8, bytes().w(0xFF000000).f({4}));
    put(MEM_VRAM_BASE, bytes().f({6, 7}));
    expect_floats(decode(word, MEM_VRAM_BASE + MEM_VRAM_SIZE - 8).position, {4, 6, 7}, "vram");

    mem_clear();
    // An index buffer across the end of RAM: the indices past it read 0.
    put(VERTS, bytes().f({7, 0, 0, 9, 0, 0}));
    put(MEM_RAM_END - 2, bytes().h({1}));
    ASSERT_EQ(draw(I16 | PF, 0, 3, VERTS, MEM_RAM_END - 2).vertex_count, 3u);
    EXPECT_EQ(out[0].position[0], 9.0f);
    EXPECT_EQ(out[1].position[0], 7.0f);
    EXPECT_EQ(out[2].position[0], 7.0f);

    mem_clear();
    // Huge indices wrap the 32-bit address below RAM, or reach across its end.
    const u32 last = (MEM_RAM_SIZE - 8) / 12;  // vertex at MEM_RAM_END - 8
    put(INDICES, bytes().w(0xFFFFFFFF).w(last));
    put(MEM_RAM_BASE + 12 * last, bytes().f({1, 2}));
    ASSERT_EQ(draw(I32 | PF, 0, 2, MEM_RAM_BASE).vertex_count, 2u);
    expect_floats(out[0].position, {0, 0, 0}, "below RAM");
    expect_floats(out[1].position, {1, 2, 0}, "across the end of RAM");

    // Unmapped addresses read zero; a count beyond the command's 16 bits is cut to them.
    expect_floats(decode(word, 0).position, {0, 0, 0}, "address 0");
    EXPECT_EQ(draw(THROUGH | P8, 0, 0x7FFFFFFF, MEM_RAM_END - 100).vertex_count, MAX_DRAW_COUNT);
    EXPECT_EQ(draw(THROUGH | P8, 6, 0xFFFFFFFF, MEM_RAM_END - 100).vertex_count,
              2 * (MAX_DRAW_COUNT - 1));
}

}  // namespace
