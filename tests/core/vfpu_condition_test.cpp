// The VFPU condition register (control register 131): vcmp, the branches on it, the
// conditional moves, and the control registers as the moves see them.

#include "vfpu_test_util.h"

namespace {

using namespace vfpu_test;

constexpr u32 CC = 3;  // vfpu_ctrl index of register 131

// The low four bits of result belong to lanes 0 to 3, 0x10 is set when at least one examined lane
// is true, and 0x20 when all the examined lanes are. EQ on a true pair therefore gives 0x03 + 0x10
// + 0x20 = 0x33.
struct CmpCase {
    const char* name;
    u32 condition, size;
    // Conditions 8 to 15 test s alone, so their rows leave t empty.
    std::vector<float> s, t;
    u32 result;  // from a condition register of 0
};
// Test listings show a case by its name.
void PrintTo(const CmpCase& c, std::ostream* os) {
    *os << c.name;
}

// A NaN lane is false for LT, LE, GE and GT alike, so GE is not the inverse of LT: with the same
// inputs they give 0x1A and 0x11, and lane 2 is clear in both. Only NE, TR and the NaN tests can
// be true there.
const CmpCase kCmpCases[] = {
    {"FL is never true", 0, SZ_Q, {1, 2, 3, 4}, {1, 2, 3, 4}, 0x00},
    {"EQ single", 1, SZ_S, {2}, {2}, 0x31},
    {"EQ pair", 1, SZ_P, {1, 2}, {1, 2}, 0x33},
    {"EQ triple", 1, SZ_T, {1, 2, 3}, {1, 2, 3}, 0x37},
    {"EQ quad", 1, SZ_Q, {1, 2, 3, 4}, {1, 2, 3, 4}, 0x3F},
    {"EQ: 0 = -0, NaN differs", 1, SZ_Q, {0, 1, -1, kNaN}, {-0.0f, -1, 1, kNaN}, 0x11},
    {"EQ single false", 1, SZ_S, {2}, {3}, 0x00},
    {"LT", 2, SZ_Q, {1, 2, kNaN, 3}, {2, 2, 1, 1}, 0x11},
    {"LE", 3, SZ_Q, {1, 2, kNaN, 3}, {2, 2, 1, 1}, 0x13},
    {"TR is always true", 4, SZ_T, {kNaN, 0, 0}, {0, 0, 0}, 0x37},
    {"NE: NaN differs", 5, SZ_Q, {0, 1, -1, kNaN}, {-0.0f, -1, 1, kNaN}, 0x1E},
    {"GE", 6, SZ_Q, {1, 2, kNaN, 3}, {2, 2, 1, 1}, 0x1A},
    {"GT", 7, SZ_Q, {1, 2, kNaN, 3}, {2, 2, 1, 1}, 0x18},
    {"EZ: either zero", 8, SZ_Q, {0, -0.0f, kNaN, 1}, {}, 0x13},
    {"EN: NaN", 9, SZ_Q, {0, kInf, kNaN, 1}, {}, 0x14},
    {"EI: infinity", 10, SZ_Q, {0, -kInf, kNaN, 1}, {}, 0x12},
    {"ES: NaN or infinity", 11, SZ_Q, {0, -kInf, kNaN, 1}, {}, 0x16},
    {"NZ", 12, SZ_Q, {0, -0.0f, kNaN, 1}, {}, 0x1C},
    {"NN", 13, SZ_Q, {0, kInf, kNaN, 1}, {}, 0x1B},
    {"NI", 14, SZ_Q, {0, -kInf, kNaN, 1}, {}, 0x1D},
    {"NS: finite", 15, SZ_Q, {0, -kInf, kNaN, 1}, {}, 0x19},
};

class CmpTable : public VfpuTest, public ::testing::WithParamInterface<CmpCase> {};

TEST_P(CmpTable, WritesTheConditionRegister) {
    const CmpCase& c = GetParam();
    set_row(0, 0, c.s);
    set_row(1, 0, c.t);
    // Bits of lanes beyond the operand size survive a compare, so the expected results hold only
    // from a cleared register.
    cpu.vfpu_ctrl[CC] = 0;
    // A one-lane operand needs a single's register number; the number of a row would select a
    // different register.
    const u32 vs = c.size == SZ_S ? S(0, 0, 0) : R(0, 0);
    const u32 vt = c.size == SZ_S ? S(1, 0, 0) : R(1, 0);
    EXPECT_EQ(exec(V3(VCMP, c.size, c.condition, vs, vt)), 12) << c.name;
    EXPECT_EQ(cpu.vfpu_ctrl[CC], c.result) << c.name;
    EXPECT_EQ(cpu.vfpu_ctrl[4], 0u) << "register 132 is not the condition";
}

INSTANTIATE_TEST_SUITE_P(Vfpu, CmpTable, ::testing::ValuesIn(kCmpCases));

// A short compare writes the bits of its own lanes and the two summary bits; the
// bits of the lanes it does not examine stay as they were.
TEST_F(VfpuTest, ShortVcmpKeepsTheBitsOfOtherLanes) {
    set_row(0, 0, {1, 2, 3, 4});
    set_row(1, 0, {1, 5, 3, 4});
    // Lanes 1 to 3 start set with both summary bits clear, so 0x3F shows that the summary covers
    // lane 0 alone.
    cpu.vfpu_ctrl[CC] = 0x0E;
    exec(V3(VCMP, SZ_S, 1, S(0, 0, 0), S(1, 0, 0)));
    EXPECT_EQ(cpu.vfpu_ctrl[CC], 0x3Fu) << "single true over lanes 1-3 set";
    // Lane 0 matches (1 and 1) and lane 1 does not (2 and 5): bit 1 and the "all" bit 0x20 are
    // cleared, while "any" stays, leaving 0x1D.
    cpu.vfpu_ctrl[CC] = 0x3F;
    exec(V3(VCMP, SZ_P, 1, R(0, 0), R(1, 0)));
    EXPECT_EQ(cpu.vfpu_ctrl[CC], 0x1Du) << "pair: lane 1 false, lanes 2-3 kept";
}

// --- branches -----------------------------------------------------------------------

constexpr u32 bv(u32 bit, bool likely, bool on_true, i32 offset) {
    // The offset counts words from the delay slot, so 3 leads to base + 4 + 12 = base + 16.
    // Masking keeps the sign bits of a negative offset out of the fields above: -3 becomes 0xFFFD.
    return 0x49000000 | (bit << 18) | (likely ? 1u << 17 : 0) | (on_true ? 1u << 16 : 0) |
           (static_cast<u32>(offset) & 0xFFFF);
}

struct BranchCase {
    const char* name;
    u32 word;
    u32 cc;
    bool taken;
    // False only for a likely branch that is not taken.
    bool slot_runs;
};
// Test listings show a case by its name.
void PrintTo(const BranchCase& c, std::ostream* os) {
    *os << c.name;
}

// In the rows for bits 0 to 5, cc has the tested bit opposite to all the others (0x04 against 0x3B
// for bit 2), so testing a wrong bit changes the outcome.
const BranchCase kBranchCases[] = {
    {"bvt taken", bv(2, false, true, 3), 0x04, true, true},
    {"bvt not taken", bv(2, false, true, 3), 0x3B, false, true},
    {"bvf taken", bv(0, false, false, 3), 0x3E, true, true},
    {"bvf not taken", bv(0, false, false, 3), 0x01, false, true},
    {"bvtl taken", bv(5, true, true, 3), 0x20, true, true},
    {"bvtl not taken annuls the slot", bv(5, true, true, 3), 0x1F, false, false},
    {"bvfl taken", bv(4, true, false, 3), 0x2F, true, true},
    {"bvfl not taken annuls the slot", bv(4, true, false, 3), 0x10, false, false},
    {"bit 6 reads 0", bv(6, false, false, 3), 0x3F, true, true},
};

class BranchTable : public VfpuTest, public ::testing::WithParamInterface<BranchCase> {};

// base: the branch; base+4: the slot (addiu a0, a0, 1); base+16: the target.
TEST_P(BranchTable, BranchesOnTheSelectedBit) {
    const BranchCase& c = GetParam();
    const u32 base = 0x08000100;
    mem_write32(base, c.word);
    mem_write32(base + 4, 0x24840001);  // addiu a0, a0, 1
    cpu.pc = base;
    cpu.gpr[4] = 0;
    cpu.vfpu_ctrl[CC] = c.cc;
    EXPECT_EQ(cpu_step(), 16) << c.name;
    // The slot takes a step of its own. An annulled slot has already been passed by the branch's
    // step, and stepping again would run whatever lies at base + 8.
    if (c.slot_runs) cpu_step();
    EXPECT_EQ(cpu.pc, c.taken ? base + 16 : base + 8) << c.name;
    EXPECT_EQ(cpu.gpr[4], c.slot_runs ? 1u : 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Vfpu, BranchTable, ::testing::ValuesIn(kBranchCases));

// A loop as compilers write it: compare, branch back while any lane differs.
TEST_F(VfpuTest, CompareAndBranchLoop) {
    const u32 base = 0x08000100;
    const u32 program[] = {
        V3(VADD, SZ_S, S(0, 0, 0), S(0, 0, 0), S(1, 0, 0)),  // x += 1
        V3(VCMP, SZ_S, 2, S(0, 0, 0), S(2, 0, 0)),           // x < 5 ?
        bv(0, false, true, -3),                              // bvt 0, back to the add
        0x24840001,                                          // slot: a0 += 1
    };
    for (u32 i = 0; i < std::size(program); ++i) mem_write32(base + 4 * i, program[i]);
    cpu.pc = base;
    cpu.vpr[16] = 1.0f;
    cpu.vpr[32] = 5.0f;
    // Five turns of four instructions take 20 steps; the cap of 40 makes a loop that never exits
    // fail instead of hang. The test sets neither x nor a0 and relies on both starting at 0.
    for (int i = 0; i < 40 && cpu.pc != base + 16; ++i) cpu_step();
    EXPECT_EQ(cpu.pc, base + 16);
    EXPECT_EQ(cpu.vpr[0], 5.0f);
    EXPECT_EQ(cpu.gpr[4], 5u) << "the slot ran on every turn";
}

// --- conditional moves ---------------------------------------------------------------

constexpr u32 vcmov(bool on_false, u32 sel, u32 size, u32 vd, u32 vs) {
    // sel 0 to 5 tests one condition bit for the whole operand, 6 lets each lane follow its own
    // bit, and 7 moves nothing.
    return 0xD2A00000 | (on_false ? 1u << 19 : 0) | (sel << 16) | size_bits(size) | (vs << 8) | vd;
}

TEST_F(VfpuTest, ConditionalMoves) {
    const struct {
        const char* name;
        bool on_false;
        u32 sel, cc;
        std::vector<float> want;
    } cases[] = {
        {"vcmovt bit 1 set", false, 1, 0x02, {1, 2, 3, 4}},
        {"vcmovt bit 1 clear", false, 1, 0x3D, {9, 9, 9, 9}},
        {"vcmovf bit 5 clear", true, 5, 0x1F, {1, 2, 3, 4}},
        {"vcmovf bit 5 set", true, 5, 0x20, {9, 9, 9, 9}},
        {"vcmovt per lane", false, 6, 0x05, {1, 9, 3, 9}},
        {"vcmovf per lane", true, 6, 0x05, {9, 2, 9, 4}},
        {"vcmovt 7 moves nothing", false, 7, 0x3F, {9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        // Both rows are refilled because an earlier case may have overwritten the destination; the
        // 9s mark lanes that were not moved. With cc 0x05, vcmovt per lane copies lanes 0 and 2,
        // giving {1, 9, 3, 9}.
        set_row(0, 0, {1, 2, 3, 4});
        set_row(1, 0, {9, 9, 9, 9});
        cpu.vfpu_ctrl[CC] = c.cc;
        EXPECT_EQ(exec(vcmov(c.on_false, c.sel, SZ_Q, R(1, 0), R(0, 0))), 12) << c.name;
        expect_lanes(16, 1, c.want, c.name);
    }
}

// --- control registers ------------------------------------------------------------------

constexpr u32 mfvc(u32 rt, u32 reg) {
    // Register numbers from 0x80 up name control registers in this move, so 131 is encoded as
    // 0x83.
    return move(MFV, rt, 0x80 | (reg & 15));
}
constexpr u32 mtvc(u32 rt, u32 reg) {
    return move(MTV, rt, 0x80 | (reg & 15));
}

TEST_F(VfpuTest, ControlRegistersKeepTheirWidths) {
    const struct {
        const char* name;
        u32 reg, written, read;
    } cases[] = {
        {"PFXS keeps 20 bits", 128, 0xFFFFFFFF, 0xFFFFF},
        {"PFXT keeps 20 bits", 129, 0x12345678, 0x45678},
        {"PFXD keeps 12 bits", 130, 0xFFFFFFFF, 0xFFF},
        {"CC keeps 6 bits", 131, 0xFFFFFFC5, 0x05},
        {"REV is fixed", 135, 0x12345678, VFPU_REV_VALUE},
        {"RCX3 keeps 32 bits", 139, 0xDEADBEEF, 0xDEADBEEF},
    };
    for (const auto& c : cases) {
        cpu.gpr[5] = c.written;
        exec(mtvc(5, c.reg));
        exec(mfvc(6, c.reg));
        EXPECT_EQ(cpu.gpr[6], c.read) << c.name;
        // Writing 128 to 130 sets up a prefix, which must not carry over into the next case.
        vfpu_drop_prefixes();
    }
}

// With nothing pending the prefix registers read the identity, a zeroed context
// included; vmfvc/vmtvc move the same registers through a VFPU single.
TEST_F(VfpuTest, PrefixRegistersReadTheIdentityWhenIdle) {
    exec(mfvc(5, 128));
    exec(mfvc(6, 129));
    exec(mfvc(7, 130));
    // 0xE4 is 3, 2, 1, 0 in two-bit fields from the top down, so each lane selects itself.
    EXPECT_EQ(cpu.gpr[5], 0xE4u);
    EXPECT_EQ(cpu.gpr[6], 0xE4u);
    EXPECT_EQ(cpu.gpr[7], 0u);

    cpu.vfpu_ctrl[CC] = 0x2A;
    EXPECT_EQ(exec(0xD0500000 | (0x83u << 8) | S(2, 1, 0)), 12);  // vmfvc S210, $131
    // The move copies raw bits without converting to float, hence the comparison by pattern: S210
    // is vpr[2 * 16 + 1].
    EXPECT_EQ(fbits(cpu.vpr[33]), 0x2Au);
    cpu.vpr[34] = bfloat(0xFFFFFFFF);
    EXPECT_EQ(exec(0xD0510000 | (S(2, 2, 0) << 8) | 0x83), 12);  // vmtvc $131, S220
    // This path cuts the value to six bits as mtvc does.
    EXPECT_EQ(cpu.vfpu_ctrl[CC], 0x3Fu);
}

}  // namespace
