#pragma once

// The host textures of the GE's textures. Each entry is one texture as the GE sampled
// it: its levels (address, buffer width, size, format), the swizzle flag and, for an
// indexed texture, the palette mode and a hash of the palette's bytes. A draw whose
// texture has an entry binds it without decoding.
//
// Guest data can change under an entry. The CPU runs only between passes over the
// display lists (the lists run inside the GE functions), and inside a pass only the
// GE writes memory (block transfers, the frame buffer it writes back). So the owner
// calls memory_changed() at each of those; an entry used after it hashes its guest
// bytes again (about 20 us for 256 x 256 16-bit texels) and is decoded again only when
// the hash differs. Within a pass a hit costs a lookup over the entries and a bind.

#include <vector>

#include "core/types.h"
#include "gpu/texture_decoder.h"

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

// Host textures kept at once; the least recently used goes when a new one needs room.
inline constexpr u32 TEXTURE_CACHE_ENTRIES = 64;

class texture_cache {
public:
    explicit texture_cache(const texture_gl_ops& ops) : ops_(ops) {
        entries_.reserve(TEXTURE_CACHE_ENTRIES);
    }
    texture_cache(const texture_cache&) = delete;
    texture_cache& operator=(const texture_cache&) = delete;

    // Guest memory may have changed since the entries were checked: each entry hashes
    // its data again at its next use.
    void memory_changed() { ++epoch_; }

    // At a draw with texturing on: binds the texture the levels describe, decoding and
    // uploading it first when it has no entry or its data changed. Level 0 and mipmap
    // levels 1 to mode.max_level that halve the level before form the chain. Returns
    // the bound name, 0 when nothing is usable (level 0 unused or not decodable, or no
    // name) and no texture is bound.
    u32 use(const texture_level (&levels)[TEXTURE_LEVELS], const texture_mode& mode,
            const gpu_palette& palette);

    // After a pass over the display lists: deletes the evicted textures, in order.
    void delete_pending();

    // The GPU reset: every entry is forgotten and its texture deleted after the pass.
    void reset();

    const std::vector<u32>& pending_deletes() const { return pending_; }
    std::size_t entries() const { return entries_.size(); }

private:
    struct entry {
        texture_level levels[TEXTURE_LEVELS];  // 0..last used, the rest zero
        u32 last;                              // the chain: levels 0..last
        bool swizzled;
        bool indexed;
        // Palette mode and palette hash; zero for a direct-colour texture.
        u32 clut_format, clut_shift, clut_mask, clut_offset;
        u64 palette_hash;
        u64 data_hash;  // of the levels' guest bytes when decoded
        u32 checked;    // the epoch data_hash was last compared in
        u32 name;       // 0: not decodable (kept so it is not tried at every draw)
        u64 used;       // the use counter at its last use
    };
    bool matches(const entry& e, const texture_level (&levels)[TEXTURE_LEVELS], u32 last,
                 const texture_mode& mode, const gpu_palette& palette, bool indexed) const;
    u64 hash_chain(const entry& e) const;
    bool decode_into(entry& e, const texture_mode& mode, const gpu_palette& palette);
    void report_format(u32 format);

    texture_gl_ops ops_;
    std::vector<entry> entries_;
    u32 epoch_ = 1;
    u64 uses_ = 0;
    std::vector<u32> pending_;
    std::vector<u32> pixels_;   // decode buffer, kept between uploads
    u32 reported_formats_ = 0;  // formats 0-31 already reported through the guest log
    bool reported_high_format_ = false;
};
