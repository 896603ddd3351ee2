// Code that changes, is entered in the middle or straddles a page: the interpreter's
// own run of steps (cpu_run_until) must give what single steps give, and a word
// stored over code already executed runs as the new word the next time it is reached.

#include <vector>

#include "core/run_loop.h"
#include "cpu_test_util.h"

using namespace enc;

namespace {

constexpr u32 kPage = 0x1000;

struct Outcome {
    u64 total;
    u32 pc, delay;
    u32 t0, t1, t2, t3, ra;
    bool operator==(const Outcome&) const = default;
};

class CodeChangeTest : public CpuFixture {
protected:
    // Runs until `limit` cycles, either one cpu_step at a time or in one cpu_run_until.
    Outcome run(i32 limit, bool stepped, u32 slice = 0xFFFFFFFF) {
        u32 used = 0;
        cpu_slice_used = &used;
        cpu_slice_limit = &slice;
        cpu_thread_switch = record_switch;
        i32 cycles = 0;
        u64 steps = 0;
        if (stepped) {
            while (cycles <= limit) cycles += cpu_step();
        } else {
            cycles = cpu_run_until(0, limit, steps);
        }
        cpu_detach_hooks();
        const u32* r = cpu.gpr;
        return {total_cycles, cpu.pc, cpu.delay, r[8], r[9], r[10], r[11], r[31]};
    }
    // The same program, placed afresh, run both ways.
    template <typename Place>
    void expect_same_both_ways(Place place_program, i32 limit, u32 slice = 0xFFFFFFFF) {
        SetUp();
        place_program();
        g_switches_seen.clear();
        const Outcome stepped = run(limit, true, slice);
        const std::vector<SwitchSeen> stepped_switches = g_switches_seen;
        SetUp();
        place_program();
        g_switches_seen.clear();
        const Outcome counted = run(limit, false, slice);
        EXPECT_EQ(counted, stepped) << "pc " << std::hex << counted.pc << " vs " << stepped.pc;
        EXPECT_EQ(g_switches_seen, stepped_switches);
    }
};

// A loop that rewrites its own "addiu t1, t1, 1" into "addiu t1, t1, 100" on the
// first turn: the second turn must add 100.
TEST_F(CodeChangeTest, AStoreOverExecutedCodeRunsTheNewWord) {
    const u32 patch = I(0x09, 9, 9, 100);
    auto program = [&] {
        place({
            I(0x09, 9, 9, 1),                 // 0x00 addiu t1, t1, 1     (rewritten)
            I(0x09, 10, 10, 1),               // 0x04 addiu t2, t2, 1     turns
            I(0x0F, 0, 11, patch >> 16),      // 0x08 lui   t3, hi(patch)
            I(0x0D, 11, 11, patch & 0xFFFF),  // 0x0C ori   t3, t3, lo(patch)
            I(0x2B, 8, 11, 0),                // 0x10 sw    t3, 0(t0)
            I(0x05, 10, 12, 0xFFFA),          // 0x14 bne   t2, t4, 0x00
            NOP,                              // 0x18
            I(0x04, 0, 0, 0xFFFF),            // 0x1C b     . (parks)
            NOP,
        });
        cpu.gpr[8] = kBase;
        cpu.gpr[12] = 3;  // three turns
    };
    program();
    run(4000, false);
    EXPECT_EQ(cpu.gpr[9], 1u + 100u + 100u);
    EXPECT_EQ(cpu.gpr[10], 3u);
    expect_same_both_ways(program, 4000);
}

// A straight run executed from its start, then entered at its middle by a jump: only
// the second half runs on the second pass.
TEST_F(CodeChangeTest, AJumpIntoTheMiddleOfARunStartsThere) {
    auto program = [&] {
        place({
            I(0x09, 8, 8, 1),       // 0x00 addiu t0, t0, 1
            I(0x09, 9, 9, 1),       // 0x04 addiu t1, t1, 1
            I(0x09, 10, 10, 1),     // 0x08 addiu t2, t2, 1   <- the middle
            I(0x09, 11, 11, 1),     // 0x0C addiu t3, t3, 1
            I(0x04, 11, 12, 3),     // 0x10 beq   t3, t4, 0x20
            NOP,                    // 0x14
            J(0x02, kBase + 0x08),  // 0x18 j     0x08
            NOP,                    // 0x1C
            I(0x04, 0, 0, 0xFFFF),  // 0x20 b     . (parks)
            NOP,
        });
        cpu.gpr[12] = 2;
    };
    program();
    run(2000, false);
    EXPECT_EQ(cpu.gpr[8], 1u);
    EXPECT_EQ(cpu.gpr[9], 1u);
    EXPECT_EQ(cpu.gpr[10], 2u);
    EXPECT_EQ(cpu.gpr[11], 2u);
    expect_same_both_ways(program, 2000);
}

// Branches whose delay slot, or whose fall-through, is on the other side of a page
// end. Each program parks in "b ." at kPark.
TEST_F(CodeChangeTest, DelaySlotsAtAPageEnd) {
    constexpr u32 kEnd = 0x08002000;  // first word of a page
    constexpr u32 kPark = 0x08003000;
    struct Case {
        const char* name;
        u32 branch_at;
        u32 branch;  // its taken path reaches kPark
        u32 t1, t2;  // expected: t1 counts delay slots run, t2 the fall-through
    };
    auto to_park = [&](u32 op, u32 rs, u32 rt, u32 at) {
        return I(op, rs, rt, (kPark - (at + 4)) / 4);
    };
    const Case cases[] = {
        {"taken, slot on the last word", kEnd - 8, to_park(0x04, 0, 0, kEnd - 8), 1, 0},
        {"not taken, slot on the next page", kEnd - 4, to_park(0x05, 0, 0, kEnd - 4), 1, 1},
        {"likely not taken skips the slot", kEnd - 4, to_park(0x15, 0, 0, kEnd - 4), 0, 1},
        {"likely taken runs the slot", kEnd - 4, to_park(0x14, 0, 0, kEnd - 4), 1, 0},
    };
    for (const Case& c : cases) {
        auto program = [&] {
            cpu.pc = c.branch_at - 8;
            place({NOP, NOP, c.branch, I(0x09, 9, 9, 1)}, c.branch_at - 8);
            // After the slot: the fall-through counts once and parks.
            place({I(0x09, 10, 10, 1), J(0x02, kPark), NOP}, c.branch_at + 8);
            place({I(0x04, 0, 0, 0xFFFF), NOP}, kPark);
        };
        SetUp();
        program();
        run(1000, false);
        EXPECT_EQ(cpu.gpr[9], c.t1) << c.name;
        EXPECT_EQ(cpu.gpr[10], c.t2) << c.name;
        EXPECT_TRUE(cpu.pc == kPark || cpu.pc == kPark + 4) << c.name;
        expect_same_both_ways(program, 1000);
    }
}

// A loop of mixed costs (4, 12, 75, 16) placed across a page end, with slice and line
// limits that fall on each of its words: every switch and the end land on the same
// instruction and cycle as with single steps.
TEST_F(CodeChangeTest, BoundariesInCodeAcrossAPageEnd) {
    constexpr u32 kAt = 0x08002000 - 12;
    auto program = [&] {
        cpu.pc = kAt;
        place(
            {
                S3(0x20, 0, 9, 8, 0x10),  // seb   t0, t1       4
                R(24, 9, 10, 0),          // mult  t1, t2      12
                R(26, 9, 10, 0),          // div   t1, t2      75  (first word of the page)
                I(0x09, 9, 9, 3),         // addiu t1, t1, 3
                I(0x04, 0, 0, 0xFFFB),    // b     kAt
                R(33, 11, 9, 11),         // addu  t3, t3, t1  (delay slot)
            },
            kAt);
        cpu.gpr[9] = 1;
        cpu.gpr[10] = 7;
    };
    const struct {
        u32 slice;
        i32 limit;
    } cases[] = {{3330, 19424}, {50, 5000}, {0, 2000}, {401, 1203}, {0xFFFFFFFF, 17383}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slice);
        expect_same_both_ways(program, c.limit, c.slice);
    }
}

// A store over a word ahead of it in the same straight run (a later word, the delay
// slot of the branch that ends the run): that word runs as stored, and the branch
// still goes to its target, as with single steps.
TEST_F(CodeChangeTest, AStoreOverAWordAheadInTheSameRunRunsTheNewWord) {
    const u32 patch = I(0x09, 10, 10, 50);  // addiu t2, t2, 50
    struct Case {
        const char* name;
        u32 offset;  // of the word stored over
        std::vector<u32> rest;
        u32 t1;
    };
    const Case cases[] = {
        {"a later word",
         0x14,
         {
             I(0x09, 9, 9, 1),       // 0x0C addiu t1, t1, 1
             I(0x09, 9, 9, 1),       // 0x10 addiu t1, t1, 1
             I(0x09, 10, 10, 1),     // 0x14 addiu t2, t2, 1  (stored over)
             I(0x04, 0, 0, 0xFFFF),  // 0x18 b     . (parks)
             NOP,
         },
         2},
        {"the delay slot ahead",
         0x10,
         {
             I(0x04, 0, 0, 3),       // 0x0C b     0x1C
             I(0x09, 10, 10, 1),     // 0x10 addiu t2, t2, 1  (slot, stored over)
             I(0x09, 9, 9, 1),       // 0x14 addiu t1, t1, 1  (not reached)
             NOP,                    // 0x18
             I(0x04, 0, 0, 0xFFFF),  // 0x1C b     . (parks)
             NOP,
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = [&] {
            place({
                I(0x0F, 0, 11, patch >> 16),      // 0x00 lui   t3, hi(patch)
                I(0x0D, 11, 11, patch & 0xFFFF),  // 0x04 ori   t3, t3, lo(patch)
                I(0x2B, 8, 11, c.offset),         // 0x08 sw    t3, offset(t0)
            });
            for (size_t i = 0; i < c.rest.size(); ++i)
                mem_write32(kBase + 12 + 4 * static_cast<u32>(i), c.rest[i]);
            cpu.gpr[8] = kBase;
        };
        SetUp();
        program();
        run(1000, false);
        EXPECT_EQ(cpu.gpr[9], c.t1);
        EXPECT_EQ(cpu.gpr[10], 50u);
        expect_same_both_ways(program, 1000);
    }
}

// While stores are watched (the debugger's write breakpoints) every store reaches the
// watch, straight-line code or not.
std::vector<u32> g_watched;
void watch_store(u32 address, u32 size) {
    g_watched.push_back(address + size * 0x10000000u);
}

TEST_F(CodeChangeTest, EveryStoreReachesTheWatch) {
    place({
        I(0x09, 9, 9, 4),        // 0x00 addiu t1, t1, 4
        I(0x2B, 9, 0, 0x100),    // 0x04 sw    zero, 0x100(t1)
        I(0x28, 9, 0, 0x200),    // 0x08 sb    zero, 0x200(t1)
        I(0x05, 9, 10, 0xFFFC),  // 0x0C bne   t1, t2, 0x00
        I(0x29, 9, 0, 0x300),    // 0x10 sh    zero, 0x300(t1)  (slot)
        I(0x04, 0, 0, 0xFFFF),   // 0x14 b     . (parks)
        NOP,
    });
    cpu.gpr[9] = kBase;
    cpu.gpr[10] = kBase + 12;
    run(100, false);  // decoded and run once without a watch
    g_watched.clear();
    cpu.pc = kBase;
    cpu.gpr[9] = kBase;
    mem_store_watch = watch_store;
    run(1000, false);
    mem_store_watch = nullptr;
    std::vector<u32> want;
    for (u32 t = kBase + 4; t <= kBase + 12; t += 4)
        for (auto [offset, size] : {std::pair{0x100u, 4u}, {0x200u, 1u}, {0x300u, 2u}})
            want.push_back(t + offset + size * 0x10000000u);
    EXPECT_EQ(g_watched, want);
}

// The same words run through the uncached segment (0x4xxxxxxx) after the cached
// one: jumps and links keep the segment they run in.
TEST_F(CodeChangeTest, CodeRunThroughAnotherSegmentLinksInThatSegment) {
    place({
        J(0x03, kBase + 0x10),  // 0x00 jal   0x10
        NOP,                    // 0x04
        I(0x04, 0, 0, 0xFFFF),  // 0x08 b     . (parks)
        NOP,                    // 0x0C
        R(37, 31, 0, 8),        // 0x10 or    t0, ra, zero
        J(0x02, kBase + 0x08),  // 0x14 j     0x08
        NOP,
    });
    run(500, false);
    EXPECT_EQ(cpu.gpr[8], kBase + 8);
    cpu.pc = kBase | 0x40000000;
    run(500, false);
    EXPECT_EQ(cpu.gpr[8], (kBase + 8) | 0x40000000);
    EXPECT_EQ(cpu.pc & 0xF0000000, 0x40000000u);
}

// Code changed behind the processor's back (a file read, a block copy: host writes
// that are no guest store) runs as the new words the next time it is reached.
TEST_F(CodeChangeTest, AHostWriteOverCodeThatRanRunsTheNewWords) {
    place({
        I(0x09, 9, 9, 1),       // addiu t1, t1, 1   (becomes addiu t1, t1, 9)
        I(0x09, 10, 10, 1),     // addiu t2, t2, 1
        I(0x04, 0, 0, 0xFFFF),  // b . (parks)
        NOP,
    });
    run(500, false);
    ASSERT_EQ(cpu.gpr[9], 1u);
    const u32 new_word = I(0x09, 9, 9, 9);
    std::memcpy(mem_ram_ptr(kBase), &new_word, 4);
    cpu.pc = kBase;
    run(500, false);
    EXPECT_EQ(cpu.gpr[9], 10u);
    EXPECT_EQ(cpu.gpr[10], 2u);
}

// A jump to the delay slot of a branch: from there the code runs straight on, the
// branch before it not having run.
TEST_F(CodeChangeTest, AJumpIntoADelaySlotRunsStraightOnFromIt) {
    auto program = [&] {
        place({
            I(0x09, 8, 8, 1),       // 0x00 addiu t0, t0, 1
            I(0x04, 0, 0, 6),       // 0x04 b     0x20
            I(0x09, 9, 9, 1),       // 0x08 addiu t1, t1, 1  (slot, and the jump's target)
            I(0x09, 10, 10, 1),     // 0x0C addiu t2, t2, 1  (only after the jump)
            J(0x02, kBase + 0x28),  // 0x10 j     0x28
            NOP,                    // 0x14
            NOP,                    // 0x18
            NOP,                    // 0x1C
            J(0x02, kBase + 0x08),  // 0x20 j     0x08
            NOP,                    // 0x24
            I(0x04, 0, 0, 0xFFFF),  // 0x28 b     . (parks)
            NOP,
        });
    };
    program();
    run(1000, false);
    EXPECT_EQ(cpu.gpr[8], 1u);
    EXPECT_EQ(cpu.gpr[9], 2u);
    EXPECT_EQ(cpu.gpr[10], 1u);
    expect_same_both_ways(program, 1000);
}

// A long straight run with costs 4, 12, 16 and 75 ends in a loop branch; with every
// run limit over two turns, and slices of several lengths, whole runs and single
// steps must put each switch and the end on the same instruction and cycle.
TEST_F(CodeChangeTest, RunLimitsAndSlicesOnEveryWordOfALongRun) {
    auto program = [&] {
        std::vector<u32> words;
        for (int k = 0; k < 5; ++k) {
            words.push_back(S3(0x20, 0, 9, 8, 0x10));  // seb   t0, t1    4
            words.push_back(R(24, 9, 10, 0));          // mult  t1, t2   12
            words.push_back(I(0x09, 9, 9, 3));         // addiu t1, t1, 3
            words.push_back(R(26, 9, 10, 0));          // div   t1, t2   75
            words.push_back(R(33, 11, 9, 11));         // addu  t3, t3, t1
        }
        words.push_back(I(0x04, 0, 0, static_cast<u32>(-26) & 0xFFFF));  // b kBase
        words.push_back(R(33, 11, 8, 11));                               // addu (slot)
        for (size_t i = 0; i < words.size(); ++i)
            mem_write32(kBase + 4 * static_cast<u32>(i), words[i]);
        cpu.gpr[9] = 1;
        cpu.gpr[10] = 7;
    };
    for (u32 slice : {0xFFFFFFFFu, 0u, 97u, 400u, 1111u}) {
        for (i32 limit = 0; limit < 1300; limit += 7) {
            SCOPED_TRACE(testing::Message() << "slice " << slice << " limit " << limit);
            expect_same_both_ways(program, limit, slice);
            if (HasFailure()) return;
        }
    }
}

// The debugger attaches after the code has run free (and so after any decoding): its
// hook sees every instruction in order, a register it changes before a step is what
// that step reads, and stepping goes through the middle of straight-line code.
struct StepHook : instruction_hook {
    std::vector<u32> pcs;
    u32 t2_after_edit = 0;
    void OnInstruction() override {
        if (pcs.size() == 2) cpu.gpr[9] = 1000;  // an edit while stopped at the addu
        if (pcs.size() == 3) t2_after_edit = cpu.gpr[10];
        if (pcs.size() < 64) pcs.push_back(cpu.pc);
    }
};

TEST_F(CodeChangeTest, TheDebuggerStepsThroughCodeThatRanFree) {
    place({
        I(0x09, 8, 8, 1),       // 0x00 addiu t0, t0, 1
        I(0x09, 9, 9, 1),       // 0x04 addiu t1, t1, 1
        R(33, 10, 9, 10),       // 0x08 addu  t2, t2, t1
        I(0x09, 11, 11, 1),     // 0x0C addiu t3, t3, 1
        I(0x04, 0, 0, 0xFFFB),  // 0x10 b     0x00
        NOP,                    // 0x14
    });
    run_state state{};
    state.loaded = state.running = 1;
    run_frame(state);
    const u32 t3_free = cpu.gpr[11];
    ASSERT_GT(t3_free, 0u);
    // Park at the loop's start, then step with the hook.
    cpu.pc = kBase;
    cpu.delay = 0;
    cpu.gpr[10] = 0;
    StepHook hook;
    state.attached = 1;
    state.debugger = &hook;
    run_frame(state);
    ASSERT_EQ(hook.pcs.size(), 64u);
    for (size_t i = 0; i < hook.pcs.size(); ++i) ASSERT_EQ(hook.pcs[i], kBase + 4 * (i % 6)) << i;
    EXPECT_EQ(hook.t2_after_edit, 1000u);  // the addu read the edited t1
    EXPECT_GT(cpu.gpr[11], t3_free);
}

// Stopped in the middle of straight-line code that ran free, the debugger steps on
// from that word, one instruction at a time.
TEST_F(CodeChangeTest, TheDebuggerStopsInsideARunAndStepsThroughIt) {
    place({
        I(0x09, 8, 8, 1),       // 0x00 addiu t0, t0, 1
        I(0x09, 9, 9, 1),       // 0x04 addiu t1, t1, 1
        R(33, 10, 9, 10),       // 0x08 addu  t2, t2, t1   <- the stop
        I(0x09, 11, 11, 1),     // 0x0C addiu t3, t3, 1
        I(0x04, 0, 0, 0xFFFB),  // 0x10 b     0x00
        NOP,                    // 0x14
    });
    run_state state{};
    state.loaded = state.running = 1;
    run_frame(state);
    cpu.pc = kBase + 8;
    cpu.delay = 0;
    const u32 t3_before = cpu.gpr[11];
    StepHook hook;
    state.attached = 1;
    state.debugger = &hook;
    run_frame(state);
    ASSERT_EQ(hook.pcs.size(), 64u);
    for (size_t i = 0; i < hook.pcs.size(); ++i)
        ASSERT_EQ(hook.pcs[i], kBase + 4 * ((i + 2) % 6)) << i;
    EXPECT_GT(cpu.gpr[11], t3_before);
}

}  // namespace
