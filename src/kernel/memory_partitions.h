#pragma once

// Guest RAM above the first megabyte is handed out by one range allocator. The
// kernel's segment list records every used range (image sections, thread stacks,
// partition blocks), kept sorted by address; free ranges are never stored but
// computed as the gaps between used ranges inside the managed range whenever an
// allocation or a size query needs them. Nothing is freed before the kernel reset.
// All range arithmetic is 32-bit unsigned, as on the handheld's kernel.

#include "core/types.h"
#include "foundation/llist.h"
#include "kernel/kernel_objects.h"

inline constexpr u32 MANAGED_START = 0x08100000;
inline constexpr u32 MANAGED_END = 0x09F70000;
inline constexpr u32 MANAGED_SIZE = MANAGED_END - MANAGED_START;  // 0x1E70000
// What sceKernelTotalFreeMemSize counts down from.
inline constexpr u32 TOTAL_FREE_BASE = 0x340000;

// One used or free range; a raw block owned by its list.
struct psp_segment {
    u32 address;
    u32 size;
};

// A list of psp_segment records (no UIDs).
class psp_segment_list : public LList {
public:
    psp_segment_list() : LList(-1) {}
    ~psp_segment_list() override { Clear(); }

    // Appends {address, size} and sorts by address; the new record, or null.
    psp_segment* add_range(u32 address, u32 size);
    // Stable sort by ascending address.
    void sort_by_address();
    psp_segment* at(u32 position) { return static_cast<psp_segment*>(GetAt(position + 1)); }
};

// A block the guest allocated with sceKernelAllocPartitionMemory.
struct psp_memory_block {
    u32 uid;
    char name[36];
    i32 partition;  // as passed by the guest; not interpreted
    u32 address;    // 0 when no room was found
    u32 size;       // as asked for
    i32 type;       // as passed by the guest; not interpreted
};

// The free ranges between the used ranges of used (sorted by address), in address
// order, as a new list the caller deletes; null only when memory runs out.
psp_segment_list* free_gaps(psp_segment_list& used);

// Best fit: the smallest gap of at least size bytes (the lower one on ties); the new
// used range {gap start, size} is recorded in used and returned, or null when no gap
// is large enough.
psp_segment* alloc_segment(psp_segment_list& used, u32 size);

// Largest free gap (0 when none) and 0x340000 minus all used sizes (may wrap).
u32 max_free_size(psp_segment_list& used);
u32 total_free_size(psp_segment_list& used);

// Installs sceKernelAllocPartitionMemory, sceKernelGetBlockHeadAddr,
// sceKernelMaxFreeMemSize and sceKernelTotalFreeMemSize.
void install_partition_handlers();
