#pragma once

// Textures of the GE: the levels the texture commands describe are decoded from guest
// memory into RGBA8 host pixels, and a small cache keeps one host texture per texture
// until one of its levels is set again. Decoding is plain CPU work; the graphics API
// sits behind texture_gl_ops, which the OpenGL side fills in.
//
// Host pixels are u32 words whose bytes in memory are red, green, blue, alpha (on the
// little-endian host, 0xAABBGGRR). That is exactly glTexImage2D's GL_RGBA with
// GL_UNSIGNED_BYTE, the one pixel transfer every implementation takes without a
// conversion, and it is the GE's own 8-8-8-8 layout, so 32-bit texels and 32-bit
// palette entries pass through unchanged.

#include <bit>
#include <vector>

#include "core/types.h"

static_assert(std::endian::native == std::endian::little, "host pixels are built as LE words");

inline constexpr u32 TEXTURE_LEVELS = 8;      // level 0 and mipmap levels 1-7
inline constexpr u32 TEXTURE_MAX_SIZE = 512;  // the GE samples at most 512 x 512 texels
inline constexpr u32 CLUT_BYTES = 1024;       // 256 32-bit entries, 32 blocks of 32 bytes
inline constexpr u32 CLUT_BLOCK_BYTES = 32;   // one palette-load block: 8 32-bit entries

// Texture pixel formats (the texture-format command, 0xC3).
enum : u32 {
    TEXTURE_5650 = 0,  // red bits 0-4, green 5-10, blue 11-15
    TEXTURE_5551 = 1,  // red 0-4, green 5-9, blue 10-14, alpha 15
    TEXTURE_4444 = 2,  // red 0-3, green 4-7, blue 8-11, alpha 12-15
    TEXTURE_8888 = 3,  // bytes red, green, blue, alpha
    TEXTURE_T4 = 4,    // 4-bit palette index, the low nibble is the left texel
    TEXTURE_T8 = 5,    // 8-bit palette index
};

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
};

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

// The graphics calls behind the cache. The OpenGL side maps them to glGenTextures,
// glBindTexture, glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, w, h, 0, GL_RGBA,
// GL_UNSIGNED_BYTE), GL_TEXTURE_MAX_LEVEL and glDeleteTextures; tests record them.
struct texture_gl_ops {
    void* context = nullptr;
    u32 (*create)(void* context) = nullptr;           // a new texture name, 0 if none was made
    void (*bind)(void* context, u32 name) = nullptr;  // name 0: no texture
    // Uploads one level into the bound texture.
    void (*upload)(void* context, u32 level, u32 width, u32 height, const u32* pixels) = nullptr;
    // The bound texture's levels are 0 to last_level.
    void (*set_last_level)(void* context, u32 last_level) = nullptr;
    void (*destroy)(void* context, u32 name) = nullptr;
};

// One host texture for the GE's texture: level 0 with mipmap levels 1 to max_level as
// its chain. It is decoded again when a level's address or buffer-width command ran
// since (even with the same value), when a level or the mode differs from what was
// decoded, or, for an indexed texture, after a palette load. A replaced host texture
// is deleted after the pass, when no draw of the pass can still use it.
class texture_cache {
public:
    explicit texture_cache(const texture_gl_ops& ops) : ops_(ops) {}
    texture_cache(const texture_cache&) = delete;
    texture_cache& operator=(const texture_cache&) = delete;

    // The address (0xA0+n) or buffer-width (0xA8+n) command of level n ran.
    void level_set(u32 level);

    // At a draw with texturing on: binds the texture the levels describe, decoding and
    // uploading it first when needed. Returns the bound name, 0 when nothing usable
    // (level 0 unused, not decodable, or no name) and no texture is bound.
    u32 use(const texture_level (&levels)[TEXTURE_LEVELS], const texture_mode& mode,
            const gpu_palette& palette);

    // After a pass over the display lists: deletes the replaced textures, in order.
    void delete_pending();

    // The GPU reset: the current texture is queued for deletion and forgotten.
    void reset();

    const std::vector<u32>& pending_deletes() const { return pending_; }

private:
    void replace_name();
    void report_format(u32 format);

    texture_gl_ops ops_;
    // What the current host texture holds.
    u32 name_ = 0;
    bool valid_ = false;  // the record below describes the host texture (name_ may be 0)
    u32 dirty_ = 0;       // bit n: level n's address or buffer width was set since
    u32 last_level_ = 0;  // the chain uploaded: levels 0..last_level_
    texture_level levels_[TEXTURE_LEVELS] = {};
    texture_mode mode_{};
    u32 palette_generation_ = 0;  // of the palette an indexed texture was decoded with
    std::vector<u32> pending_;
    std::vector<u32> pixels_;   // decode buffer, kept between uploads
    u32 reported_formats_ = 0;  // formats 0-31 already reported through the guest log
    bool reported_high_format_ = false;
};
