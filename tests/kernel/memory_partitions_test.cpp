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

TEST(free_gaps, a_range_at_the_managed_start_leaves_a_zero_gap) {
    psp_segment_list used;
    used.add_range(MANAGED_START, 0x1000);
    const auto g = gaps_of(used);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], (range{MANAGED_START, 0}));
    psp_segment* s = alloc_segment(used, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->address, MANAGED_START);
    EXPECT_EQ(s->size, 0u);
}

TEST(free_gaps, a_one_byte_request_skips_the_zero_gap) {
    psp_segment_list used;
    used.add_range(MANAGED_START, 0x1000);
    psp_segment* s = alloc_segment(used, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->address, MANAGED_START + 0x1000);
}

TEST(free_gaps, touching_ranges_and_a_full_top_add_no_gap) {
    psp_segment_list used;
    used.add_range(0x08200000, 0x1000);
    used.add_range(0x08201000, MANAGED_END - 0x08201000);
    EXPECT_EQ(gaps_of(used), (std::vector<range>{{0x08100000, 0x100000}}));
}

TEST(free_gaps, overlapping_or_low_ranges_wrap_but_stay_harmless) {
    psp_segment_list used;
    used.add_range(0x00001000, 0x100);  // below the managed range
    used.add_range(0x08200000, 0x2000);
    used.add_range(0x08201000, 0x100);  // inside the previous one
    const auto g = gaps_of(used);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0], (range{MANAGED_START, 0x00001000 - MANAGED_START}));
    EXPECT_EQ(g[2], (range{0x08202000, 0x08201000 - 0x08202000u}));
    // Addresses more than 2 GiB apart still sort in order.
    used.add_range(0xF0000000, 0x10);
    used.add_range(0x00000010, 0x10);
    EXPECT_EQ(used.at(0)->address, 0x10u);
    EXPECT_EQ(used.at(4)->address, 0xF0000000u);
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

TEST_F(partitions_test, a_block_without_room_still_gets_a_uid) {
    boot();
    call("sceKernelAllocPartitionMemory", {2, 0, 0, 0x2000000});
    const u32 uid = cpu.gpr[2];
    EXPECT_EQ(uid, 1u);
    call("sceKernelGetBlockHeadAddr", {uid});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(kernel.segments.Count(), 0);
}

TEST_F(partitions_test, a_full_range_has_no_largest_gap) {
    boot();
    kernel.segments.add_range(MANAGED_START, MANAGED_SIZE);
    // Only the zero-sized gap at the start is left.
    call("sceKernelMaxFreeMemSize");
    EXPECT_EQ(cpu.gpr[2], 0u);
}

}  // namespace
