#pragma once

// GE vertex decoding and primitive assembly: the vertex-type word gives each vertex's
// layout in guest memory; a draw reads `count` vertices (directly or through an index
// buffer) and turns them into host vertices of floats, assembled into primitives that
// any renderer can draw. Pure CPU work, no graphics API: the command processor calls
// it with the values it holds and draws the result.
//
// Guest data is read byte-exact at its address (no rounding of unaligned addresses),
// from a host pointer when the bytes lie inside one run of guest memory (RAM, or one
// 2 MiB window of VRAM) and byte by byte through mem_read8 otherwise: bytes outside
// guest memory read as zero and VRAM offsets wrap at 2 MiB, as the accessors do, so no
// guest address, count or index makes the host read outside its buffers.

#include <vector>

#include "core/types.h"

// Primitive kinds after assembly, in a renderer's own terms. Rectangles (GE sprites)
// come out as quads: four corners each, in drawing order.
enum class prim_mode : u8 {
    none,  // nothing to draw
    points,
    lines,
    line_strip,
    triangles,
    triangle_strip,
    triangle_fan,
    quads,
};

// The vertex-type word (command 0x12) unpacked, with the layout it implies. Every
// component sits at a multiple of its own size inside the vertex, and the vertex size
// is rounded up to the largest component, as the GE lays vertices out.
struct vertex_format {
    u32 word;
    u8 tc_format;        // bits 0-1: 0 none, 1 8-bit, 2 16-bit, 3 float (for all four)
    u8 color_format;     // bits 2-4: 0 none, 4 5-6-5, 5 5-5-5-1, 6 4-4-4-4, 7 8-8-8-8
    u8 normal_format;    // bits 5-6
    u8 position_format;  // bits 7-8
    u8 weight_format;    // bits 9-10
    u8 index_format;     // bits 11-12: 0 none, 1 8-bit, 2 16-bit, 3 32-bit
    u8 weight_count;     // bits 14-16, plus 1 (1-8)
    u8 morph_count;      // bits 18-20, plus 1: the vertex is that many targets in a row
    bool through;        // bit 23: positions are screen pixels, components raw integers
    // Byte offsets inside one vertex; meaningful only when the component is present.
    u8 weight_offset;
    u8 tc_offset;
    u8 color_offset;
    u8 normal_offset;
    u8 position_offset;
    u16 size;       // bytes from one vertex to the next: morph_size x morph_count
    u8 morph_size;  // bytes of one morph target (at most 68)
    u8 alignment;   // the largest component size: 1, 2 or 4
    // The morph weights (0x2C-0x33) a draw blends the targets with; the drawing side
    // copies them from the GE state before it decodes. 1, 0, ... by default.
    float morph_weights[8];
};

inline constexpr u32 MAX_VERTEX_SIZE = 68;  // 8 float weights, then float uv, normal, position
inline constexpr u32 MAX_VERTEX_BYTES = MAX_VERTEX_SIZE * 8;  // with 8 morph targets
inline constexpr u32 MAX_DRAW_COUNT = 0xFFFF;                 // the draw command's 16-bit count

vertex_format decode_vertex_type(u32 word);
inline u32 vertex_size(u32 word) {
    return decode_vertex_type(word).size;
}
// Bytes per index for an index format: 0, 1, 2 or 4.
u32 index_size(u32 index_format);

// One decoded vertex. Outside through mode 8- and 16-bit components are the GE's
// fixed-point fractions (value / 128 or / 32768; position and normal signed, texture
// coordinates and weights unsigned). In through mode they are raw integers: x, y and
// the texture coordinates in pixels and texels, and z the GE's depth, 0 to 65535,
// kept as given (the caller maps that range onto its own depth range, for example an
// orthographic projection with near 0 and far 65535, instead of clipping at -1..1).
// Float components are copied as they stand. Absent components read 0.
struct decoded_vertex {
    float position[3];
    float uv[2];
    float color[4];  // red, green, blue, alpha in 0.0-1.0
    float normal[3];
    float weights[8];  // the first weight_count are decoded
};

// Decodes the vertex at `address`. A format without a colour takes `ambient` (the
// material ambient colour with its alpha, commands 0x55 and 0x58).
void decode_vertex(const vertex_format& format, u32 address, const float ambient[4],
                   decoded_vertex& out);

// Decodes `count` vertices (at most MAX_DRAW_COUNT) into out[0 .. count): vertex i is
// at vertex_address + i * size, or, with an index format, at vertex_address + index i
// of the buffer at index_address times the size.
void decode_vertices(const vertex_format& format, u32 vertex_address, u32 index_address, u32 count,
                     const float ambient[4], decoded_vertex* out);

struct draw_result {
    prim_mode mode;
    u32 vertex_count;  // vertices written to the output, whole primitives only
    // Where the GE's read positions stand after the draw: past the vertices read
    // (without an index buffer) and past the indices read (with one). The caller
    // decides which of them it carries to the next draw.
    u32 next_vertex_address;
    u32 next_index_address;
    bool has_color;       // the format carries a colour and at least one vertex was read
    float last_color[4];  // the colour of the last vertex read, when has_color
};

// Decodes one draw command: primitive type (bits 16-18 of its argument) and count
// (bits 0-15). Types 0-5 give their vertices in order, cut to whole primitives;
// type 6 gives a quad per pair of vertices (an odd last vertex is dropped); type 7 and
// values above it draw nothing and read nothing. A format without position draws
// nothing but still reports the last colour. `out` is resized to the vertices
// written; its capacity is kept, so a reused vector stops allocating.
draw_result decode_draw(const vertex_format& format, u32 prim_type, u32 count, u32 vertex_address,
                        u32 index_address, const float ambient[4],
                        std::vector<decoded_vertex>& out);
