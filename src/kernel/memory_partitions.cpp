// The range allocator of guest RAM and the partition-memory functions.

#include "kernel/memory_partitions.h"

#include "core/cpu.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"

namespace {

// Ascending address. (A plain difference of two addresses would misorder ranges that
// lie more than 2 GiB apart.)
i32 compare_address(void* a, void* b) {
    const u32 x = static_cast<psp_segment*>(a)->address;
    const u32 y = static_cast<psp_segment*>(b)->address;
    return x > y ? 1 : (x < y ? -1 : 0);
}

psp_segment* append(psp_segment_list& list, u32 address, u32 size) {
    psp_segment* s = new_record<psp_segment>();
    if (!s) return nullptr;
    s->address = address;
    s->size = size;
    if (!list.Add(s)) {
        free_record(s);
        return nullptr;
    }
    return s;
}

}  // namespace

void psp_segment_list::sort_by_address() {
    Sort(compare_address);
}

psp_segment* psp_segment_list::add_range(u32 address, u32 size) {
    psp_segment* s = append(*this, address, size);
    if (s) sort_by_address();
    return s;
}

psp_segment_list* free_gaps(psp_segment_list& used) {
    psp_segment_list* gaps = new (std::nothrow) psp_segment_list;
    if (!gaps) return nullptr;
    LListNode* n = used.head;
    if (!n) {
        append(*gaps, MANAGED_START, MANAGED_SIZE);
        return gaps;
    }
    const psp_segment* f = static_cast<psp_segment*>(n->data);
    append(*gaps, MANAGED_START, f->address - MANAGED_START);
    u32 end = f->address + f->size;
    for (n = n->next; n; n = n->next) {
        const psp_segment* s = static_cast<psp_segment*>(n->data);
        if (s->address != end) append(*gaps, end, s->address - end);
        end = s->address + s->size;
    }
    if (end < MANAGED_END) append(*gaps, end, MANAGED_END - end);
    return gaps;
}

psp_segment* alloc_segment(psp_segment_list& used, u32 size) {
    psp_segment_list* gaps = free_gaps(used);
    if (!gaps) return nullptr;
    const psp_segment* best = nullptr;
    for (LListNode* n = gaps->head; n; n = n->next) {
        const psp_segment* g = static_cast<psp_segment*>(n->data);
        if (g->size >= size && (!best || g->size < best->size)) best = g;
    }
    psp_segment* result = best ? used.add_range(best->address, size) : nullptr;
    delete gaps;
    return result;
}

u32 max_free_size(psp_segment_list& used) {
    psp_segment_list* gaps = free_gaps(used);
    if (!gaps) return 0;
    u32 largest = 0;
    for (LListNode* n = gaps->head; n; n = n->next) {
        const u32 size = static_cast<psp_segment*>(n->data)->size;
        if (size > largest) largest = size;
    }
    delete gaps;
    return largest;
}

u32 total_free_size(psp_segment_list& used) {
    u32 total = TOTAL_FREE_BASE;
    for (LListNode* n = used.head; n; n = n->next)
        total -= static_cast<psp_segment*>(n->data)->size;
    return total;
}

namespace {

u32& reg(int i) {
    return cpu.gpr[i];
}

i32 sce_alloc_partition_memory() {
    psp_memory_block* b = new_record<psp_memory_block>();
    if (!b) {
        reg(2) = static_cast<u32>(-1);
        return 100;
    }
    if (reg(5) != 0) read_guest_name(reg(5), b->name, sizeof b->name);
    b->partition = static_cast<i32>(reg(4));
    b->type = static_cast<i32>(reg(6));
    b->size = reg(7);
    if (const psp_segment* s = alloc_segment(kernel.segments, reg(7))) b->address = s->address;
    const i32 uid = add_object(kernel.blocks, b);
    if (uid < 0) free_record(b);
    reg(2) = static_cast<u32>(uid);
    return 100;
}

i32 sce_get_block_head_addr() {
    const auto* b = static_cast<psp_memory_block*>(get_object(kernel.blocks, reg(4)));
    reg(2) = b ? b->address : 0;
    return 50;
}

i32 sce_max_free_mem_size() {
    reg(2) = max_free_size(kernel.segments);
    return 50;
}

i32 sce_total_free_mem_size() {
    reg(2) = total_free_size(kernel.segments);
    return 50;
}

}  // namespace

void install_partition_handlers() {
    syscall_set_handler("sceKernelAllocPartitionMemory", sce_alloc_partition_memory);
    syscall_set_handler("sceKernelGetBlockHeadAddr", sce_get_block_head_addr);
    syscall_set_handler("sceKernelMaxFreeMemSize", sce_max_free_mem_size);
    syscall_set_handler("sceKernelTotalFreeMemSize", sce_total_free_mem_size);
}
