// The VFPU prefixes: vpfxs/vpfxt/vpfxd load them, the next vector instruction that
// takes them applies them, and every vector instruction uses them up.

#include "vfpu_test_util.h"

namespace {

using namespace vfpu_test;

constexpr u32 vpfxs(u32 p) {
    return 0xDC000000 | (p & 0xFFFFFF);
}
constexpr u32 vpfxt(u32 p) {
    return 0xDD000000 | (p & 0xFFFFFF);
}
constexpr u32 vpfxd(u32 p) {
    return 0xDE000000 | (p & 0xFFFFFF);
}
// Source prefix from four lane descriptions: swizzle 0-3, then flags.
enum : u32 { ABS = 4, CST = 8, NEG = 16 };
constexpr u32 src(u32 l0, u32 l1, u32 l2, u32 l3) {
    u32 p = 0;
    const u32 l[4] = {l0, l1, l2, l3};
    for (u32 i = 0; i < 4; ++i) {
        p |= (l[i] & 3) << (2 * i);
        if (l[i] & ABS) p |= 1u << (8 + i);
        if (l[i] & CST) p |= 1u << (12 + i);
        if (l[i] & NEG) p |= 1u << (16 + i);
    }
    return p;
}
// Destination prefix: saturation mode per lane (0 none, 1 [0, 1], 3 [-1, 1]), mask.
constexpr u32 dst(u32 s0, u32 s1, u32 s2, u32 s3, u32 mask = 0) {
    return s0 | (s1 << 2) | (s2 << 4) | (s3 << 6) | (mask << 8);
}

class VfpuPrefix : public VfpuTest {
protected:
    // Runs the prefix words and then the instruction, all through the interpreter.
    void run(std::initializer_list<u32> words) {
        u32 at = 0x08000100;
        for (u32 w : words) mem_write32(at, w), at += 4;
        cpu.pc = 0x08000100;
        for (size_t i = 0; i < words.size(); ++i) cpu_step();
    }
};

struct SourceCase {
    const char* name;
    u32 prefix;
    std::vector<float> want;  // vmov.q of (1, -2, 3, -4) through the prefix
};
// Test listings show a case by its name.
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

const SourceCase kSourceCases[] = {
    {"identity", src(0, 1, 2, 3), {1, -2, 3, -4}},
    {"reverse", src(3, 2, 1, 0), {-4, 3, -2, 1}},
    {"broadcast y", src(1, 1, 1, 1), {-2, -2, -2, -2}},
    {"absolute", src(0 | ABS, 1 | ABS, 2, 3 | ABS), {1, 2, 3, 4}},
    {"negate", src(0 | NEG, 1 | NEG, 2, 3), {-1, 2, 3, -4}},
    {"minus the absolute value", src(1 | ABS | NEG, 1, 2, 3), {-2, -2, 3, -4}},
    {"constants 0 1 2 1/2", src(0 | CST, 1 | CST, 2 | CST, 3 | CST), {0, 1, 2, 0.5f}},
    {"constants 3 1/3 1/4 1/6",
     src(0 | CST | ABS, 1 | CST | ABS, 2 | CST | ABS, 3 | CST | ABS),
     {3, bfloat(0x3EAAAAAB), 0.25f, bfloat(0x3E2AAAAB)}},
    {"negated constant", src(1 | CST | NEG, 1, 2, 3), {-1, -2, 3, -4}},
    {"0x0F4A7 loads 1/2 1 1/4 2", 0x0F4A7, {0.5f, 1, 0.25f, 2}},
};

class SourceTable : public VfpuPrefix, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceTable, VmovThroughTheSourcePrefix) {
    const SourceCase& c = GetParam();
    set_row(0, 0, {1, -2, 3, -4});
    fill_matrix(1, 9.0f);
    run({vpfxs(c.prefix), V2(VMOV, SZ_Q, R(1, 0), R(0, 0))});
    expect_lanes(16, 1, c.want, c.name);
}

INSTANTIATE_TEST_SUITE_P(Vfpu, SourceTable, ::testing::ValuesIn(kSourceCases));

TEST_F(VfpuPrefix, DestinationSaturationAndMask) {
    const struct {
        const char* name;
        u32 prefix;
        std::vector<float> want;  // vmov.q of (2, -0.0, -3, 0.5) through the prefix
    } cases[] = {
        {"[0, 1] everywhere", dst(1, 1, 1, 1), {1, 0, 0, 0.5f}},
        {"[-1, 1] everywhere", dst(3, 3, 3, 3), {1, -0.0f, -1, 0.5f}},
        {"mode 2 does not saturate", dst(2, 2, 2, 2), {2, -0.0f, -3, 0.5f}},
        {"mask lanes 1 and 3", dst(0, 0, 0, 0, 0xA), {2, 9, -3, 9}},
        {"saturate, then mask", dst(1, 1, 3, 0, 0x1), {9, 0, -1, 0.5f}},
    };
    for (const auto& c : cases) {
        set_row(0, 0, {2, -0.0f, -3, 0.5f});
        fill_matrix(1, 9.0f);
        run({vpfxd(c.prefix), V2(VMOV, SZ_Q, R(1, 0), R(0, 0))});
        expect_lanes(16, 1, c.want, c.name);
    }
}

// vt's prefix and vs's are separate; vadd applies both and saturates the sum.
TEST_F(VfpuPrefix, AllThreeOnOneInstruction) {
    set_row(0, 0, {1, 2, 3, 4});
    set_row(1, 0, {10, 20, 30, 40});
    run({vpfxs(src(3, 2, 1, 0)), vpfxt(src(0 | NEG, 0, 0 | CST, 1 | CST)), vpfxd(dst(0, 3, 0, 0)),
         V3(VADD, SZ_Q, R(2, 0), R(0, 0), R(1, 0))});
    expect_lanes(32, 1, {4 - 10, 1, 2 + 0, 1 + 1}, "vadd through three prefixes");
}

// The next vector instruction uses the prefixes up, whether it takes them or not;
// afterwards the registers read the identity again.
TEST_F(VfpuPrefix, UsedUpByTheNextVectorInstruction) {
    const struct {
        const char* name;
        u32 word;
    } consumers[] = {
        {"vadd", V3(VADD, SZ_S, S(3, 0, 0), S(3, 1, 0), S(3, 2, 0))},
        {"vmmul (takes none)", V3(VMMUL, SZ_P, M(4), M(5), M(6))},
        {"vnop", 0xFFFF0000},
        {"vsync", 0xFFFF0320},
    };
    for (const auto& c : consumers) {
        set_row(0, 0, {1, -2, 3, -4});
        run({vpfxs(src(1, 1, 1, 1)), vpfxd(dst(0, 0, 0, 0, 0xF)), c.word,
             V2(VMOV, SZ_Q, R(1, 0), R(0, 0))});
        expect_lanes(16, 1, {1, -2, 3, -4}, c.name);
        EXPECT_EQ(cpu.vfpu_pfx_pending, 0u) << c.name;
        EXPECT_EQ(vfpu_read_control(0), 0xE4u) << c.name;
        EXPECT_EQ(vfpu_read_control(2), 0u) << c.name;
    }
}

// Loads, stores and the moves keep the prefixes for the instruction after them, and
// mfvc sees a prefix as soon as it is loaded.
TEST_F(VfpuPrefix, LoadsStoresAndMovesLeaveThemPending) {
    set_row(0, 0, {1, -2, 3, -4});
    cpu.gpr[4] = 0x08002000;
    run({vpfxs(src(3, 3, 3, 3)), 0xF8000000 | (4u << 21) | (8u << 16) | 1,  // sv.q R200
         0x48620080,                                                        // mfvc v0, $128
         V2(VMOV, SZ_Q, R(1, 0), R(0, 0))});
    EXPECT_EQ(cpu.gpr[2], src(3, 3, 3, 3));
    expect_lanes(16, 1, {-4, -4, -4, -4}, "prefix applied after sv.q and mfvc");
}

// Instructions apply only the parts of a prefix they take: vabs takes only the swizzle
// of vs, vsat0 only the mask of vd, vrcp takes them only as a single, vcrsp none.
TEST_F(VfpuPrefix, PartsAnInstructionDoesNotTakeAreIgnored) {
    const u32 VABS = unary_base(0, 1), VSAT0 = unary_base(0, 4), VRCP = unary_base(1, 0);
    set_row(0, 0, {-1, -2, -4, 8});

    run({vpfxs(src(3 | NEG, 1 | CST, 1, 0)), V2(VABS, SZ_Q, R(1, 0), R(0, 0))});
    expect_lanes(16, 1, {8, 2, 2, 1}, "vabs: swizzle only");

    fill_matrix(1, 9.0f);
    run({vpfxd(dst(3, 3, 3, 3, 0x2)), V2(VSAT0, SZ_Q, R(1, 0), R(0, 0))});
    expect_lanes(16, 1, {0, 9, 0, 1}, "vsat0: mask only");

    run({vpfxs(src(1, 1, 1, 1)), V2(VRCP, SZ_P, R(1, 0), R(0, 0))});
    expect_lanes(16, 1, {-1, -0.5f}, "vrcp.p ignores the prefix");
    cpu.vpr[12] = 8;  // row 3 of column 0
    run({vpfxs(src(3, 1, 1, 1)), V2(VRCP, SZ_S, S(1, 0, 0), S(0, 0, 0))});
    expect_lanes(16, 1, {0.125f}, "vrcp.s takes it (the single sees its column)");

    set_row(2, 0, {1, 0, 0});
    set_row(3, 0, {0, 1, 0});
    run({vpfxs(src(1, 1, 1, 1)), vpfxd(dst(0, 0, 0, 0, 0xF)),
         V3(0xF2800000, SZ_T, R(4, 0), R(2, 0), R(3, 0))});  // vcrsp.t
    expect_lanes(64, 1, {0, 0, 1}, "vcrsp takes no prefix");
}

}  // namespace
