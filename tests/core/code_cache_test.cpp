// The decoded-code cache: which pages a range given by the guest (or the loader)
// drops, whatever the range.

#include <gtest/gtest.h>

#include <iterator>

#include "core/code_cache.h"
#include "core/memory.h"

namespace {

const void* const kNoLabels[OP_COUNT] = {};

struct InvalidateCase {
    const char* name;
    u32 address, size;
    bool page0, page1, last;  // still decoded afterwards
};

TEST(CodeCacheTest, InvalidationDropsThePagesTheRangeTouches) {
    ASSERT_EQ(mem_alloc(), 1);
    const InvalidateCase cases[] = {
        {"one word of the second page", 0x08001000, 4, true, false, true},
        {"across the first page end", 0x08000FFC, 8, false, false, true},
        {"through the uncached segment", 0x48001FFC, 4, true, false, true},
        {"the whole cache", 0, 0xFFFFFFFF, false, false, false},
        {"an empty range", 0x08001000, 0, true, true, true},
        {"video memory", 0x04000000, 0x200000, true, true, true},
        {"from the last page past the end of RAM", 0x09FFF000, 0xFFFFFFFF, true, true, false},
        {"above RAM", 0x0A000000, 0x1000, true, true, true},
        {"wrapping round the address space", 0xFFFFF000, 0x2000, true, true, true},
    };
    for (const InvalidateCase& c : cases) {
        mem_clear();
        ASSERT_EQ(code_cache_pages(), 0u);
        code_cache_decode(0x08000000, kNoLabels);
        code_cache_decode(0x08001234, kNoLabels);
        code_cache_decode(0x09FFFFFC, kNoLabels);
        ASSERT_EQ(code_cache_pages(), 3u);
        code_cache_invalidate(c.address, c.size);
        EXPECT_EQ(code_pages[0] != nullptr, c.page0) << c.name;
        EXPECT_EQ(code_pages[1] != nullptr, c.page1) << c.name;
        EXPECT_EQ(code_pages[CODE_PAGE_COUNT - 1] != nullptr, c.last) << c.name;
        EXPECT_EQ(code_cache_pages(), u32{c.page0} + c.page1 + c.last) << c.name;
    }
    mem_clear();
}

// Runs are cut at the page end, and a branch whose delay slot is on the next page, or
// is itself a branch, starts none; step-only instructions end the run before them.
TEST(CodeCacheTest, RunsStopAtBranchesStepOnlyWordsAndThePageEnd) {
    ASSERT_EQ(mem_alloc(), 1);
    mem_clear();
    const u32 addiu = 0x25290001, beq = 0x10000003, syscall = 0x0000000C, div = 0x0109001A;
    const u32 base = 0x08002000;
    const u32 words[] = {addiu, div, beq, addiu, addiu, beq, beq, addiu, syscall, addiu};
    for (u32 i = 0; i < std::size(words); ++i) mem_write32(base + 4 * i, words[i]);
    mem_write32(base + 0xFF8, addiu);
    mem_write32(base + 0xFFC, beq);  // its slot lies on the next page
    const code_page* page = code_cache_decode(base, kNoLabels);
    auto steps = [&](u32 i) { return page->ops[i].run & OP_RUN_STEP_MASK; };
    auto cycles = [&](u32 i) { return page->ops[i].run >> OP_RUN_STEP_BITS; };
    EXPECT_EQ(steps(0), 4u);  // addiu, div, beq and its slot
    EXPECT_EQ(cycles(0), 16u + 75u + 16u + 16u);
    EXPECT_EQ(steps(3), 2u);  // from the slot on: the beq after has a branch in its slot
    EXPECT_EQ(steps(5), 0u);  // a branch in a branch's slot
    EXPECT_EQ(steps(6), 2u);  // beq, addiu
    EXPECT_EQ(steps(8), 0u);  // syscall
    EXPECT_EQ(steps(7), 1u);  // addiu before the syscall
    EXPECT_EQ(steps(1022), 1u);
    EXPECT_EQ(steps(1023), 0u);
    mem_clear();
}

}  // namespace
