#include <algorithm>
#include <map>
#include <vector>

#include "kernel/memory_partitions.h"
#include "kernel_fixture.h"

namespace {

struct range {
    u32 address, size;
    bool operator==(const range&) const = default;
};

std::vector<range> gaps_of(psp_segment_list& used) {
    std::vector<range> out;
    psp_segment_list* g = free_gaps(used);
    for (LListNode* n = g->head; n; n = n->next) {
        const auto* s = static_cast<psp_segment*>(n->data);
        out.push_back({s->address, s->size});
    }
    delete g;
    return out;
}

std::vector<range> ranges_of(psp_segment_list& used) {
    std::vector<range> out;
    for (LListNode* n = used.head; n; n = n->next) {
        const auto* s = static_cast<psp_segment*>(n->data);
        out.push_back({s->address, s->size});
    }
    return out;
}

TEST(free_gaps, empty_list_is_the_whole_managed_range) {
    psp_segment_list used;
    EXPECT_EQ(gaps_of(used), (std::vector<range>{{0x08100000, 0x1E70000}}));
    EXPECT_EQ(max_free_size(used), 0x1E70000u);
    EXPECT_EQ(total_free_size(used), 0x340000u);
}

TEST(free_gaps, best_fit_takes_the_smaller_fitting_gap) {
    psp_segment_list used;
    used.add_range(0x08910000, 0x8000);
    used.add_range(0x08900000, 0x10000);
    EXPECT_EQ(ranges_of(used), (std::vector<range>{{0x08900000, 0x10000}, {0x08910000, 0x8000}}));
    EXPECT_EQ(gaps_of(used), (std::vector<range>{{0x08100000, 0x800000}, {0x08918000, 0x1658000}}));
    psp_segment* s = alloc_segment(used, 0x10000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->address, 0x08100000u);
    EXPECT_EQ(used.at(0), s);  // sorted in
    // A request only the large gap can take goes there.
    s = alloc_segment(used, 0x900000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->address, 0x08918000u);
    EXPECT_EQ(alloc_segment(used, 0x2000000), nullptr);
}

TEST(free_gaps, equal_gaps_give_the_lower_one) {
    psp_segment_list used;
    // Gaps: {0x08100000, 0x1000}, {0x08102000, 0x1000}, then the rest.
    used.add_range(0x08101000, 0x1000);
    used.add_range(0x08103000, 0x1000);
    psp_segment* s = alloc_segment(used, 0x800);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->address, 0x08100000u);
    s = alloc_segment(used, 0x1000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->address, 0x08102000u);
}

TEST(free_gaps, touching_ranges_and_a_full_top_add_no_gap) {
    psp_segment_list used;
    used.add_range(0x08200000, 0x1000);
    used.add_range(0x08201000, MANAGED_END - 0x08201000);
    EXPECT_EQ(gaps_of(used), (std::vector<range>{{0x08100000, 0x100000}}));
}

bool overlaps(range a, range b) {
    return static_cast<u64>(a.address) < static_cast<u64>(b.address) + b.size &&
           static_cast<u64>(b.address) < static_cast<u64>(a.address) + a.size;
}

// Recorded ranges that start below the managed range, overlap or lie inside an earlier
// one, run past its end or are empty: the gaps are what no range covers, clipped to
// the managed range, none empty, and the largest one can be handed out without
// touching a used byte.
TEST(free_gaps, ranges_are_clipped_and_overlaps_count_once) {
    const u32 top = MANAGED_END - 0x08203000;
    struct Case {
        const char* name;
        std::vector<range> used, gaps;
    };
    const Case cases[] = {
        {"below the start", {{0x08000100, 0x1000}}, {{MANAGED_START, MANAGED_SIZE}}},
        {"across the start",
         {{0x080FFF00, 0x200}},
         {{MANAGED_START + 0x100, MANAGED_SIZE - 0x100}}},
        {"overlapping the previous",
         {{0x08200000, 0x2000}, {0x08201000, 0x2000}},
         {{MANAGED_START, 0x100000}, {0x08203000, top}}},
        {"inside the previous",
         {{0x08200000, 0x3000}, {0x08201000, 0x100}},
         {{MANAGED_START, 0x100000}, {0x08203000, top}}},
        {"one address twice",
         {{0x08200000, 0x100}, {0x08200000, 0x3000}},
         {{MANAGED_START, 0x100000}, {0x08203000, top}}},
        {"across the end",
         {{MANAGED_END - 0x1000, 0x2000}},
         {{MANAGED_START, MANAGED_SIZE - 0x1000}}},
        {"above the end, one wrapping past 4 GiB",
         {{0x0A000000, 0x10}, {0xFFFFF000, 0x2000}},
         {{MANAGED_START, MANAGED_SIZE}}},
        {"everything, from below", {{0x08000000, 0x2000000}}, {}},
        {"empty ranges", {{MANAGED_START, 0}, {0x08200000, 0}}, {{MANAGED_START, MANAGED_SIZE}}},
        {"at the start: no empty gap",
         {{MANAGED_START, 0x1000}},
         {{MANAGED_START + 0x1000, MANAGED_SIZE - 0x1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psp_segment_list used;
        for (const range& r : c.used) used.add_range(r.address, r.size);
        EXPECT_EQ(gaps_of(used), c.gaps);
        u32 largest = 0;
        for (const range& g : c.gaps) largest = std::max(largest, g.size);
        EXPECT_EQ(max_free_size(used), largest);
        EXPECT_EQ(alloc_segment(used, largest + 1), nullptr);
        if (largest == 0) continue;
        const psp_segment* s = alloc_segment(used, largest);
        ASSERT_NE(s, nullptr);
        const range got{s->address, s->size};
        EXPECT_GE(got.address, MANAGED_START);
        EXPECT_LE(static_cast<u64>(got.address) + got.size, MANAGED_END);
        for (const range& r : c.used) EXPECT_FALSE(r.size && overlaps(got, r)) << r.address;
    }
}

// A block of 0 bytes is never handed out: it would take an empty gap or share its
// address with the next block.
TEST(free_gaps, zero_bytes_are_never_allocated) {
    for (const std::vector<range>& before :
         {std::vector<range>{}, std::vector<range>{{MANAGED_START, 0x1000}},
          std::vector<range>{{0x08101000, 0x1000}}}) {
        psp_segment_list used;
        for (const range& r : before) used.add_range(r.address, r.size);
        EXPECT_EQ(alloc_segment(used, 0), nullptr);
        EXPECT_EQ(ranges_of(used), before);
        const psp_segment* a = alloc_segment(used, 1);
        const psp_segment* b = alloc_segment(used, 1);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->address, b->address);
    }
}

// add_range places each range where appending and a stable sort by address would:
// after every range at or below its address (even more than 2 GiB away).
TEST(free_gaps, add_range_keeps_the_order_of_a_stable_sort) {
    psp_segment_list used;
    std::vector<range> want;
    u32 x = 7;
    for (u32 i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        const u32 address = (x >> 8) % 64 * 0x04000000u;  // many ties, the whole space
        used.add_range(address, i);
        want.push_back({address, i});
    }
    std::stable_sort(want.begin(), want.end(),
                     [](const range& a, const range& b) { return a.address < b.address; });
    EXPECT_EQ(ranges_of(used), want);
    EXPECT_EQ(used.Count(), 3000);
    EXPECT_EQ(used.tail->next, nullptr);
    std::vector<range> backward;
    for (LListNode* n = used.tail; n; n = n->prev) {
        const auto* s = static_cast<psp_segment*>(n->data);
        backward.insert(backward.begin(), {s->address, s->size});
    }
    EXPECT_EQ(backward, want);
    EXPECT_TRUE(used.remove_range(want[1234].address, want[1234].size));
    EXPECT_FALSE(used.remove_range(want[1234].address, want[1234].size));
    want.erase(want.begin() + 1234);
    EXPECT_EQ(ranges_of(used), want);
}

// The list is changed by other means as the loader changes it: every node taken out and
// the records linked in again, a raw record of its own added, a record grown in place.
// The allocator sees each change: no block lands on a grown or re-added range.
TEST(free_gaps, changes_made_beside_the_allocator_are_seen) {
    psp_segment_list used;
    ASSERT_NE(used.add_range(0x08200000, 0x1000), nullptr);
    ASSERT_NE(alloc_segment(used, 0x100), nullptr);  // at the managed start
    psp_segment* raw = new_record<psp_segment>();
    *raw = {0x08300000, 0x1000};
    used.Add(raw);
    EXPECT_EQ(max_free_size(used), MANAGED_END - 0x08301000);
    // The same count of nodes afterwards, but every one a new node.
    std::vector<psp_segment*> records;
    while (used.head) {
        records.push_back(static_cast<psp_segment*>(used.head->data));
        used.RemoveNode(used.head, 0);
    }
    for (psp_segment* r : records) used.Add(r);
    // The block at the start grows in place over what was the first gap.
    records[0]->size = 0x08200000 - MANAGED_START;
    EXPECT_EQ(gaps_of(used),
              (std::vector<range>{{0x08201000, 0xFF000}, {0x08301000, MANAGED_END - 0x08301000}}));
    EXPECT_EQ(max_free_size(used), MANAGED_END - 0x08301000);
    const psp_segment* s = alloc_segment(used, 0x10);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->address, 0x08201000u);
    EXPECT_TRUE(used.remove_range(0x08300000, 0x1000));  // the raw record, freed as such
    EXPECT_EQ(
        ranges_of(used),
        (std::vector<range>{{MANAGED_START, 0x100000}, {0x08200000, 0x1000}, {0x08201000, 0x10}}));
}

TEST(free_gaps, total_free_counts_down_in_32_bits) {
    psp_segment_list used;
    used.add_range(0x08900000, 0xC0000);
    used.add_range(0x089C0000, 0x40000);
    alloc_segment(used, 0x10000);
    EXPECT_EQ(total_free_size(used), 0x230000u);
    used.add_range(0x09000000, 0x300000);
    EXPECT_EQ(total_free_size(used), static_cast<u32>(0x230000 - 0x300000));
}

class partitions_test : public kernel_test {};

TEST_F(partitions_test, blocks_are_packed_unrounded_and_found_by_uid) {
    boot();
    write_string(0x08001000, "block");
    EXPECT_EQ(guest_call("sceKernelAllocPartitionMemory", {2, 0x08001000, 1, 5}), 4 * 100 + 16);
    const u32 first = cpu.gpr[2];
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(guest_call("sceKernelAllocPartitionMemory", {2, 0, 1, 8}, door::syscall), 100 + 4);
    const u32 second = cpu.gpr[2];
    EXPECT_EQ(second, 2u);

    EXPECT_EQ(guest_call("sceKernelGetBlockHeadAddr", {first}), 4 * 50 + 16);
    EXPECT_EQ(cpu.gpr[2], MANAGED_START);
    guest_call("sceKernelGetBlockHeadAddr", {second});
    EXPECT_EQ(cpu.gpr[2], MANAGED_START + 5);
    guest_call("sceKernelGetBlockHeadAddr", {77});
    EXPECT_EQ(cpu.gpr[2], 0u);

    auto* b = static_cast<psp_memory_block*>(get_object(kernel.blocks, first));
    EXPECT_STREQ(b->name, "block");
    EXPECT_EQ(b->partition, 2);
    EXPECT_EQ(b->type, 1);
    EXPECT_EQ(b->size, 5u);
    EXPECT_STREQ(static_cast<psp_memory_block*>(get_object(kernel.blocks, second))->name, "");

    EXPECT_EQ(guest_call("sceKernelTotalFreeMemSize"), 4 * 50 + 16);
    EXPECT_EQ(cpu.gpr[2], 0x340000u - 13);
    EXPECT_EQ(guest_call("sceKernelMaxFreeMemSize", {}, door::syscall), 50 + 4);
    EXPECT_EQ(cpu.gpr[2], 0x1E70000u - 13);
}

TEST_F(partitions_test, guest_blocks_and_stacks_after_the_image_sections) {
    boot();
    // The image's sections, as the loader records them: 0x100000 bytes in all.
    kernel.segments.add_range(0x08900000, 0x10000);
    kernel.segments.add_range(0x08910000, 0xF0000);
    guest_call("sceKernelMaxFreeMemSize");
    EXPECT_EQ(cpu.gpr[2], 0x09F70000u - 0x08A00000);

    // A thread's 0x10000-byte stack takes the smaller fitting gap, below the image.
    guest_call("sceKernelCreateThread", {0, 0x08010000, 32, 0x10000});
    guest_call("sceKernelStartThread", {cpu.gpr[2], 0, 0});
    EXPECT_EQ(kernel.threads.thread(3)->context.gpr[29], 0x08110000u);
    guest_call("sceKernelTotalFreeMemSize");
    EXPECT_EQ(cpu.gpr[2], 0x230000u);

    // A block that the rest of the gap below the image holds exactly goes there; that
    // gap is then full, and the next block goes above the image.
    guest_call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x7F0000});
    guest_call("sceKernelGetBlockHeadAddr", {cpu.gpr[2]});
    EXPECT_EQ(cpu.gpr[2], 0x08110000u);
    guest_call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x10});
    guest_call("sceKernelGetBlockHeadAddr", {cpu.gpr[2]});
    EXPECT_EQ(cpu.gpr[2], 0x08A00000u);
    // Past 0x340000 in use, the total goes below zero as a 32-bit value.
    guest_call("sceKernelTotalFreeMemSize");
    EXPECT_EQ(cpu.gpr[2], 0x230000u - 0x7F0000 - 0x10);
}

// A request that cannot be met returns the handheld's code and creates nothing: no
// block, no range, no UID used up.
TEST_F(partitions_test, a_refused_block_creates_nothing) {
    boot();
    struct Case {
        const char* name;
        u32 size, result;
    };
    for (const Case& c : {Case{"no room", 0x2000000, PARTITION_ERROR_ALLOC_FAILED},
                          Case{"just too large", MANAGED_SIZE + 1, PARTITION_ERROR_ALLOC_FAILED},
                          Case{"4 GiB less one", 0xFFFFFFFF, PARTITION_ERROR_ALLOC_FAILED},
                          Case{"zero bytes", 0, PARTITION_ERROR_ILLEGAL_SIZE}}) {
        EXPECT_EQ(call("sceKernelAllocPartitionMemory", {2, 0, 0, c.size}), 100) << c.name;
        EXPECT_EQ(cpu.gpr[2], c.result) << c.name;
        EXPECT_EQ(kernel.blocks.Count(), 0) << c.name;
        EXPECT_EQ(kernel.segments.Count(), 0) << c.name;
    }
    // The whole managed range still fits, and the first block made is UID 1.
    call("sceKernelAllocPartitionMemory", {2, 0, 0, MANAGED_SIZE});
    EXPECT_EQ(cpu.gpr[2], 1u);
    call("sceKernelGetBlockHeadAddr", {1});
    EXPECT_EQ(cpu.gpr[2], MANAGED_START);
}

// Past the cap of live blocks a request is refused without a walk; a free makes room.
TEST_F(partitions_test, live_blocks_are_capped) {
    boot();
    const u32 cap = kernel.blocks.cap;
    for (u32 i = 1; i < cap; ++i)
        ASSERT_EQ(add_object(kernel.blocks, new_record<psp_memory_block>()), static_cast<i32>(i));
    const i32 ranges = kernel.segments.Count();
    call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x10});
    EXPECT_EQ(cpu.gpr[2], cap);
    call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x10});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_NO_MEMORY);
    EXPECT_EQ(kernel.blocks.Count(), static_cast<i32>(cap));
    EXPECT_EQ(kernel.segments.Count(), ranges + 1);
    call("sceKernelFreePartitionMemory", {cap});
    EXPECT_EQ(cpu.gpr[2], 0u);
    call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x10});
    EXPECT_EQ(cpu.gpr[2], cap + 1);
}

// A thread started with a stack of 0 bytes records no empty range either.
TEST_F(partitions_test, a_zero_stack_records_no_range) {
    boot();
    guest_call("sceKernelCreateThread", {0, 0x08010000, 32, 0});
    guest_call("sceKernelStartThread", {cpu.gpr[2], 0, 0});
    EXPECT_EQ(kernel.segments.Count(), 0);
    call("sceKernelAllocPartitionMemory", {2, 0, 0, 1});
    call("sceKernelAllocPartitionMemory", {2, 0, 0, 1});
    call("sceKernelGetBlockHeadAddr", {1});
    const u32 first = cpu.gpr[2];
    call("sceKernelGetBlockHeadAddr", {2});
    EXPECT_EQ(cpu.gpr[2], first + 1);
}

TEST_F(partitions_test, a_freed_block_gives_its_range_back) {
    boot();
    call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x100});
    call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x200});
    call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x300});
    EXPECT_EQ(call("sceKernelFreePartitionMemory", {2}), 100);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(ranges_of(kernel.segments),
              (std::vector<range>{{MANAGED_START, 0x100}, {MANAGED_START + 0x300, 0x300}}));
    EXPECT_EQ(kernel.blocks.Count(), 2);
    call("sceKernelGetBlockHeadAddr", {2});
    EXPECT_EQ(cpu.gpr[2], 0u);
    call("sceKernelTotalFreeMemSize");
    EXPECT_EQ(cpu.gpr[2], TOTAL_FREE_BASE - 0x400);

    // Unknown, already freed and never made UIDs are refused and change nothing.
    for (u32 uid : {2u, 0u, 4u, 0xFFFFFFFFu}) {
        call("sceKernelFreePartitionMemory", {uid});
        EXPECT_EQ(cpu.gpr[2], PARTITION_ERROR_UNKNOWN_UID) << uid;
    }
    EXPECT_EQ(kernel.segments.Count(), 2);

    // The freed gap is the best fit for a block of its size; the UID is a new one.
    call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x200});
    EXPECT_EQ(cpu.gpr[2], 4u);
    call("sceKernelGetBlockHeadAddr", {4});
    EXPECT_EQ(cpu.gpr[2], MANAGED_START + 0x100);
}

TEST_F(partitions_test, a_full_range_has_no_largest_gap) {
    boot();
    kernel.segments.add_range(MANAGED_START, MANAGED_SIZE);
    call("sceKernelMaxFreeMemSize");
    EXPECT_EQ(cpu.gpr[2], 0u);
}

// A reference allocator: the used ranges as a map, best fit by a plain scan.
struct model {
    std::map<u32, u32> used;  // address -> size

    std::vector<range> gaps() const {
        std::vector<range> out;
        u32 at = MANAGED_START;
        for (const auto& [address, size] : used) {
            if (address > at) out.push_back({at, address - at});
            at = address + size;
        }
        if (at < MANAGED_END) out.push_back({at, MANAGED_END - at});
        return out;
    }
    // The address a block of size gets, or 0.
    u32 best_fit(u32 size) const {
        range best{0, 0};
        for (const range& g : gaps())
            if (g.size >= size && (best.address == 0 || g.size < best.size)) best = g;
        return best.address;
    }
    u32 largest() const {
        u32 m = 0;
        for (const range& g : gaps()) m = std::max(m, g.size);
        return m;
    }
    u32 total_free() const {
        u32 t = TOTAL_FREE_BASE;
        for (const auto& [address, size] : used) t -= size;
        return t;
    }
    std::vector<range> ranges() const {
        std::vector<range> out;
        for (const auto& [address, size] : used) out.push_back({address, size});
        return out;
    }
};

// Thousands of blocks of mixed sizes made and freed in a scattered order through the
// guest functions, beside an image's sections: every address is the reference
// allocator's best fit, the list stays in address order, and the free sizes agree.
TEST_F(partitions_test, thousands_of_blocks_follow_a_reference_allocator) {
    boot();
    model m;
    for (const range& r : {range{0x08900000, 0x40000}, range{0x08940000, 0x8000}}) {
        kernel.segments.add_range(r.address, r.size);
        m.used[r.address] = r.size;
    }
    struct live_block {
        u32 uid, address, size;
    };
    std::vector<live_block> live;
    u32 x = 2024;
    auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(ranges_of(kernel.segments), m.ranges());
        call("sceKernelTotalFreeMemSize");
        EXPECT_EQ(cpu.gpr[2], m.total_free());
        call("sceKernelMaxFreeMemSize");
        EXPECT_EQ(cpu.gpr[2], m.largest());
    };
    auto alloc = [&](u32 size) {
        const u32 want = m.best_fit(size);
        call("sceKernelAllocPartitionMemory", {2, 0, 0, size});
        const u32 uid = cpu.gpr[2];
        if (want == 0) {
            ASSERT_EQ(uid, PARTITION_ERROR_ALLOC_FAILED);
            return;
        }
        ASSERT_LT(uid, 0x80000000u) << size;
        call("sceKernelGetBlockHeadAddr", {uid});
        ASSERT_EQ(cpu.gpr[2], want) << size;
        m.used[want] = size;
        live.push_back({uid, want, size});
    };
    auto free_some = [&](std::size_t keep) {
        while (live.size() > keep) {
            const std::size_t i = next() % live.size();
            call("sceKernelFreePartitionMemory", {live[i].uid});
            ASSERT_EQ(cpu.gpr[2], 0u);
            m.used.erase(live[i].address);
            live[i] = live.back();
            live.pop_back();
            if (live.size() % 97 == 0) check("while freeing");
        }
    };
    auto mixed_size = [&] {
        const u32 r = next();
        switch (r % 4) {
            case 0: return 1 + r / 4 % 16;        // tiny
            case 1: return 0x10 + r / 4 % 0x100;  // small
            case 2: return 0x100 * (1 + r / 4 % 16);
            default: return 1 + r / 4 % 0x4000;  // up to 16 KiB
        }
    };
    for (int i = 0; i < 3000; ++i) alloc(mixed_size());
    check("after 3000 blocks");
    free_some(1000);
    check("after 2000 frees");
    for (int i = 0; i < 2000; ++i) {
        alloc(mixed_size());
        if (i % 3 == 0) free_some(live.size() - 1);
    }
    check("after refilling");
    free_some(0);
    check("after freeing all");
    EXPECT_EQ(kernel.blocks.Count(), 0);
    EXPECT_EQ(kernel.segments.Count(), 2);  // the image's sections
}

}  // namespace
