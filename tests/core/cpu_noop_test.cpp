// Encodings the interpreter runs as no-ops: every register, the delay state and
// memory stay as they were, pc moves on by 4, and the step costs 16 (0 for COP1
// formats 24-31). Operand fields are nonzero so that a stray decode would write
// somewhere visible; registers hold RAM addresses so that a stray store would too.

#include <cstring>

#include "cpu_test_util.h"

using namespace enc;

namespace {

struct NoOpCase {
    const char* name;
    u32 word;
    i32 cycles;
};
// Test listings show a case by its name.
void PrintTo(const NoOpCase& c, std::ostream* os) {
    *os << c.name;
}

// Primary opcode with rs 1, rt 2, rd 3, sa 4.
constexpr u32 P(u32 op, u32 low = (3u << 11) | (4u << 6)) {
    return (op << 26) | (1u << 21) | (2u << 16) | low;
}
constexpr u32 REGIMM(u32 rs, u32 rt) {
    return (1u << 26) | (rs << 21) | (rt << 16) | 4;
}
constexpr u32 SP2(u32 funct, u32 rs = 1) {
    return (0x1Cu << 26) | (rs << 21) | (2u << 16) | (3u << 11) | funct;
}
constexpr u32 COP1(u32 fmt, u32 funct = 0, u32 rt = 2) {
    return (0x11u << 26) | (fmt << 21) | (rt << 16) | (3u << 11) | (4u << 6) | funct;
}

constexpr u32 kScratch = 0x08001000;  // registers point here; it must stay zero

const NoOpCase kNoOpCases[] = {
    // Primary opcodes without a meaning (COP0 among them: there is no coprocessor 0).
    {"cop0 mfc0", (0x10u << 26) | (2u << 16) | (12u << 11), 16},
    {"cop0 mtc0", (0x10u << 26) | (4u << 21) | (2u << 16) | (12u << 11), 16},
    {"cop0 eret", 0x42000018, 16},
    {"op 0x13", P(0x13), 16},
    {"op 0x1A", P(0x1A), 16},
    {"op 0x1D", P(0x1D), 16},
    {"op 0x1E", P(0x1E), 16},
    {"op 0x27", P(0x27), 16},
    {"op 0x2C", P(0x2C), 16},
    {"op 0x2D", P(0x2D), 16},
    {"cache", P(0x2F), 16},
    {"op 0x33", P(0x33), 16},
    {"op 0x3B", P(0x3B), 16},
    // SPECIAL functions that are not listed.
    {"special 1", R(1, 1, 2, 3, 4), 16},
    {"special 5", R(5, 1, 2, 3, 4), 16},
    {"break", R(13, 1, 2, 3, 4), 16},
    {"special 14", R(14, 1, 2, 3, 4), 16},
    {"sync", R(15, 1, 2, 3, 4), 16},
    {"special 20", R(20, 1, 2, 3, 4), 16},
    {"special 21", R(21, 1, 2, 3, 4), 16},
    {"special 30", R(30, 1, 2, 3, 4), 16},
    {"special 31", R(31, 1, 2, 3, 4), 16},
    {"special 40", R(40, 1, 2, 3, 4), 16},
    {"special 41", R(41, 1, 2, 3, 4), 16},
    {"tge", R(48, 1, 2, 3, 4), 16},
    {"teq", R(52, 1, 2, 3, 4), 16},
    {"tne", R(54, 1, 2, 3, 4), 16},
    {"special 63", R(63, 1, 2, 3, 4), 16},
    // REGIMM rt values other than the branches, with a positive and a negative rs.
    {"regimm 4", REGIMM(1, 4), 16},
    {"tgei", REGIMM(30, 8), 16},
    {"teqi", REGIMM(1, 12), 16},
    {"regimm 15", REGIMM(30, 15), 16},
    {"regimm 20", REGIMM(30, 20), 16},
    {"regimm 23", REGIMM(1, 23), 16},
    {"regimm 31", REGIMM(30, 31), 16},
    // SPECIAL2 other than mfic/mtic; mfic needs bits 21-23 clear.
    {"special2 0", SP2(0), 16},
    {"special2 2", SP2(2), 16},
    {"special2 0x20", SP2(0x20), 16},
    {"mfic with rs bits set", SP2(0x24, 1), 16},
    {"mfic with rs bit 23 set", SP2(0x24, 4), 16},
    {"special2 0x25", SP2(0x25), 16},
    {"special2 0x3F", SP2(0x3F), 16},
    // SPECIAL3 other than ext/ins and the funct 0x20 forms.
    {"special3 1", S3(1, 1, 2, 3, 4), 16},
    {"special3 7", S3(7, 1, 2, 3, 4), 16},
    {"special3 0x21", S3(0x21, 1, 2, 3, 4), 16},
    {"rdhwr", S3(0x3B, 1, 2, 3, 4), 16},
    {"funct 0x20 sa 0", S3(0x20, 1, 2, 3, 0), 16},
    {"funct 0x20 sa 0x11", S3(0x20, 1, 2, 3, 0x11), 16},
    {"funct 0x20 sa 0x1F", S3(0x20, 1, 2, 3, 0x1F), 16},
    // COP1: ctc1 to a control register other than 31; unlisted functions; formats 24-31.
    {"fmt 1", COP1(1), 16},
    {"fmt 3", COP1(3), 16},
    {"fmt 5", COP1(5), 16},
    {"ctc1 to $3", COP1(6), 16},
    {"ctc1 to $30", (0x11u << 26) | (6u << 21) | (2u << 16) | (30u << 11), 16},
    {"fmt 7", COP1(7), 16},
    {"bc1 with cc 1", COP1(8, 0, 4), 16},
    {"bc1 selector 0x80", (0x11u << 26) | (8u << 21) | (0x80u << 16) | 4, 16},  // fmt 12
    {"round.l.s", COP1(16, 8), 16},
    {"floor.l.s", COP1(16, 11), 16},
    {"fpu funct 17", COP1(16, 17), 16},
    {"recip.s", COP1(16, 21), 16},
    {"fpu funct 31", COP1(16, 31), 16},
    {"cvt.d.s", COP1(16, 33), 16},
    {"cvt.l.s", COP1(16, 37), 16},
    {"fpu funct 47", COP1(16, 47), 16},
    {"fmt 24 add", COP1(24, 0), 0},
    {"fmt 27 c.eq", COP1(27, 50), 0},
    {"fmt 31 mov", COP1(31, 6), 0},
    // Opcode 0x3F beyond the system-function indices (the VFPU's 0xFFFF group aside).
    {"op 0x3F index 0x10000", HLE(0x10000), 16},
    {"op 0x3F index 0x2000000", HLE(0x2000000), 16},
};

class NoOpTable : public CpuFixture, public ::testing::WithParamInterface<NoOpCase> {};

TEST_P(NoOpTable, ChangesNothingButPc) {
    const NoOpCase& c = GetParam();
    for (u32 i = 1; i < 32; ++i) cpu.gpr[i] = kScratch + 16 * i;
    cpu.gpr[30] = 0xF0000000;  // a negative register for the REGIMM rows
    for (u32 i = 0; i < 32; ++i) cpu.fpr[i] = fbits(1.5f + static_cast<float>(i));
    for (u32 i = 0; i < 128; ++i) cpu.vpr[i] = 0.25f * static_cast<float>(i + 1);
    for (u32 i = 0; i < 16; ++i) cpu.vfpu_ctrl[i] = i + 1;
    cpu.hi = 0x01234567;
    cpu.lo = 0x89ABCDEF;
    cpu.ic = 0x55;
    cpu.fpu_cond = 1;
    cpu.branch_target = 0x0BADBAD0;
    place({c.word});

    cpu_context expect = cpu;
    expect.instr = c.word;
    expect.pc = kBase + 4;
    EXPECT_EQ(cpu_step(), c.cycles);

    const u32* got = reinterpret_cast<const u32*>(&cpu);
    const u32* want = reinterpret_cast<const u32*>(&expect);
    for (size_t i = 0; i < sizeof(cpu_context) / 4; ++i)
        ASSERT_EQ(got[i], want[i]) << "context word " << i << " changed";
    for (u32 a = kScratch; a < kScratch + 0x200; a += 4)
        ASSERT_EQ(mem_read32(a), 0u) << "store at " << std::hex << a;
}

INSTANTIATE_TEST_SUITE_P(Cpu, NoOpTable, ::testing::ValuesIn(kNoOpCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

}  // namespace
