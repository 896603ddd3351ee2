#include "core/memory.h"

#include <cstdlib>

u8* guest_memory = nullptr;
u8* mem_vram_base = nullptr;

int mem_alloc() {
    if (guest_memory) return 1;
    guest_memory = static_cast<u8*>(std::calloc(MEM_BLOCK_SIZE, 1));
    if (!guest_memory) return 0;
    mem_vram_base = guest_memory + MEM_VRAM_OFFSET;
    return 1;
}

void mem_clear() {
    if (guest_memory) std::memset(guest_memory, 0, MEM_BLOCK_SIZE);
}

void mem_free() {
    std::free(guest_memory);
    guest_memory = nullptr;
    mem_vram_base = nullptr;
}
