/*
 * Turns a draw's texture description into a bound host texture by a linear search over the
 * entries. A hit is rehashed at most once per epoch and decoded again into the same name if its
 * bytes differ; a miss evicts the least recently used entry when the cache is full, then decodes
 * and stores a new one. Names that entries give up gather in pending_ and are destroyed only by
 * delete_pending(), so the owner has to call it regularly.
 */
#include "gpu/texture_cache.h"

#include <algorithm>

#include "core/guest_log.h"

void texture_cache::report_format(u32 format) {
    if (!guest_log_enabled()) return;
    // Only formats below 32 have a bit in the mask, as a wider shift would be undefined; all
    // higher ones share one flag, so just the first of them is logged.
    if (format < 32) {
        if (reported_formats_ & (1u << format)) return;
        reported_formats_ |= 1u << format;
    } else {
        if (reported_high_format_) return;
        reported_high_format_ = true;
    }
    guest_log("texture format %u not decoded; drawn untextured", format);
}

bool texture_cache::matches(const entry& e, const texture_level (&levels)[TEXTURE_LEVELS], u32 last,
                            const texture_mode& mode, const gpu_palette& palette,
                            bool indexed) const {
    if (e.last != last || e.swizzled != mode.swizzled || e.indexed != indexed) return false;
    // Only the levels in the chain are compared, so a change to a level beyond it still hits.
    if (!std::equal(levels, levels + last + 1, e.levels)) return false;
    // A direct-colour texture ignores the palette, so loading a new one does not cause a miss. An
    // indexed texture gets a separate entry for each palette it is drawn with.
    if (!indexed) return true;
    return e.clut_format == mode.clut_format && e.clut_shift == mode.clut_shift &&
           e.clut_mask == mode.clut_mask && e.clut_offset == mode.clut_offset &&
           e.palette_hash == palette.hash;
}

u64 texture_cache::hash_chain(const entry& e) const {
    // Multiplying before each addition makes the order count: two levels give h0 * 31 + h1, so
    // swapping their contents normally changes the result.
    u64 h = 0;
    for (u32 n = 0; n <= e.last; ++n) h = h * 31 + hash_texture_level(e.levels[n], e.swizzled);
    return h;
}

// False when the level decoded but no host name could be made.
bool texture_cache::decode_into(entry& e, const texture_mode& mode, const gpu_palette& palette) {
    const texture_level& base = e.levels[0];
    if (base.address == 0 || !decode_texture_level(base, mode, palette, pixels_)) {
        if (base.address != 0 && !texture_format_decoded(base.format)) report_format(base.format);
        // The old picture no longer matches guest memory, so the entry gives up its name but stays
        // in the cache.
        if (e.name != 0) pending_.push_back(e.name);
        e.name = 0;
        return true;
    }
    if (e.name == 0) e.name = ops_.create(ops_.context);
    if (e.name == 0) return false;
    ops_.bind(ops_.context, e.name);
    ops_.upload(ops_.context, 0, base.width, base.height, pixels_.data());
    for (u32 n = 1; n <= e.last; ++n) {
        // The result needs no check: use() admits only levels of a decodable format whose sizes
        // halve level 0, so they decode whenever level 0 did.
        decode_texture_level(e.levels[n], mode, palette, pixels_);
        ops_.upload(ops_.context, n, e.levels[n].width, e.levels[n].height, pixels_.data());
    }
    // Without this limit OpenGL expects a chain down to 1 x 1 and treats a shorter one as
    // incomplete under a mipmapping filter.
    ops_.set_last_level(ops_.context, e.last);
    return true;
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
        // Sizes stop at 1 while halving: for a 64 x 16 base, level 5 has to be 2 x 1.
        if (l.address == 0 || !texture_format_decoded(l.format) ||
            l.width != std::max(1u, base.width >> n) ||
            l.height != std::max(1u, base.height >> n)) {
            break;
        }
        last = n;
    }
    bool indexed = false;
    // One indexed level is enough to make the palette part of the entry's identity.
    for (u32 n = 0; n <= last; ++n) indexed |= texture_format_indexed(levels[n].format);

    ++uses_;
    entry* e = nullptr;
    for (entry& x : entries_) {
        if (x.levels[0].address == base.address &&
            matches(x, levels, last, mode, palette, indexed)) {
            e = &x;
            break;
        }
    }
    if (e) {
        e->used = uses_;
        // Marked as checked before hashing, so further draws in this epoch skip the hash whatever
        // it shows.
        if (e->checked != epoch_) {
            e->checked = epoch_;
            const u64 h = hash_chain(*e);
            if (h != e->data_hash) {
                e->data_hash = h;
                // Uploaded into the bound name; the draw uses it as it is.
                if (decode_into(*e, mode, palette) && e->name != 0) return e->name;
            }
        }
        // An entry without a name also ends here, and binding 0 leaves no texture bound.
        ops_.bind(ops_.context, e->name);
        return e->name;
    }

    // Making room before the insertion keeps the vector within its reserved capacity. uses_ grows
    // with each call, so no two entries tie for oldest.
    if (entries_.size() >= TEXTURE_CACHE_ENTRIES) {
        auto oldest =
            std::min_element(entries_.begin(), entries_.end(),
                             [](const entry& a, const entry& b) { return a.used < b.used; });
        if (oldest->name != 0) pending_.push_back(oldest->name);
        entries_.erase(oldest);
    }
    entry n{};
    std::copy(levels, levels + last + 1, n.levels);
    n.last = last;
    n.swizzled = mode.swizzled;
    n.indexed = indexed;
    if (indexed) {
        n.clut_format = mode.clut_format;
        n.clut_shift = mode.clut_shift;
        n.clut_mask = mode.clut_mask;
        n.clut_offset = mode.clut_offset;
        n.palette_hash = palette.hash;
    }
    n.checked = epoch_;
    n.used = uses_;
    n.data_hash = hash_chain(n);
    if (!decode_into(n, mode, palette)) {  // tried again at the next draw
        ops_.bind(ops_.context, 0);
        return 0;
    }
    entries_.push_back(n);
    if (n.name == 0) ops_.bind(ops_.context, 0);  // otherwise bound for its upload
    return n.name;
}

void texture_cache::delete_pending() {
    for (const u32 name : pending_) ops_.destroy(ops_.context, name);
    pending_.clear();
}

// Nothing is destroyed here; the names wait for the next delete_pending(). The epoch and use
// counters keep running.
void texture_cache::reset() {
    for (const entry& e : entries_)
        if (e.name != 0) pending_.push_back(e.name);
    entries_.clear();
}
