#include "gpu/vertex_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/memory.h"

static_assert(std::endian::native == std::endian::little,
              "guest vertex data is little-endian and is copied as it stands");

namespace {

constexpr u8 component_size[4] = {0, 1, 2, 4};

// Host pointer to [address, address + length) when the whole range lies inside main RAM
// or inside one 2 MiB window of VRAM; null when it leaves them (the caller then goes
// byte by byte, so VRAM wraps and unmapped bytes read zero as they do for the CPU).
const u8* guest_span(u32 address, u32 length) {
    const u32 region = (address >> 24) & 0x3F;
    if (region == 4) {
        const u32 offset = address & (MEM_VRAM_SIZE - 1);
        return length <= MEM_VRAM_SIZE - offset ? mem_vram_base + offset : nullptr;
    }
    if (region == 8 || region == 9) {
        const u32 offset = address & (MEM_RAM_SIZE - 1);
        return length <= MEM_RAM_SIZE - offset ? guest_memory + offset : nullptr;
    }
    return nullptr;
}

// The bytes of [address, address + length): a host pointer into guest memory, or
// `scratch` filled byte by byte when the range leaves one run of memory.
const u8* guest_bytes(u32 address, u32 length, u8* scratch) {
    if (const u8* p = guest_span(address, length)) return p;
    for (u32 i = 0; i < length; ++i) scratch[i] = static_cast<u8>(mem_read8(address + i));
    return scratch;
}

u32 read_index(u32 address, u32 size) {
    u8 scratch[4];
    const u8* p = guest_bytes(address, size, scratch);
    switch (size) {
        case 1: return p[0];
        case 2: return static_cast<u32>(p[0] | p[1] << 8);
        default: return static_cast<u32>(p[0] | p[1] << 8 | p[2] << 16) | u32{p[3]} << 24;
    }
}

// One component. Outside through mode the GE reads 8- and 16-bit components as fixed
// point with 7 and 15 fraction bits (128 and 32768 are 1.0); in through mode they are
// integers. Floats are taken as they stand.
template <bool is_signed>
float component(const u8* p, u32 format, bool through) {
    switch (format) {
        case 1: {
            const float v =
                is_signed ? static_cast<float>(static_cast<i8>(p[0])) : static_cast<float>(p[0]);
            return through ? v : v * (1.0f / 128.0f);
        }
        case 2: {
            u16 raw;
            std::memcpy(&raw, p, 2);
            const float v =
                is_signed ? static_cast<float>(static_cast<i16>(raw)) : static_cast<float>(raw);
            return through ? v : v * (1.0f / 32768.0f);
        }
        case 3: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: return 0.0f;
    }
}

// Vertex colours: red in the low bits, as in the GE's pixel formats.
void decode_color(const u8* p, u32 format, const float ambient[4], float out[4]) {
    u16 v = 0;
    if (format >= 4 && format <= 6) std::memcpy(&v, p, 2);
    switch (format) {
        case 0: std::copy(ambient, ambient + 4, out); return;
        case 4:
            out[0] = static_cast<float>(v & 31) / 31.0f;
            out[1] = static_cast<float>(v >> 5 & 63) / 63.0f;
            out[2] = static_cast<float>(v >> 11) / 31.0f;
            out[3] = 1.0f;
            return;
        case 5:
            out[0] = static_cast<float>(v & 31) / 31.0f;
            out[1] = static_cast<float>(v >> 5 & 31) / 31.0f;
            out[2] = static_cast<float>(v >> 10 & 31) / 31.0f;
            out[3] = static_cast<float>(v >> 15);
            return;
        case 6:
            for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(v >> (4 * c) & 15) / 15.0f;
            return;
        case 7:
            for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(p[c]) / 255.0f;
            return;
        default:  // 1-3 name no GE colour format: opaque black
            out[0] = out[1] = out[2] = 0.0f;
            out[3] = 1.0f;
            return;
    }
}

void decode_target(const vertex_format& f, const u8* p, const float ambient[4],
                   decoded_vertex& out);

// A morphed vertex is the sum of its targets times their weights (every member but the
// skinning weights, which come from the first target).
void decode_from_bytes(const vertex_format& f, const u8* p, const float ambient[4],
                       decoded_vertex& out) {
    if (f.morph_count <= 1) {
        decode_target(f, p, ambient, out);
        return;
    }
    decode_target(f, p, ambient, out);
    const float w0 = f.morph_weights[0];
    auto scale = [](float* v, int n, float w) {
        for (int i = 0; i < n; ++i) v[i] *= w;
    };
    scale(out.position, 3, w0);
    scale(out.uv, 2, w0);
    scale(out.color, 4, w0);
    scale(out.normal, 3, w0);
    for (u32 k = 1; k < f.morph_count; ++k) {
        decoded_vertex t;
        decode_target(f, p + k * f.morph_size, ambient, t);
        const float w = f.morph_weights[k];
        for (int i = 0; i < 3; ++i) out.position[i] += w * t.position[i];
        for (int i = 0; i < 2; ++i) out.uv[i] += w * t.uv[i];
        for (int i = 0; i < 4; ++i) out.color[i] += w * t.color[i];
        for (int i = 0; i < 3; ++i) out.normal[i] += w * t.normal[i];
    }
}

void decode_target(const vertex_format& f, const u8* p, const float ambient[4],
                   decoded_vertex& out) {
    out = decoded_vertex{};
    if (f.weight_format) {
        const u32 step = component_size[f.weight_format];
        for (u32 i = 0; i < f.weight_count; ++i)
            out.weights[i] =
                component<false>(p + f.weight_offset + i * step, f.weight_format, f.through);
    }
    if (f.tc_format) {
        const u32 step = component_size[f.tc_format];
        for (u32 i = 0; i < 2; ++i)
            out.uv[i] = component<false>(p + f.tc_offset + i * step, f.tc_format, f.through);
    }
    decode_color(p + f.color_offset, f.color_format, ambient, out.color);
    if (f.normal_format) {
        const u32 step = component_size[f.normal_format];
        for (u32 i = 0; i < 3; ++i)
            out.normal[i] =
                component<true>(p + f.normal_offset + i * step, f.normal_format, f.through);
    }
    if (f.position_format) {
        const u32 step = component_size[f.position_format];
        const u8* q = p + f.position_offset;
        out.position[0] = component<true>(q, f.position_format, f.through);
        out.position[1] = component<true>(q + step, f.position_format, f.through);
        // Through-mode depth is unsigned, 0 to 65535; elsewhere z is signed like x and y.
        out.position[2] = f.through ? component<false>(q + 2 * step, f.position_format, true)
                                    : component<true>(q + 2 * step, f.position_format, false);
    }
}

// Gives the guest address of vertex i of a draw, reading the index buffer through a
// host pointer when it lies in one run of memory.
class vertex_walker {
public:
    vertex_walker(const vertex_format& f, u32 vertex_address, u32 index_address, u32 count)
        : vertex_address_(vertex_address),
          index_address_(index_address),
          size_(f.size),
          index_size_(index_size(f.index_format)),
          indices_(index_size_ ? guest_span(index_address, count * index_size_) : nullptr) {}

    u32 address(u32 i) const {
        if (!index_size_) return vertex_address_ + i * size_;
        u32 index;
        if (indices_) {
            const u8* p = indices_ + i * index_size_;
            switch (index_size_) {
                case 1: index = p[0]; break;
                case 2: {
                    u16 v;
                    std::memcpy(&v, p, 2);
                    index = v;
                    break;
                }
                default: std::memcpy(&index, p, 4); break;
            }
        } else {
            index = read_index(index_address_ + i * index_size_, index_size_);
        }
        return vertex_address_ + index * size_;  // wraps in 32 bits like the GE's adder
    }

private:
    u32 vertex_address_;
    u32 index_address_;
    u32 size_;
    u32 index_size_;
    const u8* indices_;
};

// Decodes the vertex at a guest address.
inline void decode_at(const vertex_format& f, u32 address, const float ambient[4],
                      decoded_vertex& out) {
    u8 scratch[MAX_VERTEX_BYTES];
    decode_from_bytes(f, guest_bytes(address, f.size, scratch), ambient, out);
}

// Vertices that make whole primitives of a type, or 0 when none can be drawn.
u32 drawn_vertices(u32 prim_type, u32 count) {
    switch (prim_type) {
        case 0: return count;
        case 1: return count & ~1u;
        case 2: return count >= 2 ? count : 0;
        case 3: return count - count % 3;
        case 4:
        case 5: return count >= 3 ? count : 0;
        case 6: return count & ~1u;
        default: return 0;
    }
}

constexpr prim_mode prim_modes[7] = {
    prim_mode::points,         prim_mode::lines,        prim_mode::line_strip, prim_mode::triangles,
    prim_mode::triangle_strip, prim_mode::triangle_fan, prim_mode::quads,
};

}  // namespace

vertex_format decode_vertex_type(u32 word) {
    vertex_format f{};
    f.word = word;
    f.tc_format = word & 3;
    f.color_format = word >> 2 & 7;
    f.normal_format = word >> 5 & 3;
    f.position_format = word >> 7 & 3;
    f.weight_format = word >> 9 & 3;
    f.index_format = word >> 11 & 3;
    f.weight_count = static_cast<u8>((word >> 14 & 7) + 1);
    f.morph_count = static_cast<u8>((word >> 18 & 7) + 1);
    f.through = (word >> 23 & 1) != 0;

    // Members in the GE's order, each placed at a multiple of its own size.
    u32 offset = 0;
    u32 alignment = 1;
    auto place = [&](u8& at, u32 size, u32 n) {
        if (!size) return;
        offset = (offset + size - 1) & ~(size - 1);
        at = static_cast<u8>(offset);
        offset += size * n;
        alignment = std::max(alignment, size);
    };
    const u32 color_size = f.color_format == 0 ? 0 : f.color_format == 7 ? 4 : 2;
    place(f.weight_offset, component_size[f.weight_format], f.weight_count);
    place(f.tc_offset, component_size[f.tc_format], 2);
    place(f.color_offset, color_size, 1);
    place(f.normal_offset, component_size[f.normal_format], 3);
    place(f.position_offset, component_size[f.position_format], 3);
    f.morph_size = static_cast<u8>((offset + alignment - 1) & ~(alignment - 1));
    f.size = static_cast<u16>(f.morph_size * f.morph_count);
    f.alignment = static_cast<u8>(alignment);
    f.morph_weights[0] = 1.0f;
    return f;
}

u32 index_size(u32 index_format) {
    return component_size[index_format & 3];
}

void decode_vertex(const vertex_format& format, u32 address, const float ambient[4],
                   decoded_vertex& out) {
    decode_at(format, address, ambient, out);
}

void decode_vertices(const vertex_format& format, u32 vertex_address, u32 index_address, u32 count,
                     const float ambient[4], decoded_vertex* out) {
    count = std::min(count, MAX_DRAW_COUNT);
    const vertex_walker walk(format, vertex_address, index_address, count);
    // Without an index buffer the vertices are one array: one range check for all.
    if (!format.index_format) {
        if (const u8* p = guest_span(vertex_address, count * format.size)) {
            for (u32 i = 0; i < count; ++i)
                decode_from_bytes(format, p + i * format.size, ambient, out[i]);
            return;
        }
    }
    for (u32 i = 0; i < count; ++i) decode_at(format, walk.address(i), ambient, out[i]);
}

draw_result decode_draw(const vertex_format& format, u32 prim_type, u32 count, u32 vertex_address,
                        u32 index_address, const float ambient[4],
                        std::vector<decoded_vertex>& out) {
    count = std::min(count, MAX_DRAW_COUNT);
    draw_result r{};
    r.next_vertex_address = vertex_address;
    r.next_index_address = index_address;
    if (prim_type > 6 || count == 0) {
        out.clear();
        return r;
    }

    if (format.index_format)
        r.next_index_address = index_address + count * index_size(format.index_format);
    else
        r.next_vertex_address = vertex_address + count * format.size;

    const vertex_walker walk(format, vertex_address, index_address, count);
    const u32 drawn = format.position_format ? drawn_vertices(prim_type, count) : 0;
    if (format.color_format) {
        // The colour of the last vertex read; the command processor keeps it as its
        // current colour (the clear colour), whether or not that vertex is drawn.
        decoded_vertex last;
        decode_at(format, walk.address(count - 1), ambient, last);
        r.has_color = true;
        std::copy(last.color, last.color + 4, r.last_color);
    }
    // Resized, not cleared first: a reused vector of the same size is not refilled.
    out.resize(prim_type == 6 ? drawn * 2 : drawn);
    if (!drawn) return r;
    r.mode = prim_modes[prim_type];

    if (prim_type != 6) {
        decode_vertices(format, vertex_address, index_address, drawn, ambient, out.data());
        r.vertex_count = drawn;
        return r;
    }

    // Rectangles: corners A and B span an axis-aligned quad drawn in B's colour
    // (alpha included) and with B's other attributes; the fourth corner takes its
    // depth from B, the other three from A.
    for (u32 pair = 0; pair < drawn / 2; ++pair) {
        decoded_vertex a, b;
        decode_at(format, walk.address(2 * pair), ambient, a);
        decode_at(format, walk.address(2 * pair + 1), ambient, b);
        decoded_vertex* q = &out[4 * pair];
        const float corner[4][5] = {
            {a.uv[0], a.uv[1], a.position[0], a.position[1], a.position[2]},
            {b.uv[0], a.uv[1], b.position[0], a.position[1], a.position[2]},
            {b.uv[0], b.uv[1], b.position[0], b.position[1], a.position[2]},
            {a.uv[0], b.uv[1], a.position[0], b.position[1], b.position[2]},
        };
        for (int c = 0; c < 4; ++c) {
            q[c] = b;
            q[c].uv[0] = corner[c][0];
            q[c].uv[1] = corner[c][1];
            q[c].position[0] = corner[c][2];
            q[c].position[1] = corner[c][3];
            q[c].position[2] = corner[c][4];
        }
    }
    r.vertex_count = drawn * 2;
    return r;
}
