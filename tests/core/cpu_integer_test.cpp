// Integer, load/store and SPECIAL2/3 instructions: a table of (words, registers
// before) -> (registers after, cycles).

#include <utility>

#include "cpu_test_util.h"

using namespace enc;

namespace {

// Checks integer and memory instructions by running short encoded sequences on the global cpu
// context and comparing registers, memory and cycles. A table row goes through one path: place its
// words, load the listed registers, step once per word, then compare the listed results and the
// summed cost. reg_ref gives hi and lo register numbers of their own, so the same lists cover
// them. The LoadStoreTest cases work by hand instead, because they must prepare RAM first and look
// at it afterwards.
struct RegCase {
    const char* name;
    std::vector<u32> words;
    std::vector<std::pair<int, u32>> before;  // register index -> value; 32 = hi, 33 = lo
    // Registers left out of this list are not compared, so a row must name each one it cares
    // about, even one that should stay unchanged.
    std::vector<std::pair<int, u32>> after;
    i32 cycles;  // total of all the words' steps
};
// Test listings show a case by its name.
void PrintTo(const RegCase& c, std::ostream* os) {
    *os << c.name;
}

// Returns a reference so that one mapping serves both for setting and for checking. The index must
// be 0 to 33: anything but 32 and 33 goes straight into gpr without a range check.
u32& reg_ref(int i) {
    if (i == 32) return cpu.hi;
    if (i == 33) return cpu.lo;
    return cpu.gpr[i];
}

class IntegerTable : public CpuFixture, public ::testing::WithParamInterface<RegCase> {};

TEST_P(IntegerTable, Executes) {
    const RegCase& c = GetParam();
    place(c.words);
    for (auto [r, v] : c.before) reg_ref(r) = v;
    i32 cycles = 0;
    // One step per word means that rows hold straight-line code only. Just the sum is checked, so
    // seb and seh at 4 cycles each appear as 8.
    for (size_t i = 0; i < c.words.size(); ++i) cycles += cpu_step();
    for (auto [r, v] : c.after) EXPECT_EQ(reg_ref(r), v) << c.name << " reg " << r;
    EXPECT_EQ(cycles, c.cycles) << c.name;
    // Checked after each row, whether listed or not: register 0 must read zero even when an
    // instruction names it as its destination.
    EXPECT_EQ(cpu.gpr[0], 0u);
}

// The indices that reg_ref maps to cpu.hi and cpu.lo, named for use in the table.
constexpr int HI = 32, LO = 33;

// For ext the third register field is the size minus 1 and the last the position: 7 and 4 take 8
// bits from bit 4, so 0xAB0 gives 0xAB. For ins the third field is the top bit instead: 11 and 4
// put the low byte 0xAB into bits 4 to 11 of 0x11111111, giving 0x11111AB1. Variable shifts use
// the amount modulo 32, so 36 rotates by 4. Division costs 75 cycles even when the divisor is zero
// and hi and lo stay as they were.
const RegCase kIntegerCases[] = {
    {"addiu to r0 stays zero", {I(0x09, 1, 0, 5)}, {{1, 7}}, {{0, 0}}, 16},
    {"addiu negative", {I(0x09, 1, 2, 0xFFFF)}, {{1, 0}}, {{2, 0xFFFFFFFF}}, 16},
    {"addi overflow wraps, no trap", {I(0x08, 1, 2, 1)}, {{1, 0x7FFFFFFF}}, {{2, 0x80000000}}, 16},
    {"slti signed", {I(0x0A, 1, 2, 0xFFFF)}, {{1, 0xFFFFFFFE}}, {{2, 1}}, 16},
    {"sltiu 0xFFFF is 0xFFFFFFFF",
     {I(0x0B, 1, 2, 0xFFFF), I(0x0B, 3, 4, 0xFFFF)},
     {{1, 0xFFFFFFFE}, {3, 0xFFFFFFFF}},
     {{2, 1}, {4, 0}},
     32},
    {"andi/ori/xori zero-extend",
     {I(0x0C, 1, 2, 0x8001), I(0x0D, 0, 3, 0x8000), I(0x0E, 1, 4, 0xFFFF)},
     {{1, 0xFFFFFFFF}},
     {{2, 0x8001}, {3, 0x8000}, {4, 0xFFFF0000}},
     48},
    {"lui", {I(0x0F, 0, 5, 0x1234)}, {}, {{5, 0x12340000}}, 16},
    {"sll srl sra",
     {R(0, 0, 1, 2, 4), R(2, 0, 1, 3, 4), R(3, 0, 1, 4, 4)},
     {{1, 0x80000010}},
     {{2, 0x00000100}, {3, 0x08000001}, {4, 0xF8000001}},
     48},
    {"srl ignores rs bits except rotr",
     {R(2, 0x2, 1, 2, 4)},
     {{1, 0x80000010}},
     {{2, 0x08000001}},
     16},
    {"rotr", {R(2, 1, 1, 2, 4)}, {{1, 0x8000001F}}, {{2, 0xF8000001}}, 16},
    {"rotrv uses the low 5 bits",
     {R(6, 3, 1, 2, 1)},
     {{1, 0x8000001F}, {3, 36}},
     {{2, 0xF8000001}},
     16},
    {"sllv srlv srav use low 5 bits",
     {R(4, 3, 1, 2), R(6, 3, 1, 4), R(7, 3, 1, 5)},
     {{1, 0x80000000}, {3, 33}},
     {{2, 0}, {4, 0x40000000}, {5, 0xC0000000}},
     48},
    {"movz movn",
     {R(10, 1, 0, 2), R(11, 1, 0, 3), R(11, 1, 4, 5)},
     {{1, 9}, {3, 3}, {4, 1}},
     {{2, 9}, {3, 3}, {5, 9}},
     48},
    {"mult signed",
     {R(24, 1, 2, 0)},
     {{1, 0xFFFFFFFF}, {2, 2}},
     {{HI, 0xFFFFFFFF}, {LO, 0xFFFFFFFE}},
     12},
    {"multu", {R(25, 1, 2, 0)}, {{1, 0xFFFFFFFF}, {2, 2}}, {{HI, 1}, {LO, 0xFFFFFFFE}}, 12},
    {"div truncates toward zero",
     {R(26, 1, 2, 0)},
     {{1, static_cast<u32>(-7)}, {2, 2}},
     {{LO, static_cast<u32>(-3)}, {HI, static_cast<u32>(-1)}},
     75},
    {"div by zero leaves hi lo",
     {R(26, 1, 0, 0)},
     {{1, 5}, {HI, 11}, {LO, 22}},
     {{HI, 11}, {LO, 22}},
     75},
    {"divu by zero leaves hi lo",
     {R(27, 1, 0, 0)},
     {{1, 5}, {HI, 11}, {LO, 22}},
     {{HI, 11}, {LO, 22}},
     75},
    {"div INT_MIN by -1",
     {R(26, 1, 2, 0)},
     {{1, 0x80000000}, {2, 0xFFFFFFFF}},
     {{LO, 0x80000000}, {HI, 0}},
     75},
    {"divu", {R(27, 1, 2, 0)}, {{1, 0xFFFFFFFF}, {2, 16}}, {{LO, 0x0FFFFFFF}, {HI, 15}}, 75},
    {"madd carries into hi",
     {R(28, 1, 2, 0)},
     {{1, 0x10000}, {2, 0x10000}, {HI, 0}, {LO, 0}},
     {{HI, 1}, {LO, 0}},
     16},
    {"maddu msub msubu",
     {R(29, 1, 2, 0), R(46, 1, 2, 0), R(47, 1, 2, 0)},
     {{1, 3}, {2, 4}, {HI, 0}, {LO, 100}},
     {{HI, 0}, {LO, 88}},
     48},
    {"mfhi mflo mthi mtlo",
     {R(17, 1, 0, 0), R(19, 2, 0, 0), R(16, 0, 0, 3), R(18, 0, 0, 4)},
     {{1, 5}, {2, 6}},
     {{3, 5}, {4, 6}},
     64},
    {"clz clo",
     {R(22, 1, 0, 2), R(22, 3, 0, 4), R(23, 5, 0, 6)},
     {{1, 0}, {3, 1}, {5, 0xF0000000}},
     {{2, 32}, {4, 31}, {6, 4}},
     48},
    {"addu subu sub",
     {R(33, 1, 2, 3), R(35, 1, 2, 4), R(34, 2, 1, 5)},
     {{1, 5}, {2, 7}},
     {{3, 12}, {4, 0xFFFFFFFE}, {5, 2}},
     48},
    {"and or xor nor",
     {R(36, 1, 2, 3), R(37, 1, 2, 4), R(38, 1, 2, 5), R(39, 1, 2, 6)},
     {{1, 0xC}, {2, 0xA}},
     {{3, 8}, {4, 0xE}, {5, 6}, {6, 0xFFFFFFF1}},
     64},
    {"slt sltu", {R(42, 1, 2, 3), R(43, 1, 2, 4)}, {{1, 0xFFFFFFFF}, {2, 1}}, {{3, 1}, {4, 0}}, 32},
    {"max min signed",
     {R(44, 1, 2, 3), R(45, 1, 2, 4)},
     {{1, 0xFFFFFFFF}, {2, 1}},
     {{3, 1}, {4, 0xFFFFFFFF}},
     32},
    {"ext pos 0 size 32 copies", {S3(0, 1, 2, 31, 0)}, {{1, 0x89ABCDEF}}, {{2, 0x89ABCDEF}}, 16},
    {"ext field", {S3(0, 1, 2, 7, 4)}, {{1, 0x00000AB0}}, {{2, 0xAB}}, 16},
    {"ins pos 0 size 32 replaces",
     {S3(4, 1, 2, 31, 0)},
     {{1, 0x12345678}, {2, 0xFFFFFFFF}},
     {{2, 0x12345678}},
     16},
    {"ins field", {S3(4, 1, 2, 11, 4)}, {{1, 0xFFFFFFAB}, {2, 0x11111111}}, {{2, 0x11111AB1}}, 16},
    {"ins with msb below lsb changes nothing",
     {S3(4, 1, 2, 2, 4)},
     {{1, 0xFF}, {2, 0x5}},
     {{2, 0x5}},
     16},
    {"seb seh cost 4",
     {S3(0x20, 0, 1, 2, 0x10), S3(0x20, 0, 1, 3, 0x18)},
     {{1, 0x000080F0}},
     {{2, 0xFFFFFFF0}, {3, 0xFFFF80F0}},
     8},
    {"wsbh wsbw bitrev",
     {S3(0x20, 0, 1, 2, 0x02), S3(0x20, 0, 1, 3, 0x03), S3(0x20, 0, 4, 5, 0x14)},
     {{1, 0x11223344}, {4, 1}},
     {{2, 0x22114433}, {3, 0x44332211}, {5, 0x80000000}},
     48},
    {"ll loads the word in 16 cycles",  // here the ll word itself
     {I(0x30, 1, 2, 0)},
     {{1, 0x08000100}},
     {{2, I(0x30, 1, 2, 0)}},
     16},
    {"mtic mfic",
     {(0x1Cu << 26) | (1u << 16) | 0x26, (0x1Cu << 26) | (2u << 16) | 0x24},
     {{1, 0xABC}},
     {{2, 0xABC}},
     32},
    {"unknown primary opcodes are 16-cycle no-ops",
     {0x4C000000, 0x74000000, 0xDC000000, 0xBC000000},
     {{1, 1}},
     {{1, 1}},
     64},
};

// Turns the free-text names into valid GoogleTest names. Rows must still differ after the
// replacement, as duplicate names are refused.
INSTANTIATE_TEST_SUITE_P(Cpu, IntegerTable, ::testing::ValuesIn(kIntegerCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Loads and stores, including the unaligned word merges.
class LoadStoreTest : public CpuFixture {};

TEST_F(LoadStoreTest, UnalignedTable) {
    // Eight different bytes, so each byte of a merged result shows whether it came from the
    // register or from memory.
    const u32 R0 = 0x11223344, M0 = 0xAABBCCDD;
    struct Row {
        u32 k, lwl, lwr, swl, swr;
    };
    // k is the byte offset within the word. lwl fills the register from the top with the bytes up
    // to k, lwr from the bottom with the bytes from k on. For k = 1, lwl gives 0xCCDD3344 and lwr
    // 0x11AABBCC. The stores mirror this: swl leaves 0xAABB1122 in memory and swr 0x223344DD. At k
    // = 0 lwr and swr move the whole word, at k = 3 lwl and swl do.
    const Row rows[] = {
        {0, (R0 & 0x00FFFFFF) | (M0 << 24), M0, (M0 & 0xFFFFFF00) | (R0 >> 24), R0},
        {1, (R0 & 0x0000FFFF) | (M0 << 16), (R0 & 0xFF000000) | (M0 >> 8),
         (M0 & 0xFFFF0000) | (R0 >> 16), (R0 << 8) | (M0 & 0xFF)},
        {2, (R0 & 0x000000FF) | (M0 << 8), (R0 & 0xFFFF0000) | (M0 >> 16),
         (M0 & 0xFF000000) | (R0 >> 8), (R0 << 16) | (M0 & 0xFFFF)},
        {3, M0, (R0 & 0xFFFFFF00) | (M0 >> 24), R0, (R0 << 24) | (M0 & 0xFFFFFF)},
    };
    for (const Row& row : rows) {
        struct {
            u32 op;
            u32 expect;
            bool store;
        } ops[] = {{0x22, row.lwl, false},
                   {0x26, row.lwr, false},
                   {0x2A, row.swl, true},
                   {0x2E, row.swr, true}};
        for (auto& o : ops) {
            // Each operation changes either the register or the memory word it merges with, so all
            // four need a fresh start.
            SetUp();
            mem_write32(0x08000400, M0);
            cpu.gpr[1] = 0x08000400;
            cpu.gpr[2] = R0;
            place({I(o.op, 1, 2, row.k)});
            EXPECT_EQ(cpu_step(), 16);
            // A store leaves its merged word in memory, a load in the register, so the place to
            // look depends on the kind.
            if (o.store)
                EXPECT_EQ(mem_read32(0x08000400), o.expect) << "op " << o.op << " k " << row.k;
            else
                EXPECT_EQ(cpu.gpr[2], o.expect) << "op " << o.op << " k " << row.k;
        }
    }
}

// The compiler's unaligned word idioms: usw is swr 0 + swl 3, ulw is lwr 0 + lwl 3.
// Little-endian byte order puts the low byte of the register at the lowest address.
TEST_F(LoadStoreTest, UnalignedIdiomsRoundTripAcrossAWordBoundary) {
    for (u32 k = 0; k < 4; ++k) {
        SetUp();
        // For k = 1 to 3 the four bytes span both words; k = 0 checks that the same pair also
        // works on an aligned address.
        const u32 ea = 0x08000400 + k;
        mem_write32(0x08000400, 0xA0A1A2A3);
        mem_write32(0x08000404, 0xB0B1B2B3);
        cpu.gpr[1] = ea;
        cpu.gpr[2] = 0x11223344;
        // Each load of the pair fills only part of the register, so a leftover piece of 0xDEADBEEF
        // would show that the two parts do not meet.
        cpu.gpr[3] = 0xDEADBEEF;
        // The stores must come first, since the loads read back what they wrote. Within each pair
        // the right form uses the first byte, ea, and the left form the last, ea + 3.
        place({I(0x2E, 1, 2, 0), I(0x2A, 1, 2, 3), I(0x26, 1, 3, 0), I(0x22, 1, 3, 3)});
        for (int i = 0; i < 4; ++i) EXPECT_EQ(cpu_step(), 16);
        const u8 want[4] = {0x44, 0x33, 0x22, 0x11};
        for (u32 b = 0; b < 4; ++b) EXPECT_EQ(mem_read8(ea + b), want[b]) << "k " << k;
        if (k > 0) {
            EXPECT_EQ(mem_read8(0x08000400), 0xA3u) << "k " << k;  // the byte before is kept
        }
        // The second word holds B3, B2, B1, B0 in rising addresses, so the byte just past the
        // stored ones is 0xB3 - k: for k = 2 it is 0xB1 at 0x08000406.
        EXPECT_EQ(mem_read8(ea + 4), 0xB3u - k) << "k " << k;  // the next byte is kept
        EXPECT_EQ(cpu.gpr[3], 0x11223344u) << "k " << k;
    }
}

TEST_F(LoadStoreTest, SignAndZeroExtensionAndNegativeOffsets) {
    mem_write32(0x08000400, 0x8081F0FF);
    // The base lies one word above the data. The offsets 0xFFFC and 0xFFFE must be sign-extended
    // to -4 and -2; taken as positive they would reach far past the word.
    cpu.gpr[1] = 0x08000404;
    place({I(0x20, 1, 2, 0xFFFC), I(0x24, 1, 3, 0xFFFC), I(0x21, 1, 4, 0xFFFE),
           I(0x25, 1, 5, 0xFFFE), I(0x23, 1, 6, 0xFFFC)});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cpu_step(), 16);
    // The lowest byte is 0xFF and the upper halfword 0x8081. Both have their top bit set, so the
    // signed loads fill the upper bits with ones and the unsigned ones with zeros.
    EXPECT_EQ(cpu.gpr[2], 0xFFFFFFFFu);
    EXPECT_EQ(cpu.gpr[3], 0xFFu);
    EXPECT_EQ(cpu.gpr[4], 0xFFFF8081u);
    EXPECT_EQ(cpu.gpr[5], 0x8081u);
    EXPECT_EQ(cpu.gpr[6], 0x8081F0FFu);
}

TEST_F(LoadStoreTest, StoresWriteTheLowBitsAndScAlwaysSucceeds) {
    cpu.gpr[1] = 0x08000400;
    cpu.gpr[2] = 0x11223344;
    // The sc at offset 8 has to be the last store, because it replaces gpr[2], the value being
    // stored, with its success result of 1. The ll after it reads the stored word back into
    // gpr[3].
    place(
        {I(0x28, 1, 2, 0), I(0x29, 1, 2, 2), I(0x2B, 1, 2, 4), I(0x38, 1, 2, 8), I(0x30, 1, 3, 8)});
    for (int i = 0; i < 5; ++i) cpu_step();
    // The halfword store puts 0x3344 in the upper half and the byte store 0x44 at the bottom. The
    // 00 between them is memory that neither may touch.
    EXPECT_EQ(mem_read32(0x08000400), 0x33440044u);
    EXPECT_EQ(mem_read32(0x08000404), 0x11223344u);
    EXPECT_EQ(mem_read32(0x08000408), 0x11223344u);
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(cpu.gpr[3], 0x11223344u);
}

TEST_F(LoadStoreTest, UnmappedLoadsGiveZeroAndStoresAreLost) {
    cpu.gpr[1] = 0x00010000;
    cpu.gpr[2] = 0x55;
    // A nonzero start value shows that the load really writes 0 instead of leaving its register
    // alone.
    cpu.gpr[3] = 0x77;
    place({I(0x2B, 1, 2, 0), I(0x23, 1, 3, 0)});
    cpu_step();
    cpu_step();
    // Reading the address just stored to gives 0 and not 0x55, so this one check covers both the
    // lost store and the empty load.
    EXPECT_EQ(cpu.gpr[3], 0u);
}

}  // namespace
