#pragma once

// Textures of the GE: the levels the texture commands describe are decoded from guest
// memory (RAM or VRAM) into RGBA8 host pixels. Decoding is plain CPU work and knows no
// graphics API; gpu/texture_cache.h keeps the decoded textures.
//
// Host pixels are u32 words whose bytes in memory are red, green, blue, alpha (on the
// little-endian host, 0xAABBGGRR). That is exactly glTexImage2D's GL_RGBA with
// GL_UNSIGNED_BYTE, the one pixel transfer every implementation takes without a
// conversion, and it is the GE's own 8-8-8-8 layout, so 32-bit texels and 32-bit
// palette entries pass through unchanged.

#include <bit>
#include <cstddef>
#include <vector>

#include "core/types.h"

static_assert(std::endian::native == std::endian::little, "host pixels are built as LE words");

inline constexpr u32 TEXTURE_LEVELS = 8;      // level 0 and mipmap levels 1-7
inline constexpr u32 TEXTURE_MAX_SIZE = 512;  // the GE samples at most 512 x 512 texels
inline constexpr u32 CLUT_BYTES = 1024;       // 256 32-bit entries, 32 blocks of 32 bytes
inline constexpr u32 CLUT_BLOCK_BYTES = 32;   // one palette-load block: 8 32-bit entries

// Texture pixel formats (the texture-format command, 0xC3).
enum : u32 {
    TEXTURE_5650 = 0,   // red bits 0-4, green 5-10, blue 11-15
    TEXTURE_5551 = 1,   // red 0-4, green 5-9, blue 10-14, alpha 15
    TEXTURE_4444 = 2,   // red 0-3, green 4-7, blue 8-11, alpha 12-15
    TEXTURE_8888 = 3,   // bytes red, green, blue, alpha
    TEXTURE_T4 = 4,     // 4-bit palette index, the low nibble is the left texel
    TEXTURE_T8 = 5,     // 8-bit palette index
    TEXTURE_T16 = 6,    // 16-bit palette index
    TEXTURE_T32 = 7,    // 32-bit palette index
    TEXTURE_DXT1 = 8,   // 4 x 4 blocks of 8 bytes: colour indices, then the two colours
    TEXTURE_DXT3 = 9,   // 16 bytes: a DXT1 colour block, then 4-bit alphas
    TEXTURE_DXT5 = 10,  // 16 bytes: a DXT1 colour block, then two alphas and 3-bit indices
};

// Formats whose texels are palette indices.
constexpr bool texture_format_indexed(u32 format) {
    return format >= TEXTURE_T4 && format <= TEXTURE_T32;
}

// One texture level as the GE's registers hold it.
struct texture_level {
    u32 address = 0;       // guest address of texel (0, 0); 0: the level is unused
    u32 buffer_width = 0;  // texels from one line to the next in guest memory
    u32 width = 0;         // texels
    u32 height = 0;
    u32 format = 0;
    bool operator==(const texture_level&) const = default;
};

// The texture-wide mode: texture mode (0xC2) and palette mode (0xC5).
struct texture_mode {
    bool swizzled = false;  // levels are stored in 16-byte x 8-line blocks
    u32 max_level = 0;      // highest mipmap level used (0-7)
    u32 clut_format = 3;    // palette entry format: 0-2 16-bit as the texels, 3 8-8-8-8
    u32 clut_shift = 0;     // palette index = ((index >> shift) & mask) | offset
    u32 clut_mask = 0xFF;
    u32 clut_offset = 0;  // already multiplied by 16 (bits 16-19 of 0xC5 x 16)
    bool operator==(const texture_mode&) const = default;
};

// The palette as the palette loads left it: raw guest bytes, read through the current
// palette format when a texture is decoded. The generation changes with every load
// that reads guest memory, so a decoded indexed texture can tell it is stale.
struct gpu_palette {
    u8 bytes[CLUT_BYTES] = {};
    u32 generation = 0;
    u64 hash = 0;  // of all the bytes, taken at each load: the texture cache's key
};

// A 64-bit hash of a byte string (not cryptographic; it tells changed data apart).
u64 hash_bytes(const u8* data, std::size_t length, u64 seed = 0);

// Copies length bytes from guest memory as byte reads through the guest's accessors
// would see them: RAM up to its end, VRAM through its 2 MiB mirrors, zeros for
// unmapped addresses; the address wraps at 4 GiB. Never reads outside guest memory.
void read_guest_bytes(u8* dst, u32 address, u32 length);

// The palette-load command (0xC4): blocks x 32 bytes from address into the palette,
// at most CLUT_BYTES (the 256 32-bit entries). Address 0 loads nothing, as a load of
// 0 blocks does. Returns the number of bytes loaded.
u32 load_clut(gpu_palette& palette, u32 address, u32 blocks);

// Decodes one level into width x height host pixels, line 0 first. Line y of the level
// starts buffer_width texels after line y - 1 in guest memory. False, with out left as
// it was, when the format is not decoded or a side is 0 or above TEXTURE_MAX_SIZE.
bool decode_texture_level(const texture_level& level, const texture_mode& mode,
                          const gpu_palette& palette, std::vector<u32>& out);

// True for the formats decode_texture_level handles.
bool texture_format_decoded(u32 format);

// Hashes the guest bytes the level is decoded from (as the decoder reads them: its
// lines, its swizzled blocks or its compressed blocks), so a change of the data is
// seen without decoding. Levels the decoder refuses hash to 0.
u64 hash_texture_level(const texture_level& level, bool swizzled);
