#include "core/memory.h"

#include <sys/mman.h>

#include "core/code_cache.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORU_ASAN 1
#endif
#endif
#if defined(ORU_ASAN)
#include <sanitizer/asan_interface.h>
#endif

u8* guest_memory = nullptr;
u8* mem_vram_base = nullptr;
void (*mem_store_watch)(u32 address, u32 size) = nullptr;

namespace {

// The spans no accessor reaches: after RAM, and after VRAM.
void poison_guards(bool on) {
#if defined(ORU_ASAN)
    u8* const spans[] = {guest_memory + MEM_RAM_SIZE, mem_vram_base + MEM_VRAM_SIZE};
    for (u8* p : spans) {
        if (on)
            ASAN_POISON_MEMORY_REGION(p, MEM_GUARD_SIZE);
        else
            ASAN_UNPOISON_MEMORY_REGION(p, MEM_GUARD_SIZE);
    }
#else
    (void)on;
#endif
}

}  // namespace

int mem_alloc() {
    if (guest_memory) return 1;
    void* p =
        mmap(nullptr, MEM_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 0;
    guest_memory = static_cast<u8*>(p);
    mem_vram_base = guest_memory + MEM_VRAM_OFFSET;
    poison_guards(true);
    return 1;
}

void mem_clear() {
    if (!guest_memory) return;
    code_cache_clear();
    // Dropping the pages of a private anonymous mapping makes them read as zero again
    // without touching them; should the host refuse, zero the bytes the guest can reach.
    if (madvise(guest_memory, MEM_BLOCK_SIZE, MADV_DONTNEED) != 0) {
        std::memset(guest_memory, 0, MEM_RAM_SIZE);
        std::memset(mem_vram_base, 0, MEM_VRAM_SIZE);
    }
}

void mem_free() {
    if (!guest_memory) return;
    code_cache_release();
    poison_guards(false);  // the address range may be handed out again
    munmap(guest_memory, MEM_BLOCK_SIZE);
    guest_memory = nullptr;
    mem_vram_base = nullptr;
}
