#include "core/memory.h"

#include <gtest/gtest.h>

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
    for (u32 off = 0; off < MEM_BLOCK_SIZE; off += 4096) EXPECT_EQ(guest_memory[off], 0) << off;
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

TEST_F(MemoryTest, ClearZeroesTheWholeBlock) {
    mem_write32(0x08001000, 5);
    guest_memory[MEM_BLOCK_SIZE - 1] = 9;
    mem_clear();
    EXPECT_EQ(mem_read32(0x08001000), 0u);
    EXPECT_EQ(guest_memory[MEM_BLOCK_SIZE - 1], 0);
}

}  // namespace
