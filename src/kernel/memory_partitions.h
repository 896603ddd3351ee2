#pragma once

// Guest RAM above the first megabyte is handed out by one range allocator. The
// kernel's segment list records every used range (image sections, thread stacks,
// partition blocks), kept sorted by address; free ranges are never stored but
// computed as the gaps between used ranges inside the managed range whenever an
// allocation or a size query needs them. A recorded range is clipped to the managed
// range and ranges that overlap count as their union, so a gap never lies over a
// used byte and no gap is empty. Partition blocks are given back by
// sceKernelFreePartitionMemory; image sections and thread stacks stay until the
// kernel reset.

#include <cstddef>
#include <vector>

#include "core/types.h"
#include "foundation/llist.h"
#include "kernel/kernel_objects.h"

inline constexpr u32 MANAGED_START = 0x08100000;
inline constexpr u32 MANAGED_END = 0x09F70000;
inline constexpr u32 MANAGED_SIZE = MANAGED_END - MANAGED_START;  // 0x1E70000
// What sceKernelTotalFreeMemSize counts down from.
inline constexpr u32 TOTAL_FREE_BASE = 0x340000;

// The handheld's results of the partition-memory functions.
inline constexpr u32 PARTITION_ERROR_UNKNOWN_UID = 0x800200CB;   // no such block
inline constexpr u32 PARTITION_ERROR_ALLOC_FAILED = 0x800200D9;  // no gap large enough
inline constexpr u32 PARTITION_ERROR_ILLEGAL_SIZE = 0x800201B7;  // a block of 0 bytes
// Beyond the blocks list's cap of live objects a request fails with
// KERNEL_ERROR_NO_MEMORY before any walk: every allocation walks all recorded ranges,
// so the cap also bounds the host time of one call (about 16 us at the cap).

// One used or free range, owned by its list.
struct psp_segment {
    u32 address;
    u32 size;
};

// Segment records come from one pool, so that a walk over thousands of them reads a
// few compact blocks instead of records scattered over the heap. new_segment gives a
// pooled record (null when memory runs out); free_record releases a pooled record or
// a raw one from new_record<psp_segment>() alike.
psp_segment* new_segment(u32 address, u32 size);
void free_record(psp_segment* s);

// A list of psp_segment records (no UIDs), kept in address order. Beside the chain it
// keeps its nodes with their records in an array, so that a walk reads them in order
// without chasing links and a range is found by binary search; the array is rebuilt
// whenever the chain was changed by other means (LList::changes tells).
class psp_segment_list : public LList {
public:
    psp_segment_list() : LList(-1) {}
    ~psp_segment_list() override { Clear(); }
    psp_segment_list(const psp_segment_list&) = delete;
    psp_segment_list& operator=(const psp_segment_list&) = delete;

    // Releases a record through free_record.
    void FreeObject(void* payload) override;

    // Records {address, size} after every record at or below address (the order that
    // appending and a stable sort by address would give); the new record, or null.
    psp_segment* add_range(u32 address, u32 size);
    // Removes and frees the first record that is exactly {address, size}; false when
    // there is none.
    bool remove_range(u32 address, u32 size);
    // Stable sort by ascending address.
    void sort_by_address();
    psp_segment* at(u32 position) { return static_cast<psp_segment*>(GetAt(position + 1)); }

    // Each node with its record, in list order.
    struct entry {
        LListNode* node;
        const psp_segment* segment;
    };
    struct entries {
        const entry* first;
        std::size_t count;
        std::size_t size() const { return count; }
        const entry& operator[](std::size_t i) const { return first[i]; }
        const entry* begin() const { return first; }
        const entry* end() const { return first + count; }
    };
    entries nodes();
    // As add_range, searching down for the place from position above of nodes(), which
    // must lie above it (nodes().size() for the top).
    psp_segment* insert_below(u32 address, u32 size, std::size_t above);

private:
    // The entries are store_[front_...]: room kept at the front lets an insert or a
    // removal move whichever side of its place is shorter.
    void index_insert(std::size_t at, entry e);
    void index_erase(std::size_t at);

    std::vector<entry> store_;
    std::size_t front_ = 0;
    std::uint32_t index_changes_ = 0;  // the value of changes the entries match
};

// A block the guest allocated with sceKernelAllocPartitionMemory.
struct psp_memory_block {
    u32 uid;
    char name[36];
    i32 partition;  // as passed by the guest; not interpreted
    u32 address;    // the block's recorded range starts here
    u32 size;       // as asked for
    i32 type;       // as passed by the guest; not interpreted
};

// The free ranges of the managed range that no used range (sorted by address) covers,
// in address order, none empty, as a new list the caller deletes; null only when
// memory runs out.
psp_segment_list* free_gaps(psp_segment_list& used);

// Best fit: the smallest gap of at least size bytes (the lower one on ties); the new
// used range {gap start, size} is recorded in used and returned, or null when no gap
// is large enough or size is 0 (an empty range would share its address with the next
// block).
psp_segment* alloc_segment(psp_segment_list& used, u32 size);

// Largest free gap (0 when none) and 0x340000 minus all used sizes (may wrap).
u32 max_free_size(psp_segment_list& used);
u32 total_free_size(psp_segment_list& used);

// Installs sceKernelAllocPartitionMemory, sceKernelFreePartitionMemory,
// sceKernelGetBlockHeadAddr, sceKernelMaxFreeMemSize and sceKernelTotalFreeMemSize.
void install_partition_handlers();
