// cpu_run_until only compares one running cycle sum with the room left before the
// first limit (the run's or the slice's); a run of it must match single steps: the
// same switches at the same instructions and cycle counts, the same end.

#include <vector>

#include "cpu_test_util.h"

using namespace enc;

namespace {

struct BudgetRun {
    i32 cycles;
    u64 steps;
    u64 total;
    u32 used;
    u32 pc, delay;
    u32 t1, t3, lo;
    std::vector<SwitchSeen> switches;
    bool operator==(const BudgetRun&) const = default;
};

struct BudgetCase {
    const char* name;
    u32 slice_limit;
    i32 start;
    i32 limit;
};

class RunBudgetTest : public CpuFixture {
protected:
    // A loop of mixed costs (4, 12, 75, 16), a likely branch that skips its slot and a
    // back branch with its slot, so boundaries fall on every kind of instruction.
    BudgetRun run(const BudgetCase& c, bool stepped) {
        SetUp();
        place({
            S3(0x20, 0, 9, 8, 0x10),  // seb   t0, t1       4
            R(24, 9, 10, 0),          // mult  t1, t2      12
            R(26, 9, 10, 0),          // div   t1, t2      75
            I(0x09, 9, 9, 3),         // addiu t1, t1, 3
            I(0x14, 0, 9, 1),         // beql  zero, t1, +1 (not taken: skips the slot)
            R(33, 11, 9, 11),         // addu  t3, t3, t1  (skipped)
            I(0x04, 0, 0, 0xFFF9),    // b     kBase
            R(33, 11, 9, 11),         // addu  t3, t3, t1  (delay slot)
        });
        cpu.gpr[9] = 1;
        cpu.gpr[10] = 7;
        u32 used = 0;
        u32 limit = c.slice_limit;
        cpu_slice_used = &used;
        cpu_slice_limit = &limit;
        cpu_thread_switch = record_switch;
        g_switches_seen.clear();
        u64 steps = 0;
        i32 cycles = c.start;
        if (stepped) {
            while (cycles <= c.limit) {
                cycles += cpu_step();
                ++steps;
            }
        } else {
            cycles = cpu_run_until(c.start, c.limit, steps);
        }
        BudgetRun r{cycles,    steps,      total_cycles, used,   cpu.pc,
                    cpu.delay, cpu.gpr[9], cpu.gpr[11],  cpu.lo, g_switches_seen};
        TearDown();
        return r;
    }
};

TEST_F(RunBudgetTest, RunsOfStepsMatchSingleSteps) {
    const BudgetCase cases[] = {
        {"one line, slices of 3330", 3330, 0, 19424},
        {"slices shorter than the dearest step", 50, 0, 5000},
        {"a slice of 0", 0, 0, 2000},
        {"an endless slice", 0xFFFFFFFF, -19425, 17383},
        {"a line of one step", 3330, 19424, 19424},
        {"the limit already passed", 3330, 19500, 19424},
        {"slice and line end close together", 401, 0, 1203},
    };
    for (const BudgetCase& c : cases) {
        const BudgetRun stepped = run(c, true);
        const BudgetRun counted = run(c, false);
        EXPECT_EQ(counted, stepped)
            << c.name << ": cycles " << counted.cycles << " vs " << stepped.cycles << ", steps "
            << counted.steps << " vs " << stepped.steps << ", switches " << counted.switches.size()
            << " vs " << stepped.switches.size();
    }
}

}  // namespace
