// The range allocator of guest RAM and the partition-memory functions.

#include "kernel/memory_partitions.h"

#include <algorithm>
#include <cstdint>
#include <memory>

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

const psp_segment* segment_of(const LListNode* n) {
    return static_cast<const psp_segment*>(n->data);
}

// Calls visit(address, size, above) for each free range of the managed range in
// address order, above being the position in nodes of the first used range above it
// (nodes.size() for the top range), until visit returns false. The walk keeps the
// highest end seen so far, in 64 bits: a range that starts below the managed start,
// lies inside an earlier one or overlaps it only moves that end, and empty ranges
// cover nothing.
template <class Visit>
void walk_gaps(const psp_segment_list::entries& nodes, Visit visit) {
    u64 covered = MANAGED_START;  // everything below is used or outside
    std::size_t i = 0;
    for (; i < nodes.size(); ++i) {
        const psp_segment* s = nodes[i].segment;
        if (s->size == 0) continue;
        if (s->address >= MANAGED_END) break;
        const u64 end = static_cast<u64>(s->address) + s->size;
        if (s->address > covered &&
            !visit(static_cast<u32>(covered), static_cast<u32>(s->address - covered), i))
            return;
        if (end > covered) covered = end < MANAGED_END ? end : MANAGED_END;
    }
    if (covered < MANAGED_END)
        visit(static_cast<u32>(covered), static_cast<u32>(MANAGED_END - covered), i);
}

// Pool blocks double from 64 records up to 4M records (32 MiB); they never move, so
// records stay put. All of them go back to the heap whenever no record is in use.
struct segment_pool {
    std::vector<std::unique_ptr<psp_segment[]>> blocks;
    std::size_t newest_used = 0;  // records handed out of the newest block
    std::vector<psp_segment*> spare;
    std::size_t live = 0;

    static std::size_t block_size(std::size_t index) {
        return std::size_t{64} << (index < 16 ? index : 16);
    }
    bool holds(const psp_segment* s) const {
        const auto p = reinterpret_cast<std::uintptr_t>(s);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto base = reinterpret_cast<std::uintptr_t>(blocks[i].get());
            if (p >= base && p < base + block_size(i) * sizeof(psp_segment)) return true;
        }
        return false;
    }
};

segment_pool& pool() {
    static segment_pool p;
    return p;
}

}  // namespace

psp_segment* new_segment(u32 address, u32 size) {
    segment_pool& p = pool();
    psp_segment* s = nullptr;
    if (!p.spare.empty()) {
        s = p.spare.back();
        p.spare.pop_back();
    } else {
        if (p.blocks.empty() || p.newest_used == segment_pool::block_size(p.blocks.size() - 1)) {
            auto* block = new (std::nothrow) psp_segment[segment_pool::block_size(p.blocks.size())];
            if (!block) return nullptr;
            p.blocks.emplace_back(block);
            p.newest_used = 0;
        }
        s = &p.blocks.back()[p.newest_used++];
    }
    ++p.live;
    s->address = address;
    s->size = size;
    return s;
}

void free_record(psp_segment* s) {
    if (!s) return;
    segment_pool& p = pool();
    if (!p.holds(s)) {
        delete[] reinterpret_cast<char*>(s);
        return;
    }
    if (--p.live == 0) {
        p.blocks.clear();
        p.spare.clear();
        p.newest_used = 0;
    } else {
        p.spare.push_back(s);
    }
}

void psp_segment_list::FreeObject(void* payload) {
    free_record(static_cast<psp_segment*>(payload));
}

psp_segment_list::entries psp_segment_list::nodes() {
    if (index_changes_ != changes || store_.size() - front_ != static_cast<std::size_t>(count)) {
        store_.clear();
        front_ = 0;
        for (LListNode* n = head; n; n = n->next) store_.push_back({n, segment_of(n)});
        index_changes_ = changes;
    }
    return {store_.data() + front_, store_.size() - front_};
}

void psp_segment_list::index_insert(std::size_t at, entry e) {
    const std::size_t size = store_.size() - front_;
    if (at >= size / 2) {
        store_.insert(store_.begin() + static_cast<std::ptrdiff_t>(front_ + at), e);
        return;
    }
    if (front_ == 0) {  // make room at the front, as much as there are entries
        const std::size_t room = size + 16;
        store_.insert(store_.begin(), room, entry{});
        front_ = room;
    }
    auto first = store_.begin() + static_cast<std::ptrdiff_t>(front_);
    std::move(first, first + static_cast<std::ptrdiff_t>(at), first - 1);
    --front_;
    store_[front_ + at] = e;
}

void psp_segment_list::index_erase(std::size_t at) {
    const std::size_t size = store_.size() - front_;
    auto first = store_.begin() + static_cast<std::ptrdiff_t>(front_);
    if (at >= size / 2) {
        store_.erase(first + static_cast<std::ptrdiff_t>(at));
        return;
    }
    std::move_backward(first, first + static_cast<std::ptrdiff_t>(at),
                       first + static_cast<std::ptrdiff_t>(at) + 1);
    ++front_;
}

psp_segment* psp_segment_list::insert_below(u32 address, u32 size, std::size_t above) {
    psp_segment* s = new_segment(address, size);
    if (!s) return nullptr;
    const entries e = nodes();
    std::size_t at = above < e.size() ? above : e.size();
    while (at > 0 && e[at - 1].segment->address > address) --at;
    LListNode* after = at > 0 ? e[at - 1].node : nullptr;
    if (!InsertAfter(after, s)) {
        free_record(s);
        return nullptr;
    }
    index_insert(at, entry{after ? after->next : head, s});
    index_changes_ = changes;
    return s;
}

void psp_segment_list::sort_by_address() {
    Sort(compare_address);
}

psp_segment* psp_segment_list::add_range(u32 address, u32 size) {
    return insert_below(address, size, nodes().size());
}

bool psp_segment_list::remove_range(u32 address, u32 size) {
    const entries e = nodes();
    const entry* it = std::lower_bound(
        e.begin(), e.end(), address, [](const entry& x, u32 a) { return x.segment->address < a; });
    for (; it != e.end() && it->segment->address == address; ++it) {
        if (it->segment->size != size) continue;
        RemoveNode(it->node, 1);
        index_erase(static_cast<std::size_t>(it - e.begin()));
        index_changes_ = changes;
        return true;
    }
    return false;
}

psp_segment_list* free_gaps(psp_segment_list& used) {
    psp_segment_list* gaps = new (std::nothrow) psp_segment_list;
    if (!gaps) return nullptr;
    walk_gaps(used.nodes(), [gaps](u32 address, u32 size, std::size_t) {
        gaps->add_range(address, size);
        return true;
    });
    return gaps;
}

psp_segment* alloc_segment(psp_segment_list& used, u32 size) {
    if (size == 0) return nullptr;
    bool found = false;
    u32 best_address = 0;
    u32 best_size = 0;
    std::size_t best_above = 0;
    walk_gaps(used.nodes(), [&](u32 address, u32 gap, std::size_t above) {
        if (gap >= size && (!found || gap < best_size)) {
            found = true;
            best_address = address;
            best_size = gap;
            best_above = above;
        }
        return !(found && best_size == size);  // an exact fit cannot be beaten
    });
    if (!found) return nullptr;
    return used.insert_below(best_address, size, best_above);
}

u32 max_free_size(psp_segment_list& used) {
    u32 largest = 0;
    walk_gaps(used.nodes(), [&largest](u32, u32 size, std::size_t) {
        if (size > largest) largest = size;
        return true;
    });
    return largest;
}

u32 total_free_size(psp_segment_list& used) {
    u32 total = TOTAL_FREE_BASE;
    for (const auto& e : used.nodes()) total -= e.segment->size;
    return total;
}

namespace {

u32& reg(int i) {
    return cpu.gpr[i];
}

// A block of a3 bytes (not rounded) at the low end of the best-fitting gap. A request
// that cannot be met creates nothing.
i32 sce_alloc_partition_memory() {
    const u32 size = reg(7);
    if (size == 0) {
        reg(2) = PARTITION_ERROR_ILLEGAL_SIZE;
        return 100;
    }
    if (static_cast<u32>(kernel.blocks.count) >= kernel.blocks.cap) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 100;
    }
    psp_memory_block* b = new_record<psp_memory_block>();
    const psp_segment* s = b ? alloc_segment(kernel.segments, size) : nullptr;
    if (!s) {
        if (b) free_record(b);
        reg(2) = PARTITION_ERROR_ALLOC_FAILED;
        return 100;
    }
    if (reg(5) != 0) read_guest_name(reg(5), b->name, sizeof b->name);
    b->partition = static_cast<i32>(reg(4));
    b->type = static_cast<i32>(reg(6));
    b->size = size;
    b->address = s->address;
    const i32 uid = add_object(kernel.blocks, b);
    if (uid < 0) {
        kernel.segments.remove_range(b->address, b->size);
        free_record(b);
        reg(2) = PARTITION_ERROR_ALLOC_FAILED;
        return 100;
    }
    reg(2) = static_cast<u32>(uid);
    return 100;
}

// Gives the block's range back and deletes its record; its UID is not given out again.
i32 sce_free_partition_memory() {
    const auto* b = static_cast<const psp_memory_block*>(get_object(kernel.blocks, reg(4)));
    if (!b) {
        reg(2) = PARTITION_ERROR_UNKNOWN_UID;
        return 100;
    }
    kernel.segments.remove_range(b->address, b->size);
    kernel.blocks.remove_object(reg(4));
    reg(2) = 0;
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
    syscall_set_handler("sceKernelFreePartitionMemory", sce_free_partition_memory);
    syscall_set_handler("sceKernelGetBlockHeadAddr", sce_get_block_head_addr);
    syscall_set_handler("sceKernelMaxFreeMemSize", sce_max_free_mem_size);
    syscall_set_handler("sceKernelTotalFreeMemSize", sce_total_free_mem_size);
}
