// The disassembler against the vector unit as the core runs it: the words the main
// table leaves unmatched but the core executes have names in the unit's syntax, and
// the words the core reports as no instruction stay unknown.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/guest_log.h"
#include "core/memory.h"
#include "debugger/disassembler.h"
#include "debugger/instruction_table.h"

namespace {

constexpr u32 kCode = 0x08000100;

bool g_unused_reported = false;
void watch_report(const char* line) {
    if (std::strncmp(line, "vector unit:", 12) == 0) g_unused_reported = true;
}

class DisassemblerVfpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem_alloc(), 1);
        mem_clear();
        cpu_detach_hooks();
    }
    void TearDown() override {
        guest_log_output = nullptr;
        mem_clear();
    }

    // The line of word without its address and word columns.
    static std::string text(u32 word) {
        mem_write32(kCode, word);
        std::vector<char> out(DISASM_LINE_MAX);
        disassemble(kCode, out.data());
        return out.data() + 18;
    }

    // Whether the core runs word as an instruction: one step in a fresh context, with
    // its report of encodings that no instruction uses watched.
    static bool core_runs(u32 word) {
        cpu_reset();
        mem_write32(kCode, word);
        cpu.pc = kCode;
        g_unused_reported = false;
        guest_log_output = watch_report;
        cpu_step();
        guest_log_output = nullptr;
        return !g_unused_reported;
    }
};

struct text_case {
    u32 word;
    const char* text;
};

// Worked out by hand from the encodings: each family the main table leaves out, each
// operand the unit's syntax adds, and neighbours the core refuses.
TEST_F(DisassemblerVfpuTest, LinesWorkedOutByHand) {
    const text_case cases[] = {
        // Moves with bits 8-15 set, which the core ignores; bit 7 picks a control register.
        {0x48641205, "mfv a0, S110"},
        {0x48641283, "mfvc a0, $131"},
        {0x48E5FF7F, "mtv a1, S733"},
        {0x48E5FF8F, "mtvc a1, $143"},
        // vcmp with bits 4-6 set: the condition by name.
        {0x6C0581F1, "vcmp.q EQ, R001, C110"},
        {0x6C05117F, "vcmp.s NS, S411, S110"},
        {0x6C059118, "vcmp.t EZ, R401, C110"},
        {0x6C0511DD, "vcmp.p NN, R401, C110"},
        // Flavours beyond the main table's.
        {0x610591C0, "vsbn.q C000, R401, C110"},
        {0x64851140, "vdot.s S002, S411, S110"},
        {0xD03791C0, "vlgb.q C000, R401"},
        {0xD0461140, "vfad.s S002, S411"},
        {0xD3C89140, "vwbn.t C001, R401, 200"},
        {0xF2051140, "vmscl.s S002, S411, S110"},
        {0xF3801140, "vmmov.s S002, S411"},
        {0xF3870040, "vmone.s S002"},
        // Unused fields set: a source of vidt, vmidt and vcst, a result of vrnds.
        {0xD0039140, "vidt.t C001"},
        {0xF38391C0, "vmidt.q M000"},
        {0xD0209181, "vrnds.q R401"},
        // The byte unpackings: one word into a quad.
        {0xD0381140, "vuc2i.s C000, S411"},
        {0xD0391140, "vc2i.s C000, S411"},
        // Control registers from and to the unit's own registers.
        {0xD0508385, "vmfvc S110, $131"},
        {0xD0518583, "vmtvc $131, S111"},
        // vcst's constants by name; indices without one in decimal.
        {0xD06991C0, "vcst.q C000, VFPU_PI"},
        {0xD0610100, "vcst.s S000, VFPU_HUGE"},
        {0xD0730100, "vcst.s S000, VFPU_SQRT3_2"},
        {0xD0600100, "vcst.s S000, 0"},
        {0xD0740100, "vcst.s S000, 20"},
        // vrot into one lane: cosine, sine, negated sine, the sine everywhere when both
        // name one lane, and nothing when neither names lane 0.
        {0xF3A01140, "vrot.s S002, S411, [c]"},
        {0xF3A11140, "vrot.s S002, S411, [s]"},
        {0xF3B11140, "vrot.s S002, S411, [-s]"},
        {0xF3A51140, "vrot.s S002, S411, [s]"},
        {0xF3BA1140, "vrot.s S002, S411, [-s]"},
        {0xF3AE1140, "vrot.s S002, S411, [0]"},
        // lv.q with bit 1 set: the quad of bits 16-20 and 0, the offset in bytes.
        {0xDBA5FFF3, "lv.q R101, -16(sp)"},
        {0xD8000002, "lv.q C000, 0(zr)"},
        // Words the core reports as no instruction.
        {0xD0500180, "unknow"},  // vmfvc of register 1
        {0xD0518001, "unknow"},  // vmtvc to register 1
        {0x66800080, "unknow"},  // vcrs.p
        {0xD0380080, "unknow"},  // vuc2i.p
        {0xF0000000, "unknow"},  // vmmul.s
        {0x48400000, "unknow"},  // 0x12 with bits 21-25 = 2
    };
    for (const text_case& c : cases) {
        EXPECT_EQ(text(c.word), c.text) << std::hex << c.word;
        EXPECT_EQ(core_runs(c.word), std::strcmp(c.text, "unknow") != 0) << std::hex << c.word;
    }
}

// Operands in the unit's syntax for each added pattern's mnemonic.
int operand_count(const std::string& mnemonic) {
    const std::string base = mnemonic == "lv.q" ? mnemonic : mnemonic.substr(0, mnemonic.find('.'));
    static const std::map<std::string, int> counts = {
        {"mfv", 2},    {"mfvc", 2},  {"mtv", 2},    {"mtvc", 2},   {"vsbn", 3},  {"vdot", 3},
        {"vscl", 3},   {"vhdp", 3},  {"vcmp", 3},   {"vidt", 1},   {"vzero", 1}, {"vone", 1},
        {"vrnds", 1},  {"vrndi", 1}, {"vrndf1", 1}, {"vrndf2", 1}, {"vsbz", 2},  {"vlgb", 2},
        {"vuc2i", 2},  {"vc2i", 2},  {"vfad", 2},   {"vavg", 2},   {"vmfvc", 2}, {"vmtvc", 2},
        {"vcst", 2},   {"vwbn", 3},  {"lv.q", 2},   {"vmscl", 3},  {"vmmov", 2}, {"vmidt", 1},
        {"vmzero", 1}, {"vmone", 1}, {"vrot", 3},
    };
    const auto it = counts.find(base);
    return it == counts.end() ? -1 : it->second;
}

// Every added pattern, with its free bits filled several ways: outside the main
// table's words, the word finds that pattern (none is hidden by an earlier one of its
// own), every operand code expands, the size suffix agrees with bits 15 and 7, and the
// operands are as many as the unit's syntax has.
TEST_F(DisassemblerVfpuTest, EveryAddedPatternNamesItsWords) {
    const u32 fills[] = {0x00000000, 0xFFFFFFFF, 0x5A5A5A5A, 0xA5A5A5A5, 0x13579BDF};
    for (int i = 0; i < VFPU_EXTRA_COUNT; ++i) {
        const instruction_record& r = vfpu_extra_table[i];
        const std::string mnemonic = r.mnemonic;
        int checked = 0;
        for (u32 fill : fills) {
            const u32 word = r.value | (fill & ~r.mask);
            const int found = instruction_find(word);
            if (found >= 0 && found < INSTRUCTION_COUNT) continue;
            ++checked;
            ASSERT_EQ(found, INSTRUCTION_COUNT + i) << mnemonic << " " << std::hex << word;
            const std::string line = text(word);
            ASSERT_EQ(line.rfind(mnemonic + " ", 0), 0u) << line;
            const std::string operands = line.substr(mnemonic.size() + 1);
            EXPECT_EQ(operands.find('%'), std::string::npos) << line;
            // vrot's lane list is one operand, its commas included.
            const std::string list = operands.substr(0, operands.find('['));
            const int count = operands.empty()
                                  ? 0
                                  : 1 + static_cast<int>(std::count(list.begin(), list.end(), ','));
            EXPECT_EQ(count, operand_count(mnemonic)) << line;
            const std::size_t dot = mnemonic.rfind('.');
            if (dot != std::string::npos && (word >> 26) != 0x36) {
                const char flavour = "sptq"[((word >> 7) & 1) | ((word >> 14) & 2)];
                EXPECT_EQ(mnemonic[dot + 1], flavour) << line << " " << std::hex << word;
            }
        }
        EXPECT_GT(checked, 0) << mnemonic << ": every fill is the main table's";
    }
}

// A small fixed generator, so a failing word can be found again.
struct sampler {
    u32 state = 0x2545F491;
    u32 next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Words of each of the unit's opcode groups: every value of the bits that select the
// operation and the operand size (16-25, 15, 7), each with register fields of zero,
// of all ones and random; the 0x12 and 0xFFFF groups also with many low halves.
std::vector<u32> vfpu_sample() {
    std::vector<u32> words;
    sampler rng;
    const u32 groups[] = {0x18, 0x19, 0x1B, 0x32, 0x34, 0x35, 0x36, 0x37, 0x3A, 0x3C, 0x3D, 0x3E};
    for (u32 g : groups)
        for (u32 sel = 0; sel < 4096; ++sel)
            for (int k = 0; k < 16; ++k) {
                const u32 fill = k == 0   ? 0
                                 : k == 1 ? 0x7F7F
                                 : k < 4  ? rng.next() & 0x7F00
                                 : k < 6  ? rng.next() & 0x007F
                                          : rng.next() & 0x7F7F;
                words.push_back((g << 26) | ((sel >> 1) << 15) | ((sel & 1) << 7) | fill);
            }
    for (u32 sel = 0; sel < 1024; ++sel)
        for (int k = 0; k < 16; ++k)
            words.push_back((0x12u << 26) | (sel << 16) | (k == 0 ? 0 : rng.next() & 0xFFFF));
    for (u32 low = 0; low < 0x10000; ++low) words.push_back(0xFFFF0000 | low);
    return words;
}

// Outside the main table's words, a word has a name exactly when the core runs it;
// and every added pattern names some word the core runs.
TEST_F(DisassemblerVfpuTest, NamedExactlyWhenTheCoreRunsIt) {
    std::vector<bool> reached(VFPU_EXTRA_COUNT, false);
    int named_unused = 0, unnamed_run = 0;
    for (u32 word : vfpu_sample()) {
        const int i = instruction_find(word);
        if (i >= 0 && i < INSTRUCTION_COUNT) continue;  // its line is the main table's
        const bool runs = core_runs(word);
        const bool named = text(word) != "unknow";
        if (runs && !named && ++unnamed_run <= 10)
            ADD_FAILURE() << std::hex << word << " runs but shows unknow";
        if (!runs && named && ++named_unused <= 10)
            ADD_FAILURE() << std::hex << word << " is no instruction but shows " << text(word);
        if (runs && i >= 0) reached[i - INSTRUCTION_COUNT] = true;
    }
    EXPECT_EQ(unnamed_run, 0);
    EXPECT_EQ(named_unused, 0);
    for (int i = 0; i < VFPU_EXTRA_COUNT; ++i)
        EXPECT_TRUE(reached[i]) << vfpu_extra_table[i].mnemonic << " names no sampled word";
}

}  // namespace
