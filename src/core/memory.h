#pragma once

// Guest physical memory: one 38 MiB host block holding the 32 MiB of main RAM
// (0x08000000-0x09FFFFFF), a 2 MiB guard, the 2 MiB of VRAM (0x04000000, mirrored
// every 2 MiB up to 0x04FFFFFF) and 2 MiB more; no accessor reaches the guard or the
// last span, and the sanitizer build poisons both, so a host copy that runs past the
// end of RAM or of VRAM is reported. Bits 30 and 31 of an address select the
// cached/uncached views and are ignored. Unmapped reads give 0 and unmapped writes are
// lost; the low address bits below the access size are dropped.
//
// The block is an anonymous mapping: its pages cost nothing until the guest touches
// them, and mem_clear hands them back instead of writing zeros, so the resident memory
// follows what the guest uses.

#include <cstring>

#include "core/types.h"

inline constexpr u32 MEM_BLOCK_SIZE = 0x2600000;
inline constexpr u32 MEM_RAM_BASE = 0x08000000;
inline constexpr u32 MEM_RAM_SIZE = 0x2000000;
inline constexpr u32 MEM_RAM_END = MEM_RAM_BASE + MEM_RAM_SIZE;  // one past the last byte
inline constexpr u32 MEM_VRAM_BASE = 0x04000000;
inline constexpr u32 MEM_VRAM_SIZE = 0x200000;
inline constexpr u32 MEM_VRAM_OFFSET = 0x2200000;  // VRAM's offset inside the block
inline constexpr u32 MEM_GUARD_SIZE = 0x200000;    // after RAM, and after VRAM

extern u8* guest_memory;   // the block; null until mem_alloc succeeds
extern u8* mem_vram_base;  // guest_memory + MEM_VRAM_OFFSET
// Called after every store with its address and size while the debugger watches
// writes; null otherwise, so a store pays one well-predicted test.
extern void (*mem_store_watch)(u32 address, u32 size);

int mem_alloc();   // 1 on success (or when the block exists), 0 if the host refused it
void mem_clear();  // every byte reads zero again; the block stays where it is
void mem_free();

namespace mem_detail {
// Host pointer for an access of the given size mask (0x...FF, ...FE, ...FC), or null.
// Main RAM (regions 8 and 9: bits 25-29 read 00100) is tested first, since nearly
// every access lands there.
inline u8* locate(u32 address, u32 align_mask) {
    if (((address >> 25) & 0x1F) == 4) [[likely]]
        return guest_memory + (address & 0x1FFFFFF & align_mask);
    if (((address >> 24) & 0x3F) == 4) return mem_vram_base + (address & 0x1FFFFF & align_mask);
    return nullptr;
}
}  // namespace mem_detail

inline u32 mem_read8(u32 address) {
    const u8* p = mem_detail::locate(address, ~0u);
    return p ? *p : 0;
}

inline u32 mem_read16(u32 address) {
    const u8* p = mem_detail::locate(address, ~1u);
    if (!p) return 0;
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}

inline u32 mem_read32(u32 address) {
    const u8* p = mem_detail::locate(address, ~3u);
    if (!p) return address == 0 ? 0x08000000 : 0;  // word 0 reads as "j 0"
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Stores without the watch, for code that has seen mem_store_watch null and calls
// nothing that could set it.
inline void mem_write8_unwatched(u32 address, u32 value) {
    if (u8* p = mem_detail::locate(address, ~0u)) *p = static_cast<u8>(value);
}

inline void mem_write16_unwatched(u32 address, u32 value) {
    if (u8* p = mem_detail::locate(address, ~1u)) {
        const u16 v = static_cast<u16>(value);
        std::memcpy(p, &v, 2);
    }
}

inline void mem_write32_unwatched(u32 address, u32 value) {
    if (u8* p = mem_detail::locate(address, ~3u)) std::memcpy(p, &value, 4);
}

inline void mem_write8(u32 address, u32 value) {
    mem_write8_unwatched(address, value);
    if (mem_store_watch) [[unlikely]]
        mem_store_watch(address, 1);
}

inline void mem_write16(u32 address, u32 value) {
    mem_write16_unwatched(address, value);
    if (mem_store_watch) [[unlikely]]
        mem_store_watch(address, 2);
}

inline void mem_write32(u32 address, u32 value) {
    mem_write32_unwatched(address, value);
    if (mem_store_watch) [[unlikely]]
        mem_store_watch(address, 4);
}

// Host pointer for a RAM address already known to lie in 0x08000000-0x09FFFFFF.
inline u8* mem_ram_ptr(u32 address) {
    return guest_memory + (address - MEM_RAM_BASE);
}

// True when [address, address + length) lies entirely inside main RAM. Every caller
// of mem_ram_ptr with a guest-supplied address or length checks this first.
inline bool mem_ram_range_ok(u32 address, u32 length) {
    return address >= MEM_RAM_BASE && address <= MEM_RAM_END && length <= MEM_RAM_END - address;
}
