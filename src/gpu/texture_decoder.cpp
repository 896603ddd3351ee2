#include "gpu/texture_decoder.h"

#include <algorithm>
#include <cstring>

#include "core/guest_log.h"
#include "core/memory.h"
#include "gpu/pixel_channels.h"

void read_guest_bytes(u8* dst, u32 address, u32 length) {
    while (length > 0) {
        const u32 region = (address >> 24) & 0x3F;  // bits 30-31 select cached views only
        u32 room;                                   // bytes to the end of this stretch
        if (region == 4) {
            room = MEM_VRAM_SIZE - (address & (MEM_VRAM_SIZE - 1));  // the mirror wraps here
        } else if (region == 8 || region == 9) {
            room = MEM_RAM_SIZE - (address & (MEM_RAM_SIZE - 1));
        } else {
            room = 0x1000000 - (address & 0xFFFFFF);  // the next region may be mapped
        }
        const u32 run = std::min(room, length);
        if (const u8* src = mem_detail::locate(address, ~0u)) {
            std::memcpy(dst, src, run);
        } else {
            std::memset(dst, 0, run);
        }
        dst += run;
        address += run;  // wraps at 4 GiB as the accessors' u32 address does
        length -= run;
    }
}

u64 hash_bytes(const u8* data, std::size_t length, u64 seed) {
    // Eight bytes at a time, each word mixed by a multiply and a rotation.
    constexpr u64 k = 0x9E3779B97F4A7C15ull;
    u64 h = seed ^ (length * k);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        u64 v;
        std::memcpy(&v, data + i, 8);
        h = std::rotl((h ^ v) * k, 31);
    }
    u64 tail = 0;
    std::memcpy(&tail, data + i, length - i);
    h = (h ^ tail) * k;
    return h ^ (h >> 29);
}

u32 load_clut(gpu_palette& palette, u32 address, u32 blocks) {
    if (address == 0 || blocks == 0) return 0;
    // More than 32 blocks would run past the 256 32-bit entries the GE holds.
    const u32 bytes = std::min(blocks, CLUT_BYTES / CLUT_BLOCK_BYTES) * CLUT_BLOCK_BYTES;
    read_guest_bytes(palette.bytes, address, bytes);
    ++palette.generation;
    palette.hash = hash_bytes(palette.bytes, CLUT_BYTES);
    return bytes;
}

namespace {

inline u32 rgba(u32 r, u32 g, u32 b, u32 a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

inline u32 decode16(u32 format, u32 p) {
    switch (format) {
        case TEXTURE_5650:
            return rgba(widen5(p & 0x1F), widen6((p >> 5) & 0x3F), widen5((p >> 11) & 0x1F), 0xFF);
        case TEXTURE_5551:
            return rgba(widen5(p & 0x1F), widen5((p >> 5) & 0x1F), widen5((p >> 10) & 0x1F),
                        (p & 0x8000) ? 0xFF : 0);
        default:  // 4-4-4-4
            return rgba(widen4(p & 0xF), widen4((p >> 4) & 0xF), widen4((p >> 8) & 0xF),
                        widen4((p >> 12) & 0xF));
    }
}

template <u32 format>
void decode_line16(u32* dst, const u8* line, u32 w) {
    for (u32 x = 0; x < w; ++x) {
        u16 p;
        std::memcpy(&p, line + 2 * x, 2);
        dst[x] = decode16(format, p);
    }
}

// Bits per texel of the decoded formats (a compressed format's block bits / 16), 0 for
// the others.
u32 texel_bits(u32 format) {
    switch (format) {
        case TEXTURE_5650:
        case TEXTURE_5551:
        case TEXTURE_4444:
        case TEXTURE_T16: return 16;
        case TEXTURE_8888:
        case TEXTURE_T32: return 32;
        case TEXTURE_T4:
        case TEXTURE_DXT1: return 4;
        case TEXTURE_T8:
        case TEXTURE_DXT3:
        case TEXTURE_DXT5: return 8;
        default: return 0;
    }
}

constexpr bool compressed(u32 format) {
    return format >= TEXTURE_DXT1 && format <= TEXTURE_DXT5;
}

// Where a level's bytes lie: `runs` stretches of `run_bytes` contiguous bytes, `stride`
// apart. Linear levels are their lines; swizzled ones their bands of 8 lines, whose
// blocks lie side by side; compressed ones their rows of 4 x 4 blocks, the buffer width
// counting texels as for the other formats.
struct level_span {
    u32 runs, run_bytes, stride;
};
level_span span_of(const texture_level& level, bool swizzled) {
    const u32 bits = texel_bits(level.format);
    if (compressed(level.format)) {
        const u32 block = bits * 2;  // 16 texels
        return {(level.height + 3) / 4, (level.width + 3) / 4 * block,
                level.buffer_width / 4 * block};
    }
    const u32 row_bytes = (level.width * bits + 7) / 8;
    const u32 pitch = level.buffer_width * bits / 8;
    if (!swizzled) return {level.height, row_bytes, pitch};
    return {(level.height + 7) / 8, (row_bytes + 15) / 16 * 128, pitch * 8};
}

bool level_decodable(const texture_level& level) {
    return texel_bits(level.format) != 0 && level.width != 0 && level.height != 0 &&
           level.width <= TEXTURE_MAX_SIZE && level.height <= TEXTURE_MAX_SIZE;
}

inline u32 decode565(u32 p) {
    return rgba(widen5((p >> 11) & 0x1F), widen6((p >> 5) & 0x3F), widen5(p & 0x1F), 0xFF);
}

// One channel of two-thirds a + one third b (or the mean) of two RGBA words.
inline u32 mix(u32 a, u32 b, u32 wa, u32 wb) {
    u32 out = 0;
    for (u32 shift = 0; shift < 24; shift += 8) {
        const u32 c = (((a >> shift) & 0xFF) * wa + ((b >> shift) & 0xFF) * wb) / (wa + wb);
        out |= c << shift;
    }
    return out | 0xFF000000u;
}

// A DXT colour block as the GE stores it: the 32-bit index word (2 bits per texel,
// texel 0 in the low bits, lines in order), then the two 5-6-5 endpoint colours (red in
// the high bits, as every DXT encoder writes them). With colour 0 not above colour 1,
// a DXT1 block has three colours and transparent black.
void decode_color_block(const u8* b, bool dxt1, u32 out[16]) {
    u32 indices;
    u16 c0, c1;
    std::memcpy(&indices, b, 4);
    std::memcpy(&c0, b + 4, 2);
    std::memcpy(&c1, b + 6, 2);
    u32 colors[4] = {decode565(c0), decode565(c1), 0, 0};
    if (c0 > c1 || !dxt1) {
        colors[2] = mix(colors[0], colors[1], 2, 1);
        colors[3] = mix(colors[0], colors[1], 1, 2);
    } else {
        colors[2] = mix(colors[0], colors[1], 1, 1);
        colors[3] = 0;
    }
    for (u32 i = 0; i < 16; ++i) out[i] = colors[(indices >> (2 * i)) & 3];
}

// A 4 x 4 block of any DXT format into 16 host pixels, line by line.
void decode_dxt_block(u32 format, const u8* b, u32 out[16]) {
    decode_color_block(b, format == TEXTURE_DXT1, out);
    if (format == TEXTURE_DXT3) {
        // 4-bit alphas, texel 0 in the low bits of the first byte.
        u64 alphas;
        std::memcpy(&alphas, b + 8, 8);
        for (u32 i = 0; i < 16; ++i)
            out[i] = (out[i] & 0xFFFFFF) | widen4((alphas >> (4 * i)) & 0xF) << 24;
    } else if (format == TEXTURE_DXT5) {
        // Two alphas and sixteen 3-bit indices: 0 and 1 are the alphas, 2-7 six steps
        // between them; with alpha 0 not above alpha 1, four steps, then 0 and 255.
        const u32 a0 = b[8], a1 = b[9];
        u32 a[8] = {a0, a1};
        if (a0 > a1) {
            for (u32 i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        } else {
            for (u32 i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a0 + i * a1) / 5;
            a[6] = 0;
            a[7] = 255;
        }
        u64 bits = 0;
        std::memcpy(&bits, b + 10, 6);
        for (u32 i = 0; i < 16; ++i) out[i] = (out[i] & 0xFFFFFF) | a[(bits >> (3 * i)) & 7] << 24;
    }
}

void decode_compressed(const texture_level& level, std::vector<u32>& out) {
    const level_span span = span_of(level, false);
    const u32 block_bytes = texel_bits(level.format) * 2;
    const u32 w = level.width, h = level.height;
    u8 row[TEXTURE_MAX_SIZE / 4 * 16];
    for (u32 by = 0; by < span.runs; ++by) {
        read_guest_bytes(row, level.address + by * span.stride, span.run_bytes);
        for (u32 bx = 0; bx * 4 < w; ++bx) {
            u32 texels[16];
            decode_dxt_block(level.format, row + bx * block_bytes, texels);
            // Levels narrower or shorter than a block keep its top-left texels.
            for (u32 y = 0; y < 4 && by * 4 + y < h; ++y)
                for (u32 x = 0; x < 4 && bx * 4 + x < w; ++x)
                    out[static_cast<size_t>(by * 4 + y) * w + bx * 4 + x] = texels[4 * y + x];
        }
    }
}

inline u32 clut_index(const texture_mode& mode, u32 v) {
    return (((v >> (mode.clut_shift & 31)) & mode.clut_mask) | mode.clut_offset) & 0xFF;
}

// The host pixel of palette entry index, read in the palette's own format.
u32 clut_entry(const gpu_palette& palette, u32 format, u32 index) {
    index &= 0xFF;
    if ((format & 3) == 3) {
        u32 v;
        std::memcpy(&v, palette.bytes + index * 4, 4);
        return v;
    }
    const u32 p = palette.bytes[index * 2] | (palette.bytes[index * 2 + 1] << 8);
    return decode16(format & 3, p);
}

// Reads the bytes of line y (row_bytes of them) into dst, from a linear or a swizzled
// level whose lines lie pitch bytes apart.
void read_line(u8* dst, u32 address, u32 pitch, u32 y, u32 row_bytes, bool swizzled) {
    if (!swizzled) {
        read_guest_bytes(dst, address + y * pitch, row_bytes);
        return;
    }
    // Swizzled: 16-byte x 8-line blocks of 128 bytes, left to right across the pitch,
    // then the next band of 8 lines.
    const u32 band = (y >> 3) * (pitch >> 4);
    for (u32 x = 0; x < row_bytes; x += 16) {
        const u32 offset = (band + (x >> 4)) * 128 + (y & 7) * 16;
        read_guest_bytes(dst + x, address + offset, std::min(16u, row_bytes - x));
    }
}

}  // namespace

bool texture_format_decoded(u32 format) {
    return texel_bits(format) != 0;
}

u64 hash_texture_level(const texture_level& level, bool swizzled) {
    if (!level_decodable(level)) return 0;
    const level_span span = span_of(level, swizzled && !compressed(level.format));
    // The longest run is a swizzled band of a 512-texel 32-bit level: 16 KiB.
    u8 run[TEXTURE_MAX_SIZE * 4 * 8];
    u64 h = level.format;
    for (u32 r = 0; r < span.runs; ++r) {
        read_guest_bytes(run, level.address + r * span.stride, span.run_bytes);
        h = hash_bytes(run, span.run_bytes, h);
    }
    return h;
}

bool decode_texture_level(const texture_level& level, const texture_mode& mode,
                          const gpu_palette& palette, std::vector<u32>& out) {
    if (!level_decodable(level)) return false;
    const u32 bits = texel_bits(level.format);
    const u32 w = level.width, h = level.height;
    out.resize(static_cast<size_t>(w) * h);  // every texel is written below
    if (compressed(level.format)) {
        decode_compressed(level, out);
        return true;
    }
    // Both fit easily in 32 bits: w <= 512 and buffer_width < 65536 texels of 4 bytes.
    const u32 row_bytes = (w * bits + 7) / 8;
    const u32 pitch = level.buffer_width * bits / 8;
    u8 line[TEXTURE_MAX_SIZE * 4];

    // The palette entries, read in the palette's format; an index goes through the
    // palette mode's shift and mask and is ORed with the start index (the offset).
    u32 entries[256];
    u32 lut[256];
    const bool indexed = texture_format_indexed(level.format);
    if (indexed) {
        for (u32 i = 0; i < 256; ++i) entries[i] = clut_entry(palette, mode.clut_format, i);
        const u32 count = bits == 8 ? 256 : 16;
        for (u32 v = 0; v < count && bits <= 8; ++v) lut[v] = entries[clut_index(mode, v)];
    }

    for (u32 y = 0; y < h; ++y) {
        read_line(line, level.address, pitch, y, row_bytes, mode.swizzled);
        u32* dst = out.data() + static_cast<size_t>(y) * w;
        if (level.format == TEXTURE_T16) {
            for (u32 x = 0; x < w; ++x) {
                u16 v;
                std::memcpy(&v, line + 2 * x, 2);
                dst[x] = entries[clut_index(mode, v)];
            }
            continue;
        }
        if (level.format == TEXTURE_T32) {
            for (u32 x = 0; x < w; ++x) {
                u32 v;
                std::memcpy(&v, line + 4 * x, 4);
                dst[x] = entries[clut_index(mode, v)];
            }
            continue;
        }
        switch (bits) {
            case 32: std::memcpy(dst, line, static_cast<size_t>(w) * 4); break;
            case 16:
                // One loop per format, so the layout is chosen once per line.
                switch (level.format) {
                    case TEXTURE_5650: decode_line16<TEXTURE_5650>(dst, line, w); break;
                    case TEXTURE_5551: decode_line16<TEXTURE_5551>(dst, line, w); break;
                    default: decode_line16<TEXTURE_4444>(dst, line, w); break;
                }
                break;
            case 8:
                for (u32 x = 0; x < w; ++x) dst[x] = lut[line[x]];
                break;
            default:  // 4: the low nibble is the left texel of each byte
                for (u32 x = 0; x < w; ++x) dst[x] = lut[(line[x >> 1] >> ((x & 1) * 4)) & 0xF];
                break;
        }
    }
    return true;
}
