// Branches, delay slots, jumps, system-call doors and the thread switch.

#include <string>

#include "core/guest_log.h"
#include "cpu_test_util.h"

using namespace enc;

namespace {

struct FlowCase {
    const char* name;
    u32 start;  // where the words are placed and the first step runs
    std::vector<u32> words;
    std::vector<std::pair<int, u32>> before;
    std::vector<u32> pcs;  // pc before each step
    i32 cycles;            // total of those steps
    std::vector<std::pair<int, u32>> after;
};
// Test listings show a case by its name.
void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.name;
}

class FlowTable : public CpuFixture, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(FlowTable, VisitsPcs) {
    const FlowCase& c = GetParam();
    place(c.words, c.start);
    cpu.pc = c.start;
    for (auto [r, v] : c.before) cpu.gpr[r] = v;
    std::vector<u32> pcs;
    i32 cycles = 0;
    for (size_t i = 0; i < c.pcs.size(); ++i) {
        pcs.push_back(cpu.pc);
        cycles += cpu_step();
    }
    EXPECT_EQ(pcs, c.pcs) << c.name;
    EXPECT_EQ(cycles, c.cycles) << c.name;
    for (auto [r, v] : c.after) EXPECT_EQ(cpu.gpr[r], v) << c.name << " reg " << r;
}

constexpr u32 B = 0x08000100;  // CpuFixture::kBase
constexpr u32 BLTZAL = (1u << 26) | (1u << 21) | (16u << 16);
constexpr u32 BLTZALL = (1u << 26) | (1u << 21) | (18u << 16);
constexpr u32 BGEZALL = (1u << 26) | (1u << 21) | (19u << 16);

const FlowCase kFlowCases[] = {
    {"beq taken simm 3", B, {I(0x04, 0, 0, 3)}, {}, {B, B + 4, B + 0x10}, 48, {}},
    {"beq not taken runs on", B, {I(0x04, 1, 0, 3)}, {{1, 1}}, {B, B + 4, B + 8}, 48, {}},
    {"beql not taken skips the slot", B, {I(0x14, 1, 0, 3)}, {{1, 1}}, {B, B + 8, B + 0xC}, 48, {}},
    {"beql taken runs the slot", B, {I(0x14, 0, 0, 3)}, {}, {B, B + 4, B + 0x10}, 48, {}},
    {"bne blez bgtz",
     B,
     {I(0x05, 1, 0, 2), NOP, NOP, I(0x06, 2, 0, 2), NOP, NOP, I(0x07, 0, 0, 5), NOP},
     {{1, 5}, {2, 0xFFFFFFFF}},
     {B, B + 4, B + 0xC, B + 0x10, B + 0x18, B + 0x1C, B + 0x20},
     7 * 16,
     {}},
    {"bltz bgez",
     B,
     {(1u << 26) | (1u << 21) | (0u << 16) | 2, NOP, NOP, NOP,
      (1u << 26) | (0u << 21) | (1u << 16) | 0xFFFF},
     {{1, 0x80000000}},
     {B, B + 4, B + 0xC, B + 0x10, B + 0x14, B + 0x10},
     6 * 16,
     {}},
    {"bltzl not taken skips",
     B,
     {(1u << 26) | (0u << 21) | (2u << 16) | 8},
     {},
     {B, B + 8},
     32,
     {}},
    {"bltzal taken links",
     B,
     {BLTZAL | 4},
     {{1, 0x80000000}},
     {B, B + 4, B + 0x14},
     48,
     {{31, B + 8}}},
    {"bltzall not taken links and skips the slot",
     B,
     {BLTZALL | 4, I(0x09, 0, 3, 1)},
     {{1, 1}, {3, 7}},
     {B, B + 8},
     32,
     {{31, B + 8}, {3, 7}}},
    {"bgezall not taken links and skips the slot",
     B,
     {BGEZALL | 4, I(0x09, 0, 3, 1)},
     {{1, 0x80000000}, {3, 7}},
     {B, B + 8},
     32,
     {{31, B + 8}, {3, 7}}},
    {"j keeps the top nibble", B, {J(0x02, 0x08000400)}, {}, {B, B + 4, 0x08000400}, 48, {}},
    {"j keeps the top nibble of a mirror address",
     0x48000100,
     {J(0x02, 0x08000400)},
     {},
     {0x48000100, 0x48000104, 0x48000400},
     48,
     {}},
    {"code runs from VRAM",
     0x04000000,
     {I(0x04, 0, 0, 3), I(0x09, 0, 3, 5)},
     {},
     {0x04000000, 0x04000004, 0x04000010},
     48,
     {{3, 5}}},
    {"jr", B, {R(8, 1, 0, 0)}, {{1, 0x08000800}}, {B, B + 4, 0x08000800}, 48, {}},
    {"jalr rX rX jumps to the value rX held before the link",
     B,
     {R(9, 5, 0, 5)},
     {{5, 0x08000800}},
     {B, B + 4, 0x08000800},
     48,
     {{5, B + 8}}},
    {"the delay slot's own cost counts",
     B,
     {I(0x04, 0, 0, 3), R(24, 1, 1, 0), NOP, NOP, S3(0x20, 0, 1, 2, 0x10)},
     {},
     {B, B + 4, B + 0x10},
     16 + 12 + 4,
     {}},
    {"branch in a delay slot replaces the target",
     B,
     {I(0x04, 0, 0, 7), I(0x04, 0, 0, 0x1F)},  // the second runs its own slot, then 0x184
     {},
     {B, B + 4, B + 8, B + 0x84},
     64,
     {}},
    {"jr in the delay slot of j replaces the target",
     B,
     {J(0x02, 0x08000400), R(8, 1, 0, 0)},
     {{1, 0x08000800}},
     {B, B + 4, B + 8, 0x08000800},
     64,
     {}},
    {"likely not taken in a delay slot still reaches the first target",
     B,
     {I(0x04, 0, 0, 7), I(0x15, 0, 0, 3)},  // bnel r0, r0 is never taken
     {},
     {B, B + 4, B + 0x20},
     48,
     {}},
    {"jump to address 0 spins",
     B,
     {J(0x02, 0)},
     {},
     {B, B + 4, 0x00000000, 0x00000004, 0x00000000, 0x00000004},
     6 * 16,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cpu, FlowTable, ::testing::ValuesIn(kFlowCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

class ControlTest : public CpuFixture {};

TEST_F(ControlTest, JalAndJalrLink) {
    place({J(0x03, 0x08000400)}, 0x08000200);
    cpu.pc = 0x08000200;
    cpu_step();
    EXPECT_EQ(cpu.gpr[31], 0x08000208u);
    cpu.gpr[5] = 0x08000600;
    place({R(9, 5, 0, 7)}, 0x08000400);
    trace(2);
    EXPECT_EQ(cpu.gpr[7], 0x08000408u);
    EXPECT_EQ(cpu.pc, 0x08000404u);
    cpu_step();
    EXPECT_EQ(cpu.pc, 0x08000600u);
}

TEST_F(ControlTest, LinkBranchesAlwaysWriteRa) {
    cpu.gpr[1] = 1;
    place({(1u << 26) | (1u << 21) | (16u << 16) | 4});  // bltzal not taken
    cpu_step();
    EXPECT_EQ(cpu.gpr[31], 0x08000108u);
    EXPECT_EQ(cpu.delay, 0u);
}

// A stand-in dispatcher: records the argument and returns a cost.
u32 g_last_arg = 0;
i32 g_cost = 0;
i32 stand_in(u32 arg) {
    g_last_arg = arg;
    cpu.gpr[2] = 0x1234;
    return g_cost;
}

TEST_F(ControlTest, HleCallCostsFourTimesPlus16AndReturnsThroughRa) {
    cpu_hle_dispatch = stand_in;
    g_cost = 50;
    cpu.gpr[31] = 0x08000800;
    place({HLE(12), I(0x09, 0, 3, 9)});
    const u32 a = cpu.pc;
    EXPECT_EQ(cpu_step(), 4 * 50 + 16);
    EXPECT_EQ(g_last_arg, 12u);
    EXPECT_EQ(cpu.instr, 0x03E00008u);
    EXPECT_EQ(cpu.gpr[2], 0x1234u);
    EXPECT_EQ(cpu.pc, a + 4);  // the stub's delay slot
    cpu_step();
    EXPECT_EQ(cpu.gpr[3], 9u);
    EXPECT_EQ(cpu.pc, 0x08000800u);
    place({HLE(CPU_HLE_INDEX_LIMIT - 1)}, 0x08000800);  // the largest index still calls
    cpu_step();
    EXPECT_EQ(g_last_arg, CPU_HLE_INDEX_LIMIT - 1);
}

TEST_F(ControlTest, HleCallWithoutHandlerCosts16AndStillReturns) {
    cpu.gpr[31] = 0x08000900;
    cpu.gpr[2] = 77;
    place({HLE(494)});  // past the table: no handler, but a call all the same
    EXPECT_EQ(cpu_step(), 16);
    EXPECT_EQ(cpu.gpr[2], 77u);
    cpu_step();
    EXPECT_EQ(cpu.pc, 0x08000900u);
}

// From the limit on, a 0x3F word (vnop, vsync, vflush are 0xFFFFxxxx) reaches no
// dispatcher and does not return through ra.
TEST_F(ControlTest, OpcodeThreeFFromTheIndexLimitOnCallsNothing) {
    cpu_hle_dispatch = stand_in;
    g_cost = 50;
    for (u32 word : {HLE(CPU_HLE_INDEX_LIMIT), 0xFFFF0000u, 0xFFFF0320u, 0xFFFFFFFFu}) {
        g_last_arg = 0;
        cpu.pc = kBase;
        cpu.gpr[2] = 77;
        cpu.gpr[31] = 0x08000900;
        place({word, NOP, NOP});
        EXPECT_EQ(cpu_step(), 16) << std::hex << word;
        EXPECT_EQ(g_last_arg, 0u) << std::hex << word;
        EXPECT_EQ(cpu.gpr[2], 77u) << std::hex << word;
        cpu_step();
        EXPECT_EQ(cpu.pc, kBase + 8) << std::hex << word;
    }
}

TEST_F(ControlTest, SyscallCostsRPlus4WithTheTwentyBitCode) {
    cpu_syscall_dispatch = stand_in;
    g_cost = 100;
    place({SYSCALL(0x2014), SYSCALL(0xFFFFF)});
    EXPECT_EQ(cpu_step(), 104);
    EXPECT_EQ(g_last_arg, 0x2014u);
    EXPECT_EQ(cpu_step(), 104);
    EXPECT_EQ(g_last_arg, 0xFFFFFu);
    EXPECT_EQ(cpu.pc, kBase + 8);
}

// A minimal two-thread switcher for the slice accounting.
struct MiniThread {
    cpu_context ctx{};
    u32 slice_used = 0;
    u32 slice_limit = 0;
};
MiniThread g_threads[2];
int g_current = 0;
int g_switches = 0;
void mini_switch() {
    g_threads[g_current].ctx = cpu;
    g_current ^= 1;
    ++g_switches;
    MiniThread& t = g_threads[g_current];
    t.slice_used = 0;
    cpu_slice_used = &t.slice_used;
    cpu_slice_limit = &t.slice_limit;
    cpu = t.ctx;
}

TEST_F(ControlTest, SliceOverflowSwitchesAndAdds333) {
    g_threads[0] = {};
    g_threads[1] = {};
    g_current = 0;
    g_switches = 0;
    g_threads[0].slice_limit = 32;
    g_threads[1].slice_limit = 1000;
    g_threads[1].slice_used = 77;
    g_threads[1].ctx.pc = 0x08000500;
    g_threads[1].ctx.gpr[9] = 99;
    cpu_slice_used = &g_threads[0].slice_used;
    cpu_slice_limit = &g_threads[0].slice_limit;
    cpu_thread_switch = mini_switch;
    place({NOP, NOP, NOP, NOP});
    EXPECT_EQ(cpu_step(), 16);  // 16
    EXPECT_EQ(cpu_step(), 16);  // 32: reaching the limit is not passing it
    const u64 before = total_cycles;
    EXPECT_EQ(cpu_step(), 16 + 333);        // 48 > 32
    EXPECT_EQ(total_cycles - before, 16u);  // the 333 is returned, not charged
    EXPECT_EQ(g_switches, 1);
    EXPECT_EQ(g_threads[0].slice_used, 48u);
    EXPECT_EQ(g_threads[1].slice_used, 0u);
    EXPECT_EQ(cpu.gpr[9], 99u);
    EXPECT_EQ(cpu.pc, 0x08000500u);
    EXPECT_EQ(g_threads[0].ctx.pc, kBase + 12);  // parked at the next instruction
}

TEST_F(ControlTest, SwitchBetweenBranchAndDelaySlotResumes) {
    g_threads[0] = {};
    g_threads[1] = {};
    g_current = 0;
    g_threads[0].slice_limit = 0;  // switch after every step
    g_threads[1].slice_limit = 0;
    g_threads[1].ctx.pc = 0x08000500;  // a nop loop for the other thread
    cpu_slice_used = &g_threads[0].slice_used;
    cpu_slice_limit = &g_threads[0].slice_limit;
    cpu_thread_switch = mini_switch;
    place({I(0x04, 0, 0, 7), I(0x09, 0, 4, 1)});
    cpu_step();  // branch: switches to thread 1
    EXPECT_EQ(cpu.pc, 0x08000500u);
    cpu_step();  // thread 1 runs a nop, switches back
    EXPECT_EQ(cpu.pc, kBase + 4);
    EXPECT_EQ(cpu.delay, 1u);
    cpu_step();  // the delay slot, then the redirect
    EXPECT_EQ(g_threads[0].ctx.gpr[4], 1u);
    EXPECT_EQ(g_threads[0].ctx.pc, kBase + 4 + 0x1C);
}

void start_two_threads(u32 limit0, u32 limit1) {
    g_threads[0] = {};
    g_threads[1] = {};
    g_current = 0;
    g_switches = 0;
    g_threads[0].slice_limit = limit0;
    g_threads[1].slice_limit = limit1;
    g_threads[1].ctx.pc = 0x08000500;  // nops
    cpu_slice_used = &g_threads[0].slice_used;
    cpu_slice_limit = &g_threads[0].slice_limit;
    cpu_thread_switch = mini_switch;
}

// A handler that gives up the processor the way blocking system functions do.
i32 yielding_handler(u32) {
    *cpu_slice_used = *cpu_slice_limit;
    return g_cost;
}

TEST_F(ControlTest, HleCallThatEndsTheSliceParksTheReturnJump) {
    start_two_threads(1000, 0);
    cpu_hle_dispatch = yielding_handler;
    g_cost = 10;
    cpu.gpr[31] = 0x08000800;
    place({HLE(3), I(0x09, 0, 3, 9)});
    EXPECT_EQ(cpu_step(), 4 * 10 + 16 + 333);
    EXPECT_EQ(g_threads[0].slice_used, 1000u + 56);
    const cpu_context& parked = g_threads[0].ctx;
    EXPECT_EQ(parked.pc, kBase + 4);
    EXPECT_EQ(parked.delay, 1u);
    EXPECT_EQ(parked.branch_target, 0x08000800u - 4);
    cpu_step();  // thread 1's nop spends its empty slice and switches back
    EXPECT_EQ(g_current, 0);
    EXPECT_EQ(cpu_step(), 16);  // the stub's delay slot, then the return
    EXPECT_EQ(cpu.gpr[3], 9u);
    EXPECT_EQ(cpu.pc, 0x08000800u);
}

// cpu_run_until keeps the counters in locals; handlers must still see them current,
// and a switch inside the run must charge the next thread from then on.
u64 g_seen_total = 0;
u32 g_seen_used = 0;
i32 recording_handler(u32) {
    g_seen_total = total_cycles;
    g_seen_used = *cpu_slice_used;
    return 10;
}

TEST_F(ControlTest, RunUntilHandlersSeeCurrentCounters) {
    start_two_threads(100000, 100000);
    g_threads[0].slice_used = 100;
    cpu_syscall_dispatch = recording_handler;
    place({NOP, NOP, SYSCALL(5), NOP});
    const u64 t0 = total_cycles;
    u64 steps = 0;
    EXPECT_EQ(cpu_run_until(0, 40, steps), 16 + 16 + 14);
    EXPECT_EQ(steps, 3u);
    EXPECT_EQ(g_seen_total, t0 + 32);
    EXPECT_EQ(g_seen_used, 132u);
    EXPECT_EQ(total_cycles, t0 + 46);
    EXPECT_EQ(g_threads[0].slice_used, 146u);
}

TEST_F(ControlTest, RunUntilSwitchesWhenAHandlerEndsTheSlice) {
    start_two_threads(1000, 100000);
    cpu_hle_dispatch = yielding_handler;
    g_cost = 10;
    cpu.gpr[31] = 0x08000800;
    place({HLE(3), NOP});
    const u64 t0 = total_cycles;
    u64 steps = 0;
    // 56 + 333 for the call and the switch, then thread 1's nops until past 1000.
    EXPECT_EQ(cpu_run_until(0, 1000, steps), 389 + 39 * 16);
    EXPECT_EQ(steps, 40u);
    EXPECT_EQ(g_switches, 1);
    EXPECT_EQ(g_current, 1);
    EXPECT_EQ(g_threads[0].slice_used, 1000u + 56);
    EXPECT_EQ(g_threads[1].slice_used, 39u * 16);
    EXPECT_EQ(total_cycles, t0 + 56 + 39 * 16);
}

// The first fetch outside RAM and VRAM is reported once, with the branch that led there.
std::vector<std::string> g_lines;
void record_line(const char* line) {
    g_lines.emplace_back(line);
}

class FetchReportTest : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        g_lines.clear();
        guest_log_output = record_line;
    }
    void TearDown() override {
        guest_log_output = nullptr;
        CpuFixture::TearDown();
    }
};

struct FetchCase {
    const char* name;
    std::vector<u32> words;  // placed at kBase
    std::vector<std::pair<int, u32>> before;
    int steps;
    const char* line;  // the one report, or null for none
};

TEST_F(FetchReportTest, ReportsTheAddressAndTheLastBranchOnce) {
    const FetchCase cases[] = {
        {"jump to 0, then spin there",
         {J(0x02, 0)},
         {},
         12,
         "instruction fetch outside memory at 0x00000000, last branch at 0x08000100"},
        {"jr past the end of RAM",
         {NOP, R(8, 1, 0, 0), NOP},
         {{1, 0x0A000000}},
         6,
         "instruction fetch outside memory at 0x0A000000, last branch at 0x08000104"},
        {"system call returning to a null ra",
         {HLE(3), NOP},
         {{31, 0}},
         4,
         "instruction fetch outside memory at 0x00000000, last branch at 0x08000100"},
        {"an uncached view of RAM is memory", {R(8, 1, 0, 0)}, {{1, 0x48000200}}, 6, nullptr},
        {"code in VRAM is memory", {J(0x02, 0x04000000), NOP}, {}, 6, nullptr},
    };
    for (const FetchCase& c : cases) {
        SetUp();
        mem_write32(0x04000000, J(0x02, kBase));
        place(c.words);
        for (auto [r, v] : c.before) cpu.gpr[r] = v;
        for (int i = 0; i < c.steps; ++i) cpu_step();
        if (c.line) {
            EXPECT_EQ(g_lines, std::vector<std::string>{c.line}) << c.name;
        } else {
            EXPECT_TRUE(g_lines.empty()) << c.name << ": " << g_lines.front();
        }
        TearDown();
    }
}

// The idle thread runs at address 0 from a fresh context: no branch from memory led
// there, so nothing is reported, and a later jump out of memory still is.
TEST_F(FetchReportTest, AContextThatNeverLeftMemoryIsNotReported) {
    cpu.pc = 0;
    for (int i = 0; i < 12; ++i) cpu_step();
    EXPECT_TRUE(g_lines.empty()) << g_lines.front();
    EXPECT_EQ(cpu.pc, 0u);
    cpu.pc = kBase;
    place({J(0x02, 0)});
    for (int i = 0; i < 4; ++i) cpu_step();
    EXPECT_EQ(g_lines.size(), 1u);
}

TEST_F(FetchReportTest, ResetArmsTheReportAgainAndTheGuestSeesNoChange) {
    place({J(0x02, 0)});
    cpu.gpr[4] = 9;
    for (int i = 0; i < 6; ++i) cpu_step();
    EXPECT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(cpu.pc, 0u);  // spinning at 0 as before, word 0 reading as "j 0"
    EXPECT_EQ(cpu.gpr[4], 9u);
    cpu_reset();
    cpu.pc = kBase;
    for (int i = 0; i < 6; ++i) cpu_step();
    EXPECT_EQ(g_lines.size(), 2u);
}

TEST(CpuReset, ResetValuesAndPowerOn) {
    cpu.gpr[5] = 1;
    cpu.vpr[3] = 2.0f;
    cpu.fcr31 = 0x3;
    total_cycles = 500;
    cpu_reset();
    EXPECT_EQ(cpu.fcr31, CPU_FCR31_POWER_ON);
    EXPECT_EQ(cpu.gpr[5], 0u);
    EXPECT_EQ(cpu.vpr[3], 0.0f);
    EXPECT_EQ(cpu.gpr[29], 0x09F70000u);
    EXPECT_EQ(cpu.gpr[31], 0x08000000u);
    EXPECT_EQ(total_cycles, 500u);
    cpu_power_on();
    EXPECT_EQ(total_cycles, 1u);
}

}  // namespace

namespace {

// The idle loop at address 0 counted in whole turns gives exactly what stepping it
// gives: the cycles returned, the steps, the slice, the switches and the registers.
u32 g_idle_switches = 0;
void count_idle_switch() {
    ++g_idle_switches;
    *cpu_slice_used = 0;
}

struct IdleRun {
    i32 cycles;
    u64 steps;
    u64 total;
    u32 used;
    u32 switches;
    u32 pc, delay, last_branch;
    bool operator==(const IdleRun&) const = default;
};

struct IdleCase {
    const char* name;
    u32 slice_limit;
    u32 used;
    i32 start;
    i32 limit;
    u32 pc;  // 0, or 4 in the delay slot of the "j 0"
};

class IdleLoopTest : public CpuFixture {
protected:
    IdleRun run(const IdleCase& c, bool skip) {
        SetUp();
        u32 used = c.used;
        u32 limit = c.slice_limit;
        cpu_slice_used = &used;
        cpu_slice_limit = &limit;
        cpu_thread_switch = count_idle_switch;
        g_idle_switches = 0;
        cpu.pc = c.pc;
        if (c.pc == 4) {
            cpu.delay = 1;
            cpu.branch_target = 0xFFFFFFFC;
        }
        cpu_idle_skip = skip;
        u64 steps = 0;
        const i32 cycles = cpu_run_until(c.start, c.limit, steps);
        cpu_idle_skip = true;
        IdleRun r{cycles,          steps,  total_cycles, used,
                  g_idle_switches, cpu.pc, cpu.delay,    cpu.last_branch};
        TearDown();
        return r;
    }
};

TEST_F(IdleLoopTest, WholeTurnsCountedAtOnceGiveTheSameResult) {
    const IdleCase cases[] = {
        {"one line, slices of 3330", 3330, 0, 0, 19424, 0},
        {"a visible part, an endless slice", 0xFFFFFFFF, 0, -19425, 17383, 0},
        {"slice nearly spent", 3330, 3300, 0, 19424, 0},
        {"slices shorter than a turn", 20, 0, 0, 5000, 0},
        {"a slice of 0", 0, 0, 0, 2000, 0},
        {"limit nearly reached", 3330, 0, 19400, 19424, 0},
        {"limit already passed", 3330, 0, 19500, 19424, 0},
        {"starting in the delay slot", 3330, 17, 3, 19424, 4},
        // Reaching 0 with cycles still pending and less than a turn of room left.
        {"delay slot, limit within two turns", 3330, 0, 19384, 19424, 4},
        {"delay slot, slice within two turns", 3330, 3290, 0, 19424, 4},
    };
    for (const IdleCase& c : cases) {
        const IdleRun stepped = run(c, false);
        const IdleRun counted = run(c, true);
        EXPECT_EQ(counted, stepped)
            << c.name << ": cycles " << counted.cycles << " vs " << stepped.cycles << ", steps "
            << counted.steps << " vs " << stepped.steps << ", switches " << counted.switches
            << " vs " << stepped.switches;
    }
}

}  // namespace
