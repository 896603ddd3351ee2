// VFPU single and unaligned quad loads and stores.

#include "vfpu_test_util.h"

namespace {

using namespace vfpu_test;

// lv.s/sv.s: the single's bits 0-4 at 16-20 and bits 5-6 at 0-1.
constexpr u32 mem_single(u32 primary, u32 v, u32 rs, i32 offset) {
    return (primary << 26) | (rs << 21) | ((v & 0x1F) << 16) | (static_cast<u32>(offset) & 0xFFFC) |
           ((v >> 5) & 3);
}
// lvl.q/lvr.q (0x35), svl.q/svr.q (0x3D): bit 1 picks the right form.
constexpr u32 mem_half(u32 primary, bool right, u32 v, u32 rs, i32 offset) {
    return quad_mem(primary, v, rs, offset) | (right ? 2u : 0u);
}
constexpr u32 LVS = 0x32, SVS = 0x3A, LVLR = 0x35, SVLR = 0x3D;

constexpr u32 kBlock = 0x08002000;

class VfpuMemory : public VfpuTest {
protected:
    void SetUp() override {
        VfpuTest::SetUp();
        for (u32 i = 0; i < 8; ++i) mem_write32(kBlock + 4 * i, 0x11111111 * (i + 1));
        cpu.gpr[4] = kBlock;
    }
};

TEST_F(VfpuMemory, SingleLoadAndStore) {
    EXPECT_EQ(exec(mem_single(LVS, S(1, 2, 3), 4, 8)), 16);
    EXPECT_EQ(fbits(cpu.vpr[16 + 12 + 2]), 0x33333333u);
    cpu.gpr[5] = kBlock + 0x40;
    EXPECT_EQ(exec(mem_single(SVS, S(1, 2, 3), 5, -4)), 16);
    EXPECT_EQ(mem_read32(kBlock + 0x3C), 0x33333333u);
}

// The left form fills the top lanes from the start of the 16-byte block up to the
// address's word, the right form the bottom lanes from that word to the block's end;
// together (left at address + 12, right at address) they load an unaligned quad.
TEST_F(VfpuMemory, UnalignedQuadLoads) {
    const struct {
        const char* name;
        bool right;
        u32 offset;
        std::vector<float> lanes;  // over a row of 9s, as bit patterns below
    } cases[] = {
        {"lvl.q word 0", false, 0, {9, 9, 9, bfloat(0x11111111)}},
        {"lvl.q word 2", false, 8, {9, bfloat(0x11111111), bfloat(0x22222222), bfloat(0x33333333)}},
        {"lvl.q word 3 (low bits ignored)",
         false,
         15,
         {bfloat(0x11111111), bfloat(0x22222222), bfloat(0x33333333), bfloat(0x44444444)}},
        {"lvr.q word 0",
         true,
         0,
         {bfloat(0x11111111), bfloat(0x22222222), bfloat(0x33333333), bfloat(0x44444444)}},
        {"lvr.q word 1", true, 4, {bfloat(0x22222222), bfloat(0x33333333), bfloat(0x44444444), 9}},
        {"lvr.q word 3", true, 12, {bfloat(0x44444444), 9, 9, 9}},
    };
    for (const auto& c : cases) {
        fill_matrix(1, 9.0f);
        cpu.gpr[5] = kBlock + c.offset;
        EXPECT_EQ(exec(mem_half(LVLR, c.right, R(1, 0), 5, 0)), 16) << c.name;
        expect_lanes(16, 1, c.lanes, c.name);
    }

    fill_matrix(1, 9.0f);
    cpu.gpr[5] = kBlock + 8;
    exec(mem_half(LVLR, false, C(1, 2), 5, 12));
    exec(mem_half(LVLR, true, C(1, 2), 5, 0));
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(fbits(cpu.vpr[16 + 2 + 4 * i]), 0x11111111 * (i + 3)) << "ulv.q lane " << i;
}

TEST_F(VfpuMemory, UnalignedQuadStores) {
    set_row(1, 0, {bfloat(0xA0A0A0A0), bfloat(0xB0B0B0B0), bfloat(0xC0C0C0C0), bfloat(0xD0D0D0D0)});
    cpu.gpr[5] = kBlock + 4;
    exec(mem_half(SVLR, false, R(1, 0), 5, 12));  // block 16-31, word 0: lane 3 to word 4
    exec(mem_half(SVLR, true, R(1, 0), 5, 0));    // block 0-15, words 1-3: lanes 0-2
    const u32 want[8] = {0x11111111, 0xA0A0A0A0, 0xB0B0B0B0, 0xC0C0C0C0,
                         0xD0D0D0D0, 0x66666666, 0x77777777, 0x88888888};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(mem_read32(kBlock + 4 * i), want[i]) << "word " << i;
}

// Addresses off the end of RAM or outside memory read zeros and lose their writes.
TEST_F(VfpuMemory, AddressesOutsideMemoryAreHarmless) {
    fill_matrix(1, 9.0f);
    cpu.gpr[5] = 0x09FFFFF8;
    mem_write32(0x09FFFFF8, 0x12345678);
    exec(mem_half(LVLR, true, R(1, 0), 5, 0));  // words 2-3 of the last block of RAM
    expect_lanes(16, 1, {bfloat(0x12345678), 0, 9, 9}, "lvr.q at the end of RAM");
    exec(mem_half(SVLR, true, R(1, 0), 5, 0));
    EXPECT_EQ(mem_read32(0x09FFFFF8), 0x12345678u);
    cpu.gpr[5] = 0x00010000;
    exec(mem_half(SVLR, false, R(1, 0), 5, 12));
    exec(mem_single(SVS, S(1, 0, 0), 5, 0));
    exec(mem_single(LVS, S(1, 0, 0), 5, 0));
    EXPECT_EQ(cpu.vpr[16], 0.0f);
}

}  // namespace
