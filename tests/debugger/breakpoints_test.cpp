// Breakpoints: conditions compiled from text and shown as text, the per-instruction
// test with pass counts and conditions, the list lookups, and the store watch of write
// breakpoints.

#include "debugger/breakpoints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "debugger/breakpoint_list.h"

namespace {

class BreakpointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem_alloc(), 1);
        mem_clear();
        cpu_reset();
        breakpoint_write_hit = nullptr;
    }
    void TearDown() override {
        breakpoint_watch_writes(nullptr);
        breakpoint_write_hit = nullptr;
    }

    static Breakpoint make(u32 address, const char* condition = nullptr, u32 pass_count = 0) {
        Breakpoint bp{};
        bp.enabled = 1;
        bp.address = address;
        bp.pass_count = pass_count;
        ParseCondition(&bp, condition, BP_EXECUTE);
        return bp;
    }
    static std::vector<u8> block(const Breakpoint& bp) {
        return {bp.condition, bp.condition + BP_CONDITION_SIZE};
    }
    // A block that starts with bytes and is zero after them.
    static std::vector<u8> expect_block(std::initializer_list<u8> bytes, int at = 0) {
        std::vector<u8> b(BP_CONDITION_SIZE, 0);
        std::copy(bytes.begin(), bytes.end(), b.begin() + at);
        return b;
    }
    static void set_fpr(int i, float f) { std::memcpy(&cpu.fpr[i], &f, sizeof f); }
};

TEST_F(BreakpointsTest, ExecuteConditionsCompileAndFormat) {
    struct row {
        const char* text;
        std::vector<u8> bytes;
        const char* shown;
    };
    const row rows[] = {
        {"r4==5", expect_block({'r', 4, 1, 'v', 5, 0, 0, 0}), "r4 == 0x00000005"},
        // Only the first operator character and the one after it decide the operator;
        // the right operand starts after the last one.
        {"r4 <> 5", expect_block({'r', 4, 5, 'v', 5}), "r4 <  0x00000005"},
        {"*r4 > 0x100", expect_block({'w', 4, 3, 'v', 0x00, 0x01}), "*r4 >  0x00000100"},
        {"*br29 == r5", expect_block({'b', 29, 1, 'r', 5}), "*br29 == r5"},
        {"*Hr4 != 0", expect_block({'h', 4, 2, 'v'}), "*hr4 != 0x00000000"},
        {"*Br4 >= 1", expect_block({'b', 4, 4, 'v', 1}), "*br4 >= 0x00000001"},
        {"r4 >= 16", expect_block({'r', 4, 4, 'v', 16}), "r4 >= 0x00000010"},
        {"  r31 <= r2", expect_block({'r', 31, 6, 'r', 2}), "r31 <= r2"},
        {"r4 != 0x10+4", expect_block({'r', 4, 2, 'v', 0x14}), "r4 != 0x00000014"},
        {"r4 == -1", expect_block({'r', 4, 1, 'v', 0xFF, 0xFF, 0xFF, 0xFF}), "r4 == 0xFFFFFFFF"},
        // A right operand that is not a lower-case r is a number ("R5" reads 0).
        {"r4 == R5", expect_block({'r', 4, 1, 'v', 0}), "r4 == 0x00000000"},
        // The letters c, v, n, z name a register as r does and show alone.
        {"v0 < 3", expect_block({'v', 0, 5, 'v', 3}), "v <  0x00000003"},
        {"z == 0", expect_block({'z', 0, 1, 'v'}), "z == 0x00000000"},
        // Register numbers are one byte: larger ones are kept at 255.
        {"r200 == 1", expect_block({'r', 200, 1, 'v', 1}), "r200 == 0x00000001"},
        {"r99999 == r300", expect_block({'r', 255, 1, 'r', 255}), "r255 == r255"},
    };
    for (const row& r : rows) {
        Breakpoint bp{};
        ParseCondition(&bp, r.text, BP_EXECUTE);
        EXPECT_EQ(block(bp), r.bytes) << r.text;
        EXPECT_STREQ(FormatCondition(&bp, BP_EXECUTE).GetText(), r.shown) << r.text;
    }
}

TEST_F(BreakpointsTest, WriteConditionsKeepTheWatchedRange) {
    Breakpoint bp{};
    bp.kind = BP_WRITE;
    const u8 range[] = {BPW_ACCESS_WRITE, BPW_RANGE, 0, 0, 0x10, 0x20, 0x80, 0x08};
    std::memcpy(bp.condition, range, sizeof range);

    ParseCondition(&bp, "!= 0", BP_WRITE);
    std::vector<u8> want = expect_block({2, 'v', 0, 0, 0, 0}, BPW_OP);
    std::copy(std::begin(range), std::end(range), want.begin());
    EXPECT_EQ(block(bp), want);
    EXPECT_STREQ(FormatCondition(&bp, BP_WRITE).GetText(), " != 0x00000000");

    // A register is not meaningful for a stored value: its number shows as a constant.
    ParseCondition(&bp, ">= r5", BP_WRITE);
    EXPECT_STREQ(FormatCondition(&bp, BP_WRITE).GetText(), " >= 0x00000005");

    ParseCondition(&bp, "", BP_WRITE);
    want = expect_block({});
    std::copy(std::begin(range), std::end(range), want.begin());
    EXPECT_EQ(block(bp), want);
    EXPECT_STREQ(FormatCondition(&bp, BP_WRITE).GetText(), "");
}

TEST_F(BreakpointsTest, UnusableTextsLeaveTheRecordAndEmptyTextsClear) {
    const Breakpoint original = make(0x08804000, "r4 == 0x12345678");
    for (const char* text : {"== 5", "4 > 3", "r4 5", "r4"}) {
        Breakpoint bp = original;
        ParseCondition(&bp, text, BP_EXECUTE);
        EXPECT_EQ(block(bp), block(original)) << text;
    }
    Breakpoint write{};
    write.condition[BPW_OP] = BP_OP_EQ;
    write.condition[BPW_RIGHT] = 9;
    const std::vector<u8> kept = block(write);
    ParseCondition(&write, "r4 5", BP_WRITE);
    EXPECT_EQ(block(write), kept);

    for (const char* text : {"", static_cast<const char*>(nullptr)}) {
        Breakpoint bp = original;
        ParseCondition(&bp, text, BP_EXECUTE);
        EXPECT_EQ(block(bp), expect_block({}));
        EXPECT_STREQ(FormatCondition(&bp, BP_EXECUTE).GetText(), "");
    }
    // A new condition leaves nothing of the old one behind its terminator.
    Breakpoint bp = original;
    ParseCondition(&bp, "r4 == r5", BP_EXECUTE);
    EXPECT_EQ(block(bp), expect_block({'r', 4, 1, 'r', 5}));
}

TEST_F(BreakpointsTest, PassCountsAndConditionsAreAlternatives) {
    cpu.gpr[4] = 7;
    struct row {
        const char* condition;
        u32 pass_count;
        const char* breaks;  // one character per pass: 'x' breaks, '.' does not
        u32 hit_count;
    };
    const row rows[] = {
        {nullptr, 0, "xxxxx", 0},   {nullptr, 3, "..xxx", 5},   {"r4 == 7", 3, "xxxxx", 5},
        {"r4 == 8", 3, "..xxx", 5}, {"r4 == 8", 0, ".....", 0}, {"r4 == 7", 0, "xxxxx", 0},
    };
    for (const row& r : rows) {
        Breakpoint bp = make(0x08804000, r.condition, r.pass_count);
        std::string got;
        for (int i = 0; i < 5; ++i) got += TestExecute(&bp, 0x08804000) ? 'x' : '.';
        EXPECT_EQ(got, r.breaks) << (r.condition ? r.condition : "none") << " " << r.pass_count;
        EXPECT_EQ(bp.hit_count, r.hit_count);
        EXPECT_EQ(TestExecute(&bp, 0x08804004), 0);
        EXPECT_EQ(bp.hit_count, r.hit_count) << "another address counts no pass";
    }
}

TEST_F(BreakpointsTest, ConditionsCompareUnsignedRegistersAndMemory) {
    cpu.gpr[4] = 0xFFFFFFFF;
    cpu.gpr[5] = 0x08801000;
    cpu.gpr[6] = 2;
    cpu.pc = 0x08804000;
    mem_write32(0x08801000, 0x11223344);
    set_fpr(1, -1.5f);                                    // register 33
    set_fpr(2, 3.9f);                                     // register 34
    set_fpr(3, std::numeric_limits<float>::quiet_NaN());  // register 35
    set_fpr(4, 1e30f);                                    // register 36
    cpu.vpr[60] = 5.0f;                                   // register 127
    cpu.vpr[61] = 7.0f;                                   // register 128: not a condition register
    struct row {
        const char* condition;
        bool holds;
    };
    const row rows[] = {
        {"r4 > 1", true},  // unsigned: 0xFFFFFFFF is the largest value
        {"r4 < r6", false},
        {"r6 <= r6", true},
        {"r6 >= 3", false},
        {"r6 != 2", false},
        {"r64 == 0x08804000", true},
        {"*r5 == 0x11223344", true},
        {"*hr5 == 0x3344", true},
        {"*br5 == 0x44", true},
        {"*br5 == 0x33", false},
        {"r33 == 0xFFFFFFFF", true},  // truncated toward zero: -1
        {"r34 == 3", true},
        {"r35 == 0", true},           // NaN reads 0
        {"r36 == 0xFFFFFFFF", true},  // beyond 64 bits: saturated, low 32 bits
        {"r127 == 5", true},
        {"r128 == 0", true},  // above 127: reads 0
        {"r255 == 0", true},
        {"n == 0", true},
    };
    for (const row& r : rows) {
        Breakpoint bp = make(0x08804000, r.condition);
        EXPECT_EQ(TestExecute(&bp, 0x08804000), r.holds ? 1 : 0) << r.condition;
    }
    // Operator 0 and unknown operand types never hold.
    Breakpoint bp = make(0x08804000, "r6 == 2");
    bp.condition[2] = 0;
    EXPECT_EQ(TestExecute(&bp, 0x08804000), 0);
    bp = make(0x08804000, "r6 == 2");
    bp.condition[0] = 'q';
    EXPECT_EQ(TestExecute(&bp, 0x08804000), 0);
}

TEST_F(BreakpointsTest, FindHitTestsEnabledExecuteBreakpointsInOrderAndStopsAtTheFirst) {
    LBreakpointDlg list;
    Breakpoint* write = CreateBreakpoint(list, 0x08804000, BP_WRITE);
    Breakpoint* off = CreateBreakpoint(list, 0x08804000, BP_EXECUTE);
    ASSERT_TRUE(write && off);
    off->enabled = 0;
    off->pass_count = 1;
    // A second execute breakpoint at one address (as a loaded file may hold).
    auto* first = new Breakpoint{};
    auto* second = new Breakpoint{};
    for (Breakpoint* bp : {first, second}) {
        bp->enabled = 1;
        bp->address = 0x08804000;
        bp->pass_count = 1;
        ASSERT_EQ(list.Add(bp), 1);
    }
    EXPECT_EQ(FindHit(list, 0x08804000), first);
    EXPECT_EQ(FindHit(list, 0x08804000), first);
    EXPECT_EQ(first->hit_count, 2u);
    EXPECT_EQ(second->hit_count, 0u);
    EXPECT_EQ(off->hit_count, 0u);
    EXPECT_EQ(FindHit(list, 0x08804004), nullptr);

    first->enabled = 0;
    EXPECT_EQ(FindHit(list, 0x08804000), second);
    // A write breakpoint never stops at an instruction; other kinds match nothing.
    second->enabled = 0;
    EXPECT_EQ(FindHit(list, 0x08804000), nullptr);
    write->kind = 7;
    EXPECT_EQ(FindBreakpoint(list, 0x08804000, 7), write);
    EXPECT_EQ(FindHit(list, 0x08804000), nullptr);
    list.modified = 0;  // nothing to save at the end of the test
}

TEST_F(BreakpointsTest, CreateRefusesASecondOfOneKindAtOneAddress) {
    LBreakpointDlg list;
    Breakpoint* bp = CreateBreakpoint(list, 0x08804000, BP_EXECUTE);
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(bp->enabled, 1);
    EXPECT_EQ(bp->kind, BP_EXECUTE);
    EXPECT_EQ(bp->address, 0x08804000u);
    EXPECT_EQ(bp->hit_count, 0u);
    EXPECT_EQ(block(*bp), expect_block({}));
    EXPECT_EQ(list.modified, 1);
    EXPECT_EQ(list.GetAt(1), bp);

    bp->enabled = 0;  // found enabled or not
    EXPECT_EQ(FindBreakpoint(list, 0x08804000, BP_EXECUTE), bp);
    EXPECT_EQ(CreateBreakpoint(list, 0x08804000, BP_EXECUTE), nullptr);
    Breakpoint* write = CreateBreakpoint(list, 0x08804000, BP_WRITE);
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(FindBreakpoint(list, 0x08804000, BP_WRITE), write);
    EXPECT_EQ(FindBreakpoint(list, 0x08804004, BP_EXECUTE), nullptr);
    EXPECT_EQ(list.Count(), 2);
    list.modified = 0;
}

class WriteBreakpointTest : public BreakpointsTest {
protected:
    static Breakpoint watch(u32 address, u32 end = 0, u8 access = BPW_ACCESS_WRITE) {
        Breakpoint bp{};
        bp.kind = BP_WRITE;
        bp.enabled = 1;
        bp.address = address;
        bp.condition[BPW_ACCESS] = access;
        if (end) {
            bp.condition[BPW_RANGE_FLAGS] = BPW_RANGE;
            bp_set32(bp.condition + BPW_END_ADDRESS, end);
        }
        return bp;
    }
};

TEST_F(WriteBreakpointTest, StoresMatchTheWatchedBytes) {
    struct row {
        u32 address, end;
        u8 access;
        u32 store, size;
        bool match;
    };
    const row rows[] = {
        // One watched byte lies inside the stored bytes.
        {0x08801002, 0, 2, 0x08801000, 4, true},
        {0x08801002, 0, 2, 0x08801002, 1, true},
        {0x08801002, 0, 2, 0x08801003, 1, false},
        {0x08801002, 0, 2, 0x08801004, 4, false},
        {0x08801003, 0, 2, 0x08801002, 2, true},
        {0x08801002, 0, 2, 0x08801001, 4, true},  // the store lands on the aligned word
        {0x08801002, 0, 2, 0x48801000, 4, true},  // the uncached view of the same bytes
        {0x48801002, 0, 2, 0x88801000, 4, true},
        // A range matches when the first or the last stored byte lies in it.
        {0x08801004, 0x08801007, 2, 0x08801000, 4, false},
        {0x08801004, 0x08801007, 2, 0x08801006, 2, true},
        {0x08801004, 0x08801007, 2, 0x08801007, 1, true},
        {0x08801004, 0x08801007, 2, 0x08801008, 4, false},
        {0x08801001, 0x08801002, 2, 0x08801000, 4, false},  // neither end inside
        {0x08801003, 0x08801100, 2, 0x08801000, 4, true},
        // Only the write bit admits stores.
        {0x08801000, 0, 1, 0x08801000, 4, false},
        {0x08801000, 0, 0, 0x08801000, 4, false},
        {0x08801000, 0, 3, 0x08801000, 4, true},
    };
    for (const row& r : rows) {
        Breakpoint bp = watch(r.address, r.end, r.access);
        EXPECT_EQ(TestWrite(&bp, r.store, r.size), r.match ? 1 : 0)
            << std::hex << r.address << " " << r.end << " " << r.store << "/" << r.size;
    }
    Breakpoint bp = watch(0x08801000);
    bp.kind = BP_EXECUTE;
    EXPECT_EQ(TestWrite(&bp, 0x08801000, 4), 0);
}

TEST_F(WriteBreakpointTest, ValueConditionAndPassCountDecideAsForInstructions) {
    Breakpoint bp = watch(0x08801000);
    ParseCondition(&bp, "== 0x1234", BP_WRITE);
    mem_write16(0x08801000, 0x1234);
    EXPECT_EQ(TestWrite(&bp, 0x08801000, 2), 1);
    mem_write32(0x08801000, 0xAAAA1234);
    EXPECT_EQ(TestWrite(&bp, 0x08801000, 2), 1) << "read with the store's size";
    EXPECT_EQ(TestWrite(&bp, 0x08801000, 4), 0);
    EXPECT_EQ(bp.hit_count, 0u);

    bp.pass_count = 2;
    EXPECT_EQ(TestWrite(&bp, 0x08801000, 4), 0);
    EXPECT_EQ(TestWrite(&bp, 0x08801000, 4), 1);
    EXPECT_EQ(bp.hit_count, 2u);
    EXPECT_EQ(TestWrite(&bp, 0x08801008, 4), 0);
    EXPECT_EQ(bp.hit_count, 2u) << "a store elsewhere counts no pass";
}

TEST_F(WriteBreakpointTest, TheWatchStopsOnAMatchingStoreWhileArmed) {
    LBreakpointDlg list;
    Breakpoint* bp = CreateBreakpoint(list, 0x08801000, BP_WRITE);
    ASSERT_NE(bp, nullptr);
    bp->condition[BPW_ACCESS] = BPW_ACCESS_WRITE;
    EXPECT_EQ(mem_store_watch, nullptr) << "not watched yet";

    breakpoint_watch_writes(&list);
    EXPECT_NE(mem_store_watch, nullptr);
    mem_write32(0x08801004, 1);
    EXPECT_EQ(breakpoint_write_hit, nullptr);
    mem_write8(0x08801000, 1);
    EXPECT_EQ(breakpoint_write_hit, bp);

    // While a stop is pending, no further store is tested.
    bp->pass_count = 1;
    mem_write8(0x08801000, 2);
    EXPECT_EQ(bp->hit_count, 0u);
    breakpoint_write_hit = nullptr;

    // A store instruction of the guest.
    cpu.gpr[8] = 0x08801000;
    cpu.pc = 0x08804000;
    mem_write32(0x08804000, 0xA5090000);  // sh t1, 0(t0)
    breakpoint_write_hit = nullptr;
    cpu_step();
    EXPECT_EQ(breakpoint_write_hit, bp);
    breakpoint_write_hit = nullptr;

    // The hook is unset while no write breakpoint is enabled, and when disarmed.
    bp->enabled = 0;
    list.Changed();
    EXPECT_EQ(mem_store_watch, nullptr);
    bp->enabled = 1;
    list.Changed();
    EXPECT_NE(mem_store_watch, nullptr);
    breakpoint_watch_writes(nullptr);
    EXPECT_EQ(mem_store_watch, nullptr);
    mem_write8(0x08801000, 1);
    EXPECT_EQ(breakpoint_write_hit, nullptr);

    // Deleting the breakpoint that stopped forgets it.
    breakpoint_watch_writes(&list);
    mem_write8(0x08801000, 1);
    ASSERT_EQ(breakpoint_write_hit, bp);
    list.Remove(bp, 1);
    EXPECT_EQ(breakpoint_write_hit, nullptr);
    EXPECT_EQ(mem_store_watch, nullptr);
    list.modified = 0;
}

TEST_F(WriteBreakpointTest, DestroyingTheWatchedListDisarms) {
    {
        LBreakpointDlg list;
        CreateBreakpoint(list, 0x08801000, BP_WRITE)->condition[BPW_ACCESS] = BPW_ACCESS_WRITE;
        breakpoint_watch_writes(&list);
        ASSERT_NE(mem_store_watch, nullptr);
        list.modified = 0;
        list.port = nullptr;
        list.file_name = "";
        // Forced save of a non-empty list with no name and no port: nothing written.
    }
    EXPECT_EQ(mem_store_watch, nullptr);
    EXPECT_EQ(breakpoint_watched_list(), nullptr);
    mem_write8(0x08801000, 1);  // no watch left pointing at the freed list
}

}  // namespace
