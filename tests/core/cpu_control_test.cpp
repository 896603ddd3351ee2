// Branches, delay slots, jumps, system-call doors and the thread switch.

#include "cpu_test_util.h"

using namespace enc;

namespace {

struct FlowCase {
    const char* name;
    std::vector<u32> words;  // placed at kBase = 0x08000100
    std::vector<std::pair<int, u32>> before;
    std::vector<u32> pcs;  // pc before each step
};
// Test listings show a case by its name.
void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.name;
}

class FlowTable : public CpuFixture, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(FlowTable, VisitsPcs) {
    const FlowCase& c = GetParam();
    place(c.words);
    for (auto [r, v] : c.before) cpu.gpr[r] = v;
    EXPECT_EQ(trace(static_cast<int>(c.pcs.size())), c.pcs) << c.name;
}

const FlowCase kFlowCases[] = {
    {"beq taken simm 3", {I(0x04, 0, 0, 3)}, {}, {0x08000100, 0x08000104, 0x08000110}},
    {"beq not taken runs on", {I(0x04, 1, 0, 3)}, {{1, 1}}, {0x08000100, 0x08000104, 0x08000108}},
    {"beql not taken skips the slot",
     {I(0x14, 1, 0, 3)},
     {{1, 1}},
     {0x08000100, 0x08000108, 0x0800010C}},
    {"beql taken runs the slot", {I(0x14, 0, 0, 3)}, {}, {0x08000100, 0x08000104, 0x08000110}},
    {"bne blez bgtz",
     {I(0x05, 1, 0, 2), NOP, NOP, I(0x06, 2, 0, 2), NOP, NOP, I(0x07, 0, 0, 5), NOP},
     {{1, 5}, {2, 0xFFFFFFFF}},
     {0x08000100, 0x08000104, 0x0800010C, 0x08000110, 0x08000118, 0x0800011C, 0x08000120}},
    {"bltz bgez",
     {(1u << 26) | (1u << 21) | (0u << 16) | 2, NOP, NOP, NOP,
      (1u << 26) | (0u << 21) | (1u << 16) | 0xFFFF},
     {{1, 0x80000000}},
     {0x08000100, 0x08000104, 0x0800010C, 0x08000110, 0x08000114, 0x08000110}},
    {"bltzl not taken skips",
     {(1u << 26) | (0u << 21) | (2u << 16) | 8},
     {},
     {0x08000100, 0x08000108}},
    {"j keeps the top nibble", {J(0x02, 0x08000400)}, {}, {0x08000100, 0x08000104, 0x08000400}},
    {"jr", {R(8, 1, 0, 0)}, {{1, 0x08000800}}, {0x08000100, 0x08000104, 0x08000800}},
    {"branch in a delay slot replaces the target",
     {I(0x04, 0, 0, 7), I(0x04, 0, 0, 0x1F)},  // the second runs its own slot, then 0x184
     {},
     {0x08000100, 0x08000104, 0x08000108, 0x08000184}},
    {"jump to address 0 spins",
     {J(0x02, 0)},
     {},
     {0x08000100, 0x08000104, 0x00000000, 0x00000004, 0x00000000, 0x00000004}},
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
}

TEST_F(ControlTest, HleCallWithoutHandlerCosts16AndVfpuSyncShapesToo) {
    // vnop/vsync/vflush share the opcode and reach no handler.
    cpu.gpr[31] = 0x08000900;
    cpu.gpr[2] = 77;
    place({0xFFFF0000});
    EXPECT_EQ(cpu_step(), 16);
    EXPECT_EQ(cpu.gpr[2], 77u);
    cpu_step();
    EXPECT_EQ(cpu.pc, 0x08000900u);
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
    g_threads[0].slice_limit = 40;
    g_threads[1].slice_limit = 1000;
    g_threads[1].ctx.pc = 0x08000500;
    g_threads[1].ctx.gpr[9] = 99;
    cpu_slice_used = &g_threads[0].slice_used;
    cpu_slice_limit = &g_threads[0].slice_limit;
    cpu_thread_switch = mini_switch;
    place({NOP, NOP, NOP, NOP});
    EXPECT_EQ(cpu_step(), 16);  // 16
    EXPECT_EQ(cpu_step(), 16);  // 32
    const u64 before = total_cycles;
    EXPECT_EQ(cpu_step(), 16 + 333);  // 48 > 40
    EXPECT_EQ(total_cycles - before, 16u);
    EXPECT_EQ(g_switches, 1);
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

TEST(CpuReset, ResetValuesAndPowerOn) {
    cpu.gpr[5] = 1;
    cpu.vpr[3] = 2.0f;
    total_cycles = 500;
    cpu_reset();
    EXPECT_EQ(cpu.gpr[5], 0u);
    EXPECT_EQ(cpu.vpr[3], 0.0f);
    EXPECT_EQ(cpu.gpr[29], 0x09F70000u);
    EXPECT_EQ(cpu.gpr[31], 0x08000000u);
    EXPECT_EQ(total_cycles, 500u);
    cpu_power_on();
    EXPECT_EQ(total_cycles, 1u);
}

}  // namespace
