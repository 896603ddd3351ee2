#include "core/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ORU_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORU_TEST_ASAN 1
#endif
#endif
#if defined(ORU_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem_alloc(), 1);
        mem_clear();
    }
};

TEST_F(MemoryTest, RegionZeroWordZeroReadsAsJumpToZero) {
    EXPECT_EQ(mem_read32(0), 0x08000000u);
    EXPECT_EQ(mem_read32(4), 0u);
    EXPECT_EQ(mem_read8(0), 0u);
    EXPECT_EQ(mem_read16(0), 0u);
    // Only the exact address: neither its other views nor the rest of its word.
    EXPECT_EQ(mem_read32(0x80000000), 0u);
    EXPECT_EQ(mem_read32(2), 0u);
}

TEST_F(MemoryTest, UnmappedWritesAreLost) {
    for (u32 addr : {0x00010000u, 0x0A000000u, 0x03FFFFFCu, 0x05000000u, 0x3F000000u}) {
        mem_write32(addr, 0xDEADBEEF);
        EXPECT_EQ(mem_read32(addr), 0u) << std::hex << addr;
    }
    // Nothing of main RAM or VRAM changed.
    for (u32 off = 0; off < MEM_RAM_SIZE; off += 4096) EXPECT_EQ(guest_memory[off], 0) << off;
    for (u32 off = 0; off < MEM_VRAM_SIZE; off += 4096) EXPECT_EQ(mem_vram_base[off], 0) << off;
}

struct MirrorCase {
    u32 write_addr;
    u32 read_addr;
};

TEST_F(MemoryTest, CachedUncachedAndVramMirrorsReachTheSameBytes) {
    const MirrorCase cases[] = {
        {0x48000004, 0x08000004}, {0x88000010, 0x08000010}, {0xC9FFFFF0, 0x09FFFFF0},
        {0x44000020, 0x04000020}, {0x04200040, 0x04000040}, {0x04E00080, 0x04000080},
    };
    u32 value = 0x11223344;
    for (const auto& c : cases) {
        mem_write32(c.write_addr, value);
        EXPECT_EQ(mem_read32(c.read_addr), value) << std::hex << c.write_addr;
        ++value;
    }
    mem_write8(0x04200000, 7);
    EXPECT_EQ(mem_read8(0x04000000), 7u);
    EXPECT_EQ(mem_vram_base[0], 7);
}

TEST_F(MemoryTest, UnalignedAccessReachesTheContainingUnit) {
    mem_write32(0x08000000, 0xAABBCCDD);
    EXPECT_EQ(mem_read32(0x08000002), 0xAABBCCDDu);
    EXPECT_EQ(mem_read16(0x08000003), 0xAABBu);
    EXPECT_EQ(mem_read16(0x08000001), 0xCCDDu);
    mem_write16(0x08000011, 0x1234);
    EXPECT_EQ(mem_read32(0x08000010), 0x1234u);
}

TEST_F(MemoryTest, NarrowReadsNeverSignExtendAndStoreLittleEndian) {
    mem_write8(0x08000100, 0xFF);
    EXPECT_EQ(mem_read8(0x08000100), 0xFFu);
    mem_write16(0x08000102, 0x8001);
    EXPECT_EQ(mem_read16(0x08000102), 0x8001u);
    EXPECT_EQ(guest_memory[0x102], 0x01);
    EXPECT_EQ(guest_memory[0x103], 0x80);
}

TEST_F(MemoryTest, RamIsExactly32MiB) {
    mem_write32(0x09FFFFFC, 1);
    EXPECT_EQ(mem_read32(0x09FFFFFC), 1u);
    EXPECT_EQ(mem_read32(0x0A000000), 0u);
    EXPECT_EQ(mem_ram_ptr(0x09FFFFFC), guest_memory + 0x1FFFFFC);
}

TEST_F(MemoryTest, RamRangeCheck) {
    EXPECT_TRUE(mem_ram_range_ok(0x08000000, MEM_RAM_SIZE));
    EXPECT_TRUE(mem_ram_range_ok(0x09FFFFFF, 1));
    EXPECT_TRUE(mem_ram_range_ok(0x0A000000, 0));
    EXPECT_FALSE(mem_ram_range_ok(0x09FFFFFF, 2));
    EXPECT_FALSE(mem_ram_range_ok(0x07FFFFFF, 1));
    EXPECT_FALSE(mem_ram_range_ok(0x08000010, 0xFFFFFFF8));  // would wrap
    EXPECT_FALSE(mem_ram_range_ok(0x48000000, 4));           // a view, not a RAM address
}

TEST_F(MemoryTest, ClearZeroesRamAndVramAndKeepsTheBlock) {
    const u32 addrs[] = {0x08000000, 0x08001000, 0x09FFFFFC, 0x04000000, 0x041FFFFC};
    for (u32 a : addrs) mem_write32(a, 0xA5A5A5A5);
    u8* const base = guest_memory;
    mem_clear();
    EXPECT_EQ(guest_memory, base);  // host pointers into the block stay valid
    EXPECT_EQ(mem_vram_base, base + MEM_VRAM_OFFSET);
    for (u32 a : addrs) EXPECT_EQ(mem_read32(a), 0u) << std::hex << a;
    mem_write32(0x08001000, 5);  // and the cleared block takes writes again
    EXPECT_EQ(mem_read32(0x08001000), 5u);
}

// Pages of the block that hold data, as the host sees them.
size_t resident_pages() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> v((MEM_BLOCK_SIZE + page - 1) / page);
    if (mincore(guest_memory, MEM_BLOCK_SIZE, v.data()) != 0) return SIZE_MAX;
    size_t n = 0;
    for (unsigned char c : v) n += c & 1;
    return n;
}

// A clear hands the pages back instead of writing zeros into them, so the host's
// resident memory follows what the guest touches.
TEST_F(MemoryTest, ClearLeavesThePagesUntouched) {
    for (u32 a = MEM_RAM_BASE; a < MEM_RAM_END; a += 0x100000) mem_write32(a, 1);
    mem_write32(0x04000000, 1);
    EXPECT_GE(resident_pages(), 33u);
    mem_clear();
    EXPECT_EQ(resident_pages(), 0u);
    mem_write32(0x08000000, 1);
    EXPECT_EQ(resident_pages(), 1u);
}

TEST(MemoryBlock, FreeAndAllocateAgain) {
    ASSERT_EQ(mem_alloc(), 1);
    u8* const first = guest_memory;
    EXPECT_EQ(mem_alloc(), 1);  // an existing block is kept
    EXPECT_EQ(guest_memory, first);
    mem_free();
    EXPECT_EQ(guest_memory, nullptr);
    EXPECT_EQ(mem_vram_base, nullptr);
    mem_clear();  // nothing to clear
    ASSERT_EQ(mem_alloc(), 1);
    mem_write32(0x09FFFFFC, 7);
    EXPECT_EQ(mem_read32(0x09FFFFFC), 7u);
}

#if defined(ORU_TEST_ASAN)
// The spans no accessor reaches are poisoned, so a host copy that runs off the end of
// RAM or of VRAM is reported; the last bytes of each are not.
TEST_F(MemoryTest, SanitizerPoisonsTheSpansAfterRamAndVram) {
    EXPECT_FALSE(__asan_address_is_poisoned(mem_ram_ptr(MEM_RAM_END - 1)));
    EXPECT_TRUE(__asan_address_is_poisoned(mem_ram_ptr(MEM_RAM_END - 1) + 1));
    EXPECT_FALSE(__asan_address_is_poisoned(mem_vram_base + MEM_VRAM_SIZE - 1));
    EXPECT_TRUE(__asan_address_is_poisoned(mem_vram_base + MEM_VRAM_SIZE));
    EXPECT_TRUE(__asan_address_is_poisoned(guest_memory + MEM_BLOCK_SIZE - 1));
    EXPECT_EQ(__asan_region_is_poisoned(guest_memory, MEM_RAM_SIZE), nullptr);
    EXPECT_EQ(__asan_region_is_poisoned(mem_vram_base, MEM_VRAM_SIZE), nullptr);
}

TEST_F(MemoryTest, SanitizerReportsACopyPastTheEndOfRam) {
    u8* const p = mem_ram_ptr(MEM_RAM_END - 4);
    EXPECT_DEATH(std::memset(p, 1, 8), "use-after-poison");
    u8* const v = mem_vram_base + MEM_VRAM_SIZE - 4;
    EXPECT_DEATH(std::memset(v, 1, 8), "use-after-poison");
}
#endif

}  // namespace
