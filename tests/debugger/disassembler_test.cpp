// The disassembler: a line for each instruction pattern, the system-function names of
// hle_call words, unknown words, and the VFPU register names its operands use.

#include "debugger/disassembler.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "debugger/instruction_table.h"

namespace {

// Checks the text that disassemble() produces for one instruction word, and the register names
// that vfpu_reg_name() builds for its vector operands. A table-driven case puts a word into guest
// memory at the address to be shown, has it disassembled into a buffer and compares the whole
// line, because branch and jump targets depend on the address as well as on the word. The pattern
// test also asks instruction_find() which table entry each word lands on, and so ties the expected
// text to the table's order and size. The fixture clears guest memory around each test, since the
// cases leave their words behind.
class DisassemblerTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture. TearDown only clears memory and does not release it,
    // so mem_alloc() has to return 1 on repeated calls too.
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no case writes through
        // memory that was not allocated. TearDown still runs in that case.
        ASSERT_EQ(mem_alloc(), 1);
        // The tests share the same guest memory and several use the same addresses, 0x08000000 for
        // one, so words left by an earlier test must not be there to be read.
        mem_clear();
    }
    // Clears again after the body, so that the words written here are not left for test suites
    // that run later in the same process.
    void TearDown() override { mem_clear(); }

    // The line for the word at address, in a heap buffer of exactly the documented size
    // so that the sanitizer build sees any write past it.
    static std::string line_at(u32 address) {
        // The vector fills its elements with zeros, so the buffer is a valid empty string even
        // before the call.
        std::vector<char> out(DISASM_LINE_MAX);
        // Only the pointer is passed, without a length, so the size is an agreement: a longer line
        // needs a larger DISASM_LINE_MAX, not just a larger buffer here.
        disassemble(address, out.data());
        // The conversion to std::string copies the characters up to the terminator before the
        // vector is destroyed, so the caller never holds a pointer into the freed buffer.
        return out.data();
    }
    // Stores the word and then shows it, so the address must be one that guest memory can hold.
    // Use line_at alone for addresses that are only read, such as those outside memory.
    static std::string line(u32 address, u32 word) {
        // Has to come before line_at, which takes nothing but the address: the disassembler
        // fetches the word from guest memory itself.
        mem_write32(address, word);
        return line_at(address);
    }
};

// One expected line for a word at an address of its own, shared by the hand-worked cases and the
// hle_call cases.
struct line_case {
    // Printed in the first column as given, without being reduced to a physical address: the case
    // at 0x88000000 shows 88000000, and its jump target keeps the leading 8.
    u32 address;
    u32 word;
    // The complete line: address and word as eight upper-case hex digits each, then the mnemonic,
    // a blank and the operands. The blank stays when there are no operands, so "eret " ends in
    // one.
    const char* line;
};

// Worked out by hand from the encodings: every operand code, both forms of each VFPU
// operand kind, and the codes that print as they stand.
TEST_F(DisassemblerTest, LinesWorkedOutByHand) {
    // Targets count from the delay slot: the bgezal at 0x08000200 with offset 3 gives 0x08000204 +
    // 12 = 0x08000210, and offset 0xFFFF is -1, which leads back to the branch itself. The ext and
    // ins words encode sizes differently: ext stores size - 1, so a field of 4 prints 5, while ins
    // stores the last bit, so 7 with position 3 prints 7 - 3 + 1 = 5. The syscall code is the word
    // shifted right by 6, so 0x0008054C gives 0x02015.
    const line_case cases[] = {
        // Integer operands, immediates, memory operands.
        {0x08000000, 0x27BDFFF0, "08000000 27BDFFF0 addiu sp, sp, -16"},
        {0x08000004, 0x00000000, "08000004 00000000 sll zr, zr, 0"},
        {0x08000008, 0x8FBF0010, "08000008 8FBF0010 lw ra, sp[16]"},
        {0x0800000C, 0x3C048800, "0800000C 3C048800 lui a0, 0x8800"},
        {0x08000010, 0x00042082, "08000010 00042082 srl a0, a0, 2"},
        {0x08000014, 0x00242202, "08000014 00242202 rotr a0, a0, 8"},
        {0x08000018, 0x7CA820C0, "08000018 7CA820C0 ext t0, a1, 3, 5"},
        {0x0800001C, 0x7CA838C4, "0800001C 7CA838C4 ins t0, a1, 3, 5"},
        {0x08000020, 0x0085002E, "08000020 0085002E msub a0, a1"},
        {0x08000024, 0x0000000C, "08000024 0000000C syscall 0x00000"},
        {0x08000028, 0x0008054C, "08000028 0008054C syscall 0x02015"},
        // Branch and jump targets: a branch to itself, forward past the end of RAM, the
        // jump region taken from the address of the delay slot.
        {0x08000100, 0x1000FFFF, "08000100 1000FFFF beq zr, zr, 0x08000100"},
        {0x08000200, 0x04910003, "08000200 04910003 bgezal a0, 0x08000210"},
        {0x09FFFFFC, 0x10000001, "09FFFFFC 10000001 beq zr, zr, 0x0A000004"},
        {0x08804000, 0x0E200010, "08804000 0E200010 jal 0x08800040"},
        {0x88000000, 0x08000010, "88000000 08000010 j 0x80000040"},
        {0x08000300, 0x03E00008, "08000300 03E00008 jr ra"},
        {0x08000304, 0x0320F809, "08000304 0320F809 jalr t9, ra"},
        {0x08000308, 0x45010002, "08000308 45010002 bc1t 0x08000314"},
        // FPU registers from their three fields.
        {0x08000400, 0x46062080, "08000400 46062080 add.s f2, f4, f6"},
        {0x08000404, 0xC7AC0008, "08000404 C7AC0008 lwc1 f12, sp[8]"},
        {0x08000408, 0x44026000, "08000408 44026000 mfc1 v0, f12"},
        {0x0800040C, 0x4602003C, "0800040C 4602003C c.lt.s f0, f2"},
        {0x08000410, 0x46800820, "08000410 46800820 cvt.s.w f0, f1"},
        // No operands: the mnemonic keeps its blank.
        {0x08000500, 0x42000018, "08000500 42000018 eret "},
        {0x08000504, 0xFFFF0000, "08000504 FFFF0000 vnop "},
        {0x08000508, 0xFFFF040D, "08000508 FFFF040D vflush "},
        {0x0800050C, 0xFFFF0320, "0800050C FFFF0320 vsync 0x0320"},
        {0x08000510, 0xFFFFFFFF, "08000510 FFFFFFFF vsync 0xFFFF"},
        // VFPU operands. vs prints with bit 5 inverted: vadd.q with vs 1 shows R001,
        // with vs 0x21 shows C010.
        {0x08000600, 0x60008180, "08000600 60008180 vadd.q C000, R001, C000"},
        {0x08000604, 0x6000A180, "08000604 6000A180 vadd.q C000, C010, C000"},
        {0x08000608, 0xD0000065, "08000608 D0000065 vmov.s S113, S001"},
        {0x0800060C, 0xD0004DE0, "0800060C D0004DE0 vmov.p R020, R321"},
        {0x08000610, 0xD0008045, "08000610 D0008045 vmov.t C111, R000"},
        {0x08000614, 0xF008A480, "08000614 F008A480 vmmul.q %?M000, M100, M200"},
        {0x08000618, 0xF3838024, "08000618 F3838024 vmidt.t E100"},
        {0x0800061C, 0x48640005, "0800061C 48640005 mfv a0, S110"},
        {0x08000620, 0xD03E91C0, "08000620 D03E91C0 vi2us.q C002, R401"},
        // Codes outside the list print as they stand, the character after them too.
        {0x08000700, 0xD8000000, "08000700 D8000000 lv.q %Xq, %Y"},
        {0x08000704, 0xE8000000, "08000704 E8000000 sv.s %Xs, %Y"},
        {0x08000708, 0x48640084, "08000708 48640084 mfvc a0, %2d"},
        {0x0800070C, 0x6C018081, "0800070C 6C018081 vcmp.q %Zn, R000, C010"},
        {0x08000710, 0xDC000000, "08000710 DC000000 vpfxs [%vp0, %vp1, %vp2, %vp3]"},
        {0x08000714, 0x0000000D, "08000714 0000000D break %c"},
    };
    // The left side is a std::string, so the comparison is of characters and not of pointers.
    // EXPECT_EQ lets the loop go on after a mismatch, and one run reports all the wrong lines.
    for (const line_case& c : cases) EXPECT_EQ(line(c.address, c.word), c.line);
}

// Every pattern of the table, found once each. The free bits of each pattern's value
// are filled from 0x008591C0, so the operands read by one rule: rs a0, rt a1, rd s2,
// sa 7; the low half 0x91C0 is -28224, a branch target 0x087E8704 from 0x08804000;
// VFPU fields vd 0x40, vs 0x11 (shown as 0x31), vt 0x05; FPU fields f5, f18, f7.
TEST_F(DisassemblerTest, EveryPatternByRule) {
    // One address serves all the cases, since each word overwrites the one before. It fixes the
    // targets: 0x08804004 - 4 * 28224 = 0x087E8704 for branches. For j and jal the low 26 bits,
    // 0x008591C0, shifted left by 2 give 0x02164700, and the top four bits of 0x08804004 add
    // nothing. Changing the address means working out the branch targets again.
    constexpr u32 address = 0x08804000;
    // Has no address of its own and leaves the two leading columns out of the text, because the
    // loop builds them from the shared address and the word.
    struct rule_case {
        // The pattern's fixed bits joined with the free bits of 0x008591C0. For lw nothing below
        // the opcode is fixed, so the word is 0x8C8591C0; add fixes bits 0-10, so the low half
        // 0x91C0 becomes 0x9020.
        u32 word;
        // The mnemonic, its blank and the operands, with the blank kept for words without
        // operands, as in "halt ".
        const char* text;
    };
    // In most VFPU words bits 15 and 7 give the size, so the low half is 0x1140 for .s, 0x11C0 for
    // .p, 0x9140 for .t and 0x91C0 for .q. The same vd 0x40 then reads S002, C002, C001 or C000.
    // Operands may differ in width from the suffix: vi2us.q shows its result as the pair C002, and
    // vdot.q shows a single, S002. A new table pattern needs a case here, or the final check
    // fails.
    const rule_case cases[] = {
        {0x00859020, "add s2, a0, a1"},
        {0x00859021, "addu s2, a0, a1"},
        {0x00859024, "and s2, a0, a1"},
        {0x0085902C, "max s2, a0, a1"},
        {0x0085902D, "min s2, a0, a1"},
        {0x0085900B, "movn s2, a0, a1"},
        {0x0085900A, "movz s2, a0, a1"},
        {0x00859027, "nor s2, a0, a1"},
        {0x00859025, "or s2, a0, a1"},
        {0x0085902A, "slt s2, a0, a1"},
        {0x0085902B, "sltu s2, a0, a1"},
        {0x00859022, "sub s2, a0, a1"},
        {0x00859023, "subu s2, a0, a1"},
        {0x00859026, "xor s2, a0, a1"},
        {0x208591C0, "addi a1, a0, -28224"},
        {0x248591C0, "addiu a1, a0, -28224"},
        {0x288591C0, "slti a1, a0, -28224"},
        {0x2C8591C0, "sltiu a1, a0, -28224"},
        {0x308591C0, "andi a1, a0, 0x91C0"},
        {0x348591C0, "ori a1, a0, 0x91C0"},
        {0x388591C0, "xori a1, a0, 0x91C0"},
        {0x108591C0, "beq a0, a1, 0x087E8704"},
        {0x508591C0, "beql a0, a1, 0x087E8704"},
        {0x148591C0, "bne a0, a1, 0x087E8704"},
        {0x548591C0, "bnel a0, a1, 0x087E8704"},
        {0x048191C0, "bgez a0, 0x087E8704"},
        {0x048391C0, "bgezl a0, 0x087E8704"},
        {0x1C8091C0, "bgtz a0, 0x087E8704"},
        {0x5C8091C0, "bgtzl a0, 0x087E8704"},
        {0x188091C0, "blez a0, 0x087E8704"},
        {0x588091C0, "blezl a0, 0x087E8704"},
        {0x048091C0, "bltz a0, 0x087E8704"},
        {0x048291C0, "bltzl a0, 0x087E8704"},
        {0x049091C0, "bltzal a0, 0x087E8704"},
        {0x049291C0, "bltzall a0, 0x087E8704"},
        {0x049191C0, "bgezal a0, 0x087E8704"},
        {0x7C059520, "bitrev s2, a1"},
        {0x7C059420, "seb s2, a1"},
        {0x7C059620, "seh s2, a1"},
        {0x7C0590A0, "wsbh s2, a1"},
        {0x7C0590E0, "wsbw s2, a1"},
        {0x0085002E, "msub a0, a1"},
        {0x0085002F, "msubu a0, a1"},
        {0x008591CD, "break %c"},
        {0xBC8591C0, "cache %k, a0[-28224]"},
        {0x40459000, "cfc0 a1, %p"},
        {0x40C59000, "ctc0 a1, %p"},
        {0x70059024, "mfic a1, %p"},
        {0x70059026, "mtic a1, %p"},
        {0x44459000, "cfc1 a1, %p"},
        {0x44C59000, "ctc1 a1, %p"},
        {0x00809017, "clo s2, a0"},
        {0x00809016, "clz s2, a0"},
        {0x7000003F, "dbreak "},
        {0x7000003E, "dret "},
        {0x42000018, "eret "},
        {0x70000000, "halt "},
        {0x0000000F, "sync "},
        {0xFFFF040D, "vflush "},
        {0xFFFF0000, "vnop "},
        {0x0085001A, "div a0, a1"},
        {0x0085001B, "divu a0, a1"},
        {0x0085001C, "madd a0, a1"},
        {0x0085001D, "maddu a0, a1"},
        {0x00850018, "mult a0, a1"},
        {0x00859019, "multu a0, a1"},
        {0x7C8591C0, "ext a1, a0, 7, 19"},
        {0x7C8591C4, "ins a1, a0, 7, 12"},
        {0x088591C0, "j 0x02164700"},
        {0x0C8591C0, "jal 0x02164700"},
        {0x00800008, "jr a0"},
        {0x00809009, "jalr a0, s2"},
        {0x808591C0, "lb a1, a0[-28224]"},
        {0x908591C0, "lbu a1, a0[-28224]"},
        {0x848591C0, "lh a1, a0[-28224]"},
        {0x948591C0, "lhu a1, a0[-28224]"},
        {0x8C8591C0, "lw a1, a0[-28224]"},
        {0x888591C0, "lwl a1, a0[-28224]"},
        {0x988591C0, "lwr a1, a0[-28224]"},
        {0xA08591C0, "sb a1, a0[-28224]"},
        {0xA48591C0, "sh a1, a0[-28224]"},
        {0xAC8591C0, "sw a1, a0[-28224]"},
        {0xA88591C0, "swl a1, a0[-28224]"},
        {0xB88591C0, "swr a1, a0[-28224]"},
        {0xC08591C0, "ll a1, 0x087E8704"},
        {0x3C0591C0, "lui a1, 0x91C0"},
        {0x40059000, "mfc0 a1, %0"},
        {0x40859000, "mtc0 a1, %0"},
        {0x7005903D, "mfdr a1, %r"},
        {0x7085903D, "mtdr a1, %r"},
        {0x00009010, "mfhi s2"},
        {0x00009012, "mflo s2"},
        {0x00800011, "mthi a0"},
        {0x00800013, "mtlo a0"},
        {0x002591C2, "rotr s2, a1, 7"},
        {0x000591C0, "sll s2, a1, 7"},
        {0x000591C3, "sra s2, a1, 7"},
        {0x000591C2, "srl s2, a1, 7"},
        {0x00859046, "rotv s2, a1, a0"},
        {0x00859004, "sllv s2, a1, a0"},
        {0x00859007, "srav s2, a1, a0"},
        {0x00859006, "srlv s2, a1, a0"},
        {0x008591CC, "syscall 0x21647"},
        {0x460091C5, "abs.s f7, f18"},
        {0x460091CE, "ceil.w.s f7, f18"},
        {0x468091E0, "cvt.s.w f7, f18"},
        {0x460091E4, "cvt.w.s f7, f18"},
        {0x460091CF, "floor.w.s f7, f18"},
        {0x460091C6, "mov.s f7, f18"},
        {0x460091C7, "neg.s f7, f18"},
        {0x460091CC, "round.w.s f7, f18"},
        {0x460091C4, "sqrt.s f7, f18"},
        {0x460091CD, "trunc.w.s f7, f18"},
        {0x460591C0, "add.s f7, f18, f5"},
        {0x460591C3, "div.s f7, f18, f5"},
        {0x460591C2, "mul.s f7, f18, f5"},
        {0x460591C1, "sub.s f7, f18, f5"},
        {0x450091C0, "bc1f 0x087E8704"},
        {0x450291C0, "bc1fl 0x087E8704"},
        {0x450191C0, "bc1t 0x087E8704"},
        {0x450391C0, "bc1tl 0x087E8704"},
        {0x46059030, "c.f.s f18, f5"},
        {0x46059031, "c.un.s f18, f5"},
        {0x46059032, "c.eq.s f18, f5"},
        {0x46059033, "c.ueq.s f18, f5"},
        {0x46059034, "c.olt.s f18, f5"},
        {0x46059035, "c.ult.s f18, f5"},
        {0x46059036, "c.ole.s f18, f5"},
        {0x46059037, "c.ule.s f18, f5"},
        {0x46059038, "c.sf.s f18, f5"},
        {0x46059039, "c.ngle.s f18, f5"},
        {0x4605903A, "c.seq.s f18, f5"},
        {0x4605903B, "c.ngl.s f18, f5"},
        {0x4605903C, "c.lt.s f18, f5"},
        {0x4605903D, "c.nge.s f18, f5"},
        {0x4605903E, "c.le.s f18, f5"},
        {0x4605903F, "c.ngt.s f18, f5"},
        {0xC48591C0, "lwc1 f5, a0[-28224]"},
        {0xE48591C0, "swc1 f5, a0[-28224]"},
        {0x44059000, "mfc1 a1, f18"},
        {0x44859000, "mtc1 a1, f18"},
        {0x490491C0, "bvf %Zc, 0x087E8704"},
        {0x490691C0, "bvfl %Zc, 0x087E8704"},
        {0x490591C0, "bvt %Zc, 0x087E8704"},
        {0x490791C0, "bvtl %Zc, 0x087E8704"},
        {0xD88591C0, "lv.q %Xq, %Y"},
        {0xD48591C0, "lvl.q %Xq, %Y"},
        {0xD48591C2, "lvr.q %Xq, %Y"},
        {0xF88591C0, "sv.q %Xq, %Y"},
        {0xF48591C0, "svl.q %Xq, %Y"},
        {0xF48591C2, "svr.q %Xq, %Y"},
        {0xF88591C2, "vwb.q %Xq, %Y"},
        {0xC88591C0, "lv.s %Xs, %Y"},
        {0xE88591C0, "sv.s %Xs, %Y"},
        {0x48650040, "mfv a1, S002"},
        {0x48E50040, "mtv a1, S002"},
        {0x486500C0, "mfvc a1, %2d"},
        {0x48E500C0, "mtvc a1, %2d"},
        {0xD00111C0, "vabs.p C002, R401"},
        {0xD01711C0, "vasin.p C002, R401"},
        {0xD04711C0, "vavg.p C002, R401"},
        {0xD04211C0, "vbfy1.p C002, R401"},
        {0xD01311C0, "vcos.p C002, R401"},
        {0xD01411C0, "vexp2.p C002, R401"},
        {0xD04611C0, "vfad.p C002, R401"},
        {0xD01511C0, "vlog2.p C002, R401"},
        {0xD00011C0, "vmov.p C002, R401"},
        {0xD00211C0, "vneg.p C002, R401"},
        {0xD01811C0, "vnrcp.p C002, R401"},
        {0xD01A11C0, "vnsin.p C002, R401"},
        {0xD04411C0, "vocp.p C002, R401"},
        {0xD01011C0, "vrcp.p C002, R401"},
        {0xD01C11C0, "vrexp2.p C002, R401"},
        {0xD01111C0, "vrsq.p C002, R401"},
        {0xD00411C0, "vsat0.p C002, R401"},
        {0xD00511C0, "vsat1.p C002, R401"},
        {0xD04A11C0, "vsgn.p C002, R401"},
        {0xD01211C0, "vsin.p C002, R401"},
        {0xD01611C0, "vsqrt.p C002, R401"},
        {0xD00191C0, "vabs.q C000, R401"},
        {0xD01791C0, "vasin.q C000, R401"},
        {0xD04791C0, "vavg.q C000, R401"},
        {0xD04291C0, "vbfy1.q C000, R401"},
        {0xD04391C0, "vbfy2.q C000, R401"},
        {0xD01391C0, "vcos.q C000, R401"},
        {0xD01491C0, "vexp2.q C000, R401"},
        {0xD04691C0, "vfad.q C000, R401"},
        {0xD03C91C0, "vi2uc.q S002, R401"},
        {0xD03E11C0, "vi2us.p S002, R401"},
        {0xD03E91C0, "vi2us.q C002, R401"},
        {0xD01591C0, "vlog2.q C000, R401"},
        {0xD00091C0, "vmov.q C000, R401"},
        {0xD00291C0, "vneg.q C000, R401"},
        {0xD01891C0, "vnrcp.q C000, R401"},
        {0xD01A91C0, "vnsin.q C000, R401"},
        {0xD04491C0, "vocp.q C000, R401"},
        {0xD01091C0, "vrcp.q C000, R401"},
        {0xD01C91C0, "vrexp2.q C000, R401"},
        {0xD01191C0, "vrsq.q C000, R401"},
        {0xD00491C0, "vsat0.q C000, R401"},
        {0xD00591C0, "vsat1.q C000, R401"},
        {0xD04A91C0, "vsgn.q C000, R401"},
        {0xD01291C0, "vsin.q C000, R401"},
        {0xD01691C0, "vsqrt.q C000, R401"},
        {0xD04091C0, "vsrt1.q C000, R401"},
        {0xD04191C0, "vsrt2.q C000, R401"},
        {0xD04891C0, "vsrt3.q C000, R401"},
        {0xD04991C0, "vsrt4.q C000, R401"},
        {0xD05991C0, "vt4444.q C000, R401"},
        {0xD05A91C0, "vt5551.q C000, R401"},
        {0xD05B91C0, "vt5650.q C000, R401"},
        {0xD0011140, "vabs.s S002, S411"},
        {0xD0171140, "vasin.s S002, S411"},
        {0xD0131140, "vcos.s S002, S411"},
        {0xD0141140, "vexp2.s S002, S411"},
        {0xD0371140, "vlgb.s S002, S411"},
        {0xD0151140, "vlog2.s S002, S411"},
        {0xD0001140, "vmov.s S002, S411"},
        {0xD0021140, "vneg.s S002, S411"},
        {0xD0181140, "vnrcp.s S002, S411"},
        {0xD01A1140, "vnsin.s S002, S411"},
        {0xD0441140, "vocp.s S002, S411"},
        {0xD0101140, "vrcp.s S002, S411"},
        {0xD01C1140, "vrexp2.s S002, S411"},
        {0xD0111140, "vrsq.s S002, S411"},
        {0xD0041140, "vsat0.s S002, S411"},
        {0xD0051140, "vsat1.s S002, S411"},
        {0xD0361140, "vsbz.s S002, S411"},
        {0xD04A1140, "vsgn.s S002, S411"},
        {0xD0121140, "vsin.s S002, S411"},
        {0xD0161140, "vsqrt.s S002, S411"},
        {0xD0019140, "vabs.t C001, R401"},
        {0xD0179140, "vasin.t C001, R401"},
        {0xD0479140, "vavg.t C001, R401"},
        {0xD0139140, "vcos.t C001, R401"},
        {0xD0149140, "vexp2.t C001, R401"},
        {0xD0469140, "vfad.t C001, R401"},
        {0xD0159140, "vlog2.t C001, R401"},
        {0xD0009140, "vmov.t C001, R401"},
        {0xD0029140, "vneg.t C001, R401"},
        {0xD0189140, "vnrcp.t C001, R401"},
        {0xD01A9140, "vnsin.t C001, R401"},
        {0xD0449140, "vocp.t C001, R401"},
        {0xD0109140, "vrcp.t C001, R401"},
        {0xD01C9140, "vrexp2.t C001, R401"},
        {0xD0119140, "vrsq.t C001, R401"},
        {0xD0049140, "vsat0.t C001, R401"},
        {0xD0059140, "vsat1.t C001, R401"},
        {0xD04A9140, "vsgn.t C001, R401"},
        {0xD0129140, "vsin.t C001, R401"},
        {0xD0169140, "vsqrt.t C001, R401"},
        {0x600511C0, "vadd.p C002, R401, C110"},
        {0x638511C0, "vdiv.p C002, R401, C110"},
        {0x6D8511C0, "vmax.p C002, R401, C110"},
        {0x6D0511C0, "vmin.p C002, R401, C110"},
        {0x640511C0, "vmul.p C002, R401, C110"},
        {0x6E8511C0, "vscmp.p C002, R401, C110"},
        {0x6F0511C0, "vsge.p C002, R401, C110"},
        {0x6F8511C0, "vslt.p C002, R401, C110"},
        {0x608511C0, "vsub.p C002, R401, C110"},
        {0x600591C0, "vadd.q C000, R401, C110"},
        {0x638591C0, "vdiv.q C000, R401, C110"},
        {0x6D8591C0, "vmax.q C000, R401, C110"},
        {0x6D0591C0, "vmin.q C000, R401, C110"},
        {0x640591C0, "vmul.q C000, R401, C110"},
        {0xF28591C0, "vqmul.q C000, R401, C110"},
        {0x6E8591C0, "vscmp.q C000, R401, C110"},
        {0x6F0591C0, "vsge.q C000, R401, C110"},
        {0x6F8591C0, "vslt.q C000, R401, C110"},
        {0x608591C0, "vsub.q C000, R401, C110"},
        {0x60051140, "vadd.s S002, S411, S110"},
        {0x63851140, "vdiv.s S002, S411, S110"},
        {0x6D851140, "vmax.s S002, S411, S110"},
        {0x6D051140, "vmin.s S002, S411, S110"},
        {0x64051140, "vmul.s S002, S411, S110"},
        {0x61051140, "vsbn.s S002, S411, S110"},
        {0x6E851140, "vscmp.s S002, S411, S110"},
        {0x6F051140, "vsge.s S002, S411, S110"},
        {0x6F851140, "vslt.s S002, S411, S110"},
        {0x60851140, "vsub.s S002, S411, S110"},
        {0x60059140, "vadd.t C001, R401, C110"},
        {0x66859140, "vcrs.t C001, R401, C110"},
        {0xF2859140, "vcrsp.t C001, R401, C110"},
        {0x63859140, "vdiv.t C001, R401, C110"},
        {0x6D859140, "vmax.t C001, R401, C110"},
        {0x6D059140, "vmin.t C001, R401, C110"},
        {0x64059140, "vmul.t C001, R401, C110"},
        {0x6E859140, "vscmp.t C001, R401, C110"},
        {0x6F059140, "vsge.t C001, R401, C110"},
        {0x6F859140, "vslt.t C001, R401, C110"},
        {0x60859140, "vsub.t C001, R401, C110"},
        {0xD2AD11C0, "vcmovf.p C002, R401, %v3"},
        {0xD2A511C0, "vcmovt.p C002, R401, %v3"},
        {0xD2AD91C0, "vcmovf.q C000, R401, %v3"},
        {0xD2A591C0, "vcmovt.q C000, R401, %v3"},
        {0xD2AD1140, "vcmovf.s S002, S411, %v3"},
        {0xD2A51140, "vcmovt.s S002, S411, %v3"},
        {0xD2AD9140, "vcmovf.t C001, R401, %v3"},
        {0xD2A59140, "vcmovt.t C001, R401, %v3"},
        {0x6C051180, "vcmp.p %Zn, R401, C110"},
        {0x6C059180, "vcmp.q %Zn, R401, C110"},
        {0x6C051100, "vcmp.s %Zn, S411, S110"},
        {0x6C059100, "vcmp.t %Zn, R401, C110"},
        {0xD06500C0, "vcst.p C002, %vk"},
        {0xD06580C0, "vcst.q C000, %vk"},
        {0xD0650040, "vcst.s S002, %vk"},
        {0xD0658040, "vcst.t C001, %vk"},
        {0x670511C0, "vdet.p S002, R401, C110"},
        {0x648511C0, "vdot.p S002, R401, C110"},
        {0x660511C0, "vhdp.p S002, R401, C110"},
        {0x648591C0, "vdot.q S002, R401, C110"},
        {0x660591C0, "vhdp.q S002, R401, C110"},
        {0x64859140, "vdot.t S002, R401, C110"},
        {0x66059140, "vhdp.t S002, R401, C110"},
        {0xD03211C0, "vf2h.p S002, R401"},
        {0xD03F11C0, "vi2s.p S002, R401"},
        {0xD03291C0, "vf2h.q C002, R401"},
        {0xD03F91C0, "vi2s.q C002, R401"},
        {0xD26511C0, "vf2id.p C002, R401, %v5"},
        {0xD20511C0, "vf2in.p C002, R401, %v5"},
        {0xD24511C0, "vf2iu.p C002, R401, %v5"},
        {0xD22511C0, "vf2iz.p C002, R401, %v5"},
        {0xD28511C0, "vi2f.p C002, R401, %v5"},
        {0xD26591C0, "vf2id.q C000, R401, %v5"},
        {0xD20591C0, "vf2in.q C000, R401, %v5"},
        {0xD24591C0, "vf2iu.q C000, R401, %v5"},
        {0xD22591C0, "vf2iz.q C000, R401, %v5"},
        {0xD28591C0, "vi2f.q C000, R401, %v5"},
        {0xD2651140, "vf2id.s S002, S411, %v5"},
        {0xD2051140, "vf2in.s S002, S411, %v5"},
        {0xD2451140, "vf2iu.s S002, S411, %v5"},
        {0xD2251140, "vf2iz.s S002, S411, %v5"},
        {0xD2851140, "vi2f.s S002, S411, %v5"},
        {0xD2659140, "vf2id.t C001, R401, %v5"},
        {0xD2059140, "vf2in.t C001, R401, %v5"},
        {0xD2459140, "vf2iu.t C001, R401, %v5"},
        {0xD2259140, "vf2iz.t C001, R401, %v5"},
        {0xD2859140, "vi2f.t C001, R401, %v5"},
        {0xDF8591C0, "vfim.s S110, %vh"},
        {0xD03311C0, "vh2f.p C000, R401"},
        {0xD03B11C0, "vs2i.p C000, R401"},
        {0xD04511C0, "vsocp.p C000, R401"},
        {0xD03A11C0, "vus2i.p C000, R401"},
        {0xD0331140, "vh2f.s C002, S411"},
        {0xD03B1140, "vs2i.s C002, S411"},
        {0xD0451140, "vsocp.s C002, S411"},
        {0xD03A1140, "vus2i.s C002, S411"},
        {0xF0851140, "vhtfm2.p C002, E401, C110"},
        {0xF08511C0, "vtfm2.p C002, E401, C110"},
        {0xF10511C0, "vhtfm3.t C001, E401, C110"},
        {0xF1059140, "vtfm3.t C001, E401, C110"},
        {0xF1859140, "vhtfm4.q C000, E401, C110"},
        {0xF18591C0, "vtfm4.q C000, E401, C110"},
        {0xD03D91C0, "vi2c.q S002, R401"},
        {0xD00300C0, "vidt.p C002"},
        {0xF38700C0, "vmone.p C002"},
        {0xD00700C0, "vone.p C002"},
        {0xD02200C0, "vrndf1.p C002"},
        {0xD02300C0, "vrndf2.p C002"},
        {0xD02100C0, "vrndi.p C002"},
        {0xD00600C0, "vzero.p C002"},
        {0xD00380C0, "vidt.q C000"},
        {0xF38780C0, "vmone.q C000"},
        {0xD00780C0, "vone.q C000"},
        {0xD02280C0, "vrndf1.q C000"},
        {0xD02380C0, "vrndf2.q C000"},
        {0xD02180C0, "vrndi.q C000"},
        {0xD00680C0, "vzero.q C000"},
        {0xDF0591C0, "viim.s S110, %vi"},
        {0xD0509140, "vmfvc S002, %2s"},
        {0xF38300C0, "vmidt.p M002"},
        {0xF38600C0, "vmzero.p M002"},
        {0xF38380C0, "vmidt.q M000"},
        {0xF38680C0, "vmzero.q M000"},
        {0xF3838040, "vmidt.t M001"},
        {0xF3868040, "vmzero.t M001"},
        {0xF38011C0, "vmmov.p M002, E401"},
        {0xF38091C0, "vmmov.q M000, E401"},
        {0xF3809140, "vmmov.t M001, E401"},
        {0xF00511C0, "vmmul.p %?M002, E401, M110"},
        {0xF00591C0, "vmmul.q %?M000, E401, M110"},
        {0xF0059140, "vmmul.t %?M001, E401, M110"},
        {0xF3878040, "vmone.t C001"},
        {0xD0078040, "vone.t C001"},
        {0xD0228040, "vrndf1.t C001"},
        {0xD0238040, "vrndf2.t C001"},
        {0xD0218040, "vrndi.t C001"},
        {0xD0068040, "vzero.t C001"},
        {0xF20511C0, "vmscl.p M002, E401, S110"},
        {0xF20591C0, "vmscl.q M000, E401, S110"},
        {0xF2059140, "vmscl.t M001, E401, S110"},
        {0xD05111C0, "vmtvc %2d, S411"},
        {0xD0070040, "vone.s S002"},
        {0xD0220040, "vrndf1.s S002"},
        {0xD0230040, "vrndf2.s S002"},
        {0xD0210040, "vrndi.s S002"},
        {0xD0060040, "vzero.s S002"},
        {0xDE8591C0, "vpfxd [%vp4, %vp5, %vp6, %vp7]"},
        {0xDC8591C0, "vpfxs [%vp0, %vp1, %vp2, %vp3]"},
        {0xDD8591C0, "vpfxt [%vp0, %vp1, %vp2, %vp3]"},
        {0xD0201100, "vrnds.s S411"},
        {0xF3A511C0, "vrot.p C002, S411, %vr"},
        {0xF3A591C0, "vrot.q C000, S411, %vr"},
        {0xF3A59140, "vrot.t C001, S411, %vr"},
        {0x650511C0, "vscl.p C002, R401, S110"},
        {0x650591C0, "vscl.q C000, R401, S110"},
        {0x65059140, "vscl.t C001, R401, S110"},
        {0xFFFF91C0, "vsync 0x91C0"},
        {0xD3851140, "vwbn.s S002, S110, 0x1140"},
        {0x688591C0, "mfvme a1, -28224"},
        {0xB08591C0, "mtvme a1, -28224"},
    };
    // One bit for each entry of the main table, all clear at the start. A bit is set when a case's
    // word is found at that entry.
    std::bitset<INSTRUCTION_COUNT> found;
    for (const rule_case& c : cases) {
        // The prefix takes 8 + 1 + 8 + 1 = 18 characters and a terminator, so 24 bytes are enough.
        char prefix[24];
        // Formats the columns independently of the disassembler, so a change in their width, case
        // or spacing fails here for each word.
        std::snprintf(prefix, sizeof prefix, "%08X %08X ", address, c.word);
        EXPECT_EQ(line(address, c.word), std::string(prefix) + c.text);
        // Looks the word up directly, because the text alone cannot tell which entry produced it.
        // Indices from INSTRUCTION_COUNT up belong to vfpu_extra_table, so the words listed here
        // must be ones the main table matches, or the index would not fit the bitset.
        const int i = instruction_find(c.word);
        // Fatal, unlike the checks around it, because a negative index means that no pattern
        // matched and it must not be used on the bitset below.
        ASSERT_GE(i, 0) << c.text;
        // Two words landing on one entry mean that a pattern takes words meant for another. The
        // rotr word 0x002591C2 and the srl word 0x000591C2 differ only in bit 21, for instance, so
        // they must reach separate entries.
        EXPECT_FALSE(found[i]) << c.text << " is found by the pattern of an earlier word";
        // Marked even after the duplicate check has failed, so the remaining words are still
        // checked and the final count stays the number of distinct entries reached.
        found[i] = true;
    }
    // Together with the duplicate check this shows that the cases and the entries pair off one to
    // one. An entry without a case, or one hidden behind an earlier pattern, leaves its bit clear,
    // and the count printed tells how many were reached.
    EXPECT_TRUE(found.all()) << found.count() << " of " << INSTRUCTION_COUNT;
}

// Words no pattern matches: the loader's hle_call of a slot of the table names the
// system function (nothing after "jr " for an empty slot); an index past the table
// (an import the kernel could not resolve) and anything else is unknown.
TEST_F(DisassemblerTest, HleCallsAndUnknownWords) {
    // The low bits of an hle_call are the slot index: 0x1E9 is 489 and 0x202 is 514. The names
    // therefore depend on the order of the system-function table, and inserting a slot shifts
    // those after it. 0x261 = 609 and 0x262 = 610 stand on either side of the table's end, so
    // extending the table moves that boundary and these two cases with it.
    const line_case cases[] = {
        {0x08000000, 0xFC000005, "08000000 FC000005 jr sceKernelCreateCallback"},
        {0x08000004, 0xFC000000, "08000004 FC000000 jr sceKernelRegisterUserSpaceIntrStack"},
        {0x08000008, 0xFC0001E9, "08000008 FC0001E9 jr sceKernelCpuSuspendIntr"},  // 489
        {0x0800000C, 0xFC000202, "0800000C FC000202 jr sceKernelReferLwMutexStatus"},
        {0x08000010, 0xFC000261, "08000010 FC000261 jr "},     // 609: empty, the last slot
        {0x08000024, 0xFC000262, "08000024 FC000262 unknow"},  // 610: an unknown import
        {0x08000014, 0xFC00FFFF, "08000014 FC00FFFF unknow"},
        {0x08000018, 0xFD000005, "08000018 FD000005 unknow"},  // bit 24 set: not an hle_call
        {0x0800001C, 0x4C000000, "0800001C 4C000000 unknow"},
        {0x08000020, 0x7C00003F, "08000020 7C00003F unknow"},
    };
    // Each word is stored just before it is shown, so the addresses need not be in order; they
    // only have to lie in guest memory.
    for (const line_case& c : cases) EXPECT_EQ(line(c.address, c.word), c.line);
}

// Addresses outside guest memory read 0, except address 0 itself, which reads as a
// jump to 0.
TEST_F(DisassemblerTest, AnyAddressCanBeShown) {
    // Nothing is written first. The word column shows 08000000, the jump that a read of address 0
    // yields, and its target is 0 because both the index and the region bits of address 4 are
    // zero.
    EXPECT_EQ(line_at(0x00000000), "00000000 08000000 j 0x00000000");
    // A word of 0 is a valid instruction, so an address outside memory shows as a shift of zr and
    // not as an unknown word.
    EXPECT_EQ(line_at(0x00010000), "00010000 00000000 sll zr, zr, 0");
    // The last aligned address of the 32-bit space, where adding 4 for the delay slot would wrap
    // round to 0.
    EXPECT_EQ(line_at(0xFFFFFFFC), "FFFFFFFC 00000000 sll zr, zr, 0");
    // Stored through the ordinary address, so that the next line can reach the same word through
    // another one.
    mem_write32(0x08000040, 0x27BDFFF0);
    // The first column keeps 48000042 as given, while the word comes from 0x08000040: bit 30 does
    // not change which memory is read, and the two low bits are dropped to align the address.
    EXPECT_EQ(line_at(0x48000042), "48000042 27BDFFF0 addiu sp, sp, -16");  // uncached view
}

// Uses no fixture, because vfpu_reg_name works from its arguments alone and these cases need no
// guest memory. Bits 0-1 of v are x, bits 2-4 are m, bit 5 selects the row or transposed form (R,
// E) over the column form (C, M), and bit 6 moves the starting lane.
TEST(VfpuRegName, NamesEachKindInBothForms) {
    struct name_case {
        // The seven-bit register field, passed with bit 5 as it is to be read. The inversion seen
        // for vs in instruction lines is not part of this function, so 0x65 with 'q' gives the row
        // R101 directly.
        u32 v;
        // Sets how the upper bits are read. With 's', bits 5-6 together form the last digit: 0x65
        // gives 3, so S113. Bit 6 adds a lane offset of 2 for 'p' and 'm', 1 for 't' and 'n', and
        // none for 'q' and 'o'.
        char kind;
        // A letter, then m, then two digits whose order depends on the form. Columns put x before
        // the offset, so 0x46 as a pair is C122; rows put the offset first, so 0x65 as a pair is
        // R121.
        const char* name;
    };
    // v = 0x65: x 1, m 1, bit 5 set, bit 6 set; v = 0x46: x 2, m 1, bit 6 set.
    const name_case cases[] = {
        {0x65, 's', "S113"}, {0x46, 's', "S122"}, {0x65, 'p', "R121"}, {0x46, 'p', "C122"},
        {0x65, 't', "R111"}, {0x46, 't', "C121"}, {0x65, 'q', "R101"}, {0x46, 'q', "C120"},
        {0x65, 'm', "E121"}, {0x46, 'm', "M122"}, {0x65, 'n', "E111"}, {0x46, 'n', "M121"},
        {0x65, 'o', "E101"}, {0x46, 'o', "M120"}, {0x7F, 's', "S733"}, {0x00, 'q', "C000"},
    };
    // The table holds a value with bit 5 set and one with it clear for each of the seven kinds,
    // then the highest and lowest register numbers, S733 and C000.
    for (const name_case& c : cases) {
        // Four characters and the terminator, the least a caller has to provide. It is left
        // uninitialised, so the string comparison also depends on the function writing the
        // terminator itself.
        char out[5];
        // The result is the length without the terminator, which is 4 for each kind listed.
        EXPECT_EQ(vfpu_reg_name(c.v, c.kind, out), 4) << c.name;
        EXPECT_STREQ(out, c.name);
    }
    // Filled beforehand, so that a write by the next call would show.
    char out[5] = "kept";
    // An unknown kind letter is reported by a length of 0, not by an error text in the buffer.
    EXPECT_EQ(vfpu_reg_name(0x65, 'x', out), 0);
    // The buffer must be untouched after a result of 0, not merely emptied, so a caller has to
    // look at the length before using its contents.
    EXPECT_STREQ(out, "kept");
}

}  // namespace
