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

u32 load_clut(gpu_palette& palette, u32 address, u32 blocks) {
    if (address == 0 || blocks == 0) return 0;
    // More than 32 blocks would run past the 256 32-bit entries the GE holds.
    const u32 bytes = std::min(blocks, CLUT_BYTES / CLUT_BLOCK_BYTES) * CLUT_BLOCK_BYTES;
    read_guest_bytes(palette.bytes, address, bytes);
    ++palette.generation;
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

// Bits per texel of the decoded formats, 0 for the others.
u32 texel_bits(u32 format) {
    switch (format) {
        case TEXTURE_5650:
        case TEXTURE_5551:
        case TEXTURE_4444: return 16;
        case TEXTURE_8888: return 32;
        case TEXTURE_T4: return 4;
        case TEXTURE_T8: return 8;
        default: return 0;
    }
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

bool decode_texture_level(const texture_level& level, const texture_mode& mode,
                          const gpu_palette& palette, std::vector<u32>& out) {
    const u32 bits = texel_bits(level.format);
    const u32 w = level.width, h = level.height;
    if (bits == 0 || w == 0 || h == 0 || w > TEXTURE_MAX_SIZE || h > TEXTURE_MAX_SIZE) {
        return false;
    }
    // Both fit easily in 32 bits: w <= 512 and buffer_width < 65536 texels of 4 bytes.
    const u32 row_bytes = (w * bits + 7) / 8;
    const u32 pitch = level.buffer_width * bits / 8;
    out.resize(static_cast<size_t>(w) * h);  // every texel is written below
    u8 line[TEXTURE_MAX_SIZE * 4];

    u32 lut[256];
    if (bits <= 8) {
        const u32 count = bits == 8 ? 256 : 16;
        for (u32 v = 0; v < count; ++v) {
            const u32 index = ((v >> (mode.clut_shift & 31)) & mode.clut_mask) | mode.clut_offset;
            lut[v] = clut_entry(palette, mode.clut_format, index);
        }
    }

    for (u32 y = 0; y < h; ++y) {
        read_line(line, level.address, pitch, y, row_bytes, mode.swizzled);
        u32* dst = out.data() + static_cast<size_t>(y) * w;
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

// --- The cache ---

void texture_cache::level_set(u32 level) {
    if (level < TEXTURE_LEVELS) dirty_ |= 1u << level;
}

void texture_cache::replace_name() {
    if (name_ != 0) pending_.push_back(name_);
    name_ = 0;
    valid_ = false;
}

void texture_cache::report_format(u32 format) {
    if (!guest_log_enabled()) return;
    if (format < 32) {
        if (reported_formats_ & (1u << format)) return;
        reported_formats_ |= 1u << format;
    } else {
        if (reported_high_format_) return;
        reported_high_format_ = true;
    }
    guest_log("texture format %u not decoded; drawn untextured", format);
}

u32 texture_cache::use(const texture_level (&levels)[TEXTURE_LEVELS], const texture_mode& mode,
                       const gpu_palette& palette) {
    const texture_level& base = levels[0];
    // The chain: each mipmap level up to max_level that is set and halves the one
    // before it (a host texture's levels must), ending at the first that does not.
    u32 last = 0;
    const u32 max_level = std::min(mode.max_level, TEXTURE_LEVELS - 1);
    for (u32 n = 1; n <= max_level; ++n) {
        const texture_level& l = levels[n];
        if (l.address == 0 || !texture_format_decoded(l.format) ||
            l.width != std::max(1u, base.width >> n) ||
            l.height != std::max(1u, base.height >> n)) {
            break;
        }
        last = n;
    }
    bool indexed = false;
    for (u32 n = 0; n <= last; ++n) {
        if (levels[n].format == TEXTURE_T4 || levels[n].format == TEXTURE_T8) indexed = true;
    }

    const u32 chain_mask = (2u << last) - 1;
    bool current = valid_ && (dirty_ & chain_mask) == 0 && last == last_level_ &&
                   mode.swizzled == mode_.swizzled &&
                   std::equal(levels, levels + last + 1, levels_);
    if (current && indexed) {
        current = palette.generation == palette_generation_ &&
                  mode.clut_format == mode_.clut_format && mode.clut_shift == mode_.clut_shift &&
                  mode.clut_mask == mode_.clut_mask && mode.clut_offset == mode_.clut_offset;
    }
    if (current) {
        ops_.bind(ops_.context, name_);
        return name_;
    }

    replace_name();
    // Recorded before decoding, so that a texture that cannot be decoded is not tried
    // again at every draw until one of its levels changes.
    valid_ = true;
    dirty_ = 0;
    last_level_ = last;
    std::copy(levels, levels + TEXTURE_LEVELS, levels_);
    mode_ = mode;
    palette_generation_ = palette.generation;

    if (base.address == 0 || !decode_texture_level(base, mode, palette, pixels_)) {
        if (base.address != 0 && !texture_format_decoded(base.format)) report_format(base.format);
        ops_.bind(ops_.context, 0);
        return 0;
    }
    name_ = ops_.create(ops_.context);
    if (name_ == 0) {
        valid_ = false;  // try again at the next draw
        ops_.bind(ops_.context, 0);
        return 0;
    }
    ops_.bind(ops_.context, name_);
    ops_.upload(ops_.context, 0, base.width, base.height, pixels_.data());
    for (u32 n = 1; n <= last; ++n) {
        decode_texture_level(levels[n], mode, palette, pixels_);
        ops_.upload(ops_.context, n, levels[n].width, levels[n].height, pixels_.data());
    }
    ops_.set_last_level(ops_.context, last);
    return name_;
}

void texture_cache::delete_pending() {
    for (const u32 name : pending_) ops_.destroy(ops_.context, name);
    pending_.clear();
}

void texture_cache::reset() {
    replace_name();
    dirty_ = 0;
}
