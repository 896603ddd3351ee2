#pragma once

// Fixed and variable memory pools. A pool takes its memory from the partitions' range
// allocator at creation and gives it back when deleted. A fixed pool hands out blocks
// of one size, a variable pool blocks of any size (first fit, rounded up to 8 bytes);
// a thread that finds no room waits (FIFO, or by priority with the priority attribute)
// and is handed the block that a free makes room for.

#include <map>
#include <vector>

#include "core/types.h"

inline constexpr u32 KERNEL_ERROR_UNKNOWN_VPLID = 0x8002019C;
inline constexpr u32 KERNEL_ERROR_UNKNOWN_FPLID = 0x8002019D;
inline constexpr u32 KERNEL_ERROR_ILLEGAL_MEMBLOCK = 0x800201B6;
inline constexpr u32 KERNEL_ERROR_ILLEGAL_MEMSIZE = 0x800201B7;
// Blocks one pool keeps track of at most (its host bookkeeping stays bounded). A fixed
// pool's blocks are handed out in constant time; a variable pool's first fit walks its
// live blocks, so it holds fewer at once.
inline constexpr u32 POOL_BLOCK_CAP = 1u << 16;
inline constexpr u32 VPL_BLOCK_CAP = 4096;

struct psp_fpl {
    u32 uid = 0;
    char name[36] = {};
    u32 attr = 0;
    u32 address = 0;     // the pool's memory
    u32 block_size = 0;  // as asked for
    u32 stride = 0;      // block_size rounded up to 4
    u32 blocks = 0;
    std::vector<u32> free_blocks;  // indices, the next one handed out last
    std::vector<bool> used;
};

struct psp_vpl {
    u32 uid = 0;
    char name[36] = {};
    u32 attr = 0;
    u32 address = 0;
    u32 size = 0;
    u32 free_size = 0;
    std::map<u32, u32> used;  // address -> size
};

void memory_pools_reset();
void install_memory_pool_handlers();
