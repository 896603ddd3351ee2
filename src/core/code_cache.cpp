#include "core/code_cache.h"

#include <cstring>

#include "core/memory.h"

code_page* code_pages[CODE_PAGE_COUNT] = {};
u32 code_cache_epoch = 0;

namespace {

code_page* free_pages = nullptr;
u32 live_pages = 0;

code_page* take_page() {
    if (code_page* p = free_pages) {
        free_pages = p->next_free;
        return p;
    }
    return new code_page;
}

void drop(u32 index) {
    code_page* p = code_pages[index];
    if (!p) return;
    code_pages[index] = nullptr;
    ++code_cache_epoch;
    p->next_free = free_pages;
    free_pages = p;
    --live_pages;
}

// Steps and cycles of the block from each word, computed from the page end backwards:
// a plain instruction adds itself to the block after it; a branch runs with its delay
// slot, which must be plain and on this page, and ends its block there.
void link_runs(code_page& page) {
    u32 next_run = 0;  // run of the word after the current one
    for (u32 i = CODE_PAGE_WORDS; i-- > 0;) {
        decoded_op& o = page.ops[i];
        u32 run = 0;
        const u32 one = (static_cast<u32>(o.cost) << OP_RUN_STEP_BITS) | 1;
        if (o.kind == OPK_PLAIN) {
            run = one + next_run;
        } else if (o.kind == OPK_BRANCH && i + 1 < CODE_PAGE_WORDS &&
                   page.ops[i + 1].kind == OPK_PLAIN) {
            const decoded_op& slot = page.ops[i + 1];
            run = one + ((static_cast<u32>(slot.cost) << OP_RUN_STEP_BITS) | 1);
        }
        o.run = run;
        next_run = run;
    }
}

}  // namespace

code_page* code_cache_decode(u32 pc, const void* const* labels) {
    const u32 index = (pc & 0x1FFFFFF) >> 12;
    code_page* page = code_pages[index];
    if (!page) {
        page = take_page();
        code_pages[index] = page;
        ++live_pages;
    }
    page->base = pc & ~0xFFFu;
    ++code_cache_epoch;
    const u8* words = guest_memory + (page->base & 0x1FFFFFF);
    for (u32 i = 0; i < CODE_PAGE_WORDS; ++i) {
        u32 w;
        std::memcpy(&w, words + 4 * i, 4);
        decoded_op& o = page->ops[i];
        decode_instruction(w, page->base + 4 * i, o);
        o.handler = labels[o.id];
    }
    link_runs(*page);
    std::memset(page->native, 0, sizeof page->native);
    std::memset(page->heat, 0, sizeof page->heat);
    return page;
}

void code_cache_relink(code_page& page) {
    link_runs(page);
    std::memset(page.native, 0, sizeof page.native);
    ++code_cache_epoch;
}

void code_cache_invalidate(u32 address, u32 size) {
    if (size == 0) return;
    if (address == 0 && size == 0xFFFFFFFF) return code_cache_clear();
    // Main RAM is 0x08000000-0x09FFFFFF in each segment; clip the range to it.
    const u64 start = address & 0x1FFFFFFF;
    const u64 end = start + size;
    const u64 lo = start > MEM_RAM_BASE ? start : MEM_RAM_BASE;
    const u64 hi = end < MEM_RAM_END ? end : MEM_RAM_END;
    if (lo >= hi) return;
    for (u64 page = (lo - MEM_RAM_BASE) >> 12; page <= (hi - 1 - MEM_RAM_BASE) >> 12; ++page)
        drop(static_cast<u32>(page));
}

void code_cache_clear() {
    if (live_pages == 0) return;
    for (u32 i = 0; i < CODE_PAGE_COUNT; ++i) drop(i);
}

void code_cache_release() {
    code_cache_clear();
    while (code_page* p = free_pages) {
        free_pages = p->next_free;
        delete p;
    }
}

u32 code_cache_pages() {
    return live_pages;
}

void code_cache_forget_native() {
    for (code_page* p : code_pages)
        if (p) std::memset(p->native, 0, sizeof p->native);
    // Free pages are decoded afresh before use, which clears theirs.
}
