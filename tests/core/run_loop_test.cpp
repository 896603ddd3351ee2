// Frame and line timing of the run loop.

#include "core/run_loop.h"

#include <vector>

#include "cpu_test_util.h"
#include "platform/host.h"

using namespace enc;

namespace {

// Records the phase flags before every instruction.
struct RecordingHook : instruction_hook {
    run_state* s = nullptr;
    std::vector<int> hblank;  // in_hblank before each instruction of the first lines
    std::vector<int> line_start_cycles;
    int last_line = -1;
    u64 calls = 0;
    void OnInstruction() override {
        ++calls;
        if (s->line_count != last_line) {
            last_line = s->line_count;
            line_start_cycles.push_back(s->line_cycles);
        }
        if (hblank.size() < 3000) hblank.push_back((s->frame_flags & FRAME_IN_HBLANK) ? 1 : 0);
    }
};

struct RecordingPresenter : frame_presenter {
    run_state* s = nullptr;
    int calls = 0;
    int line_count_at_call = -1;
    int flags_at_call = -1;
    void draw_frame() override {
        ++calls;
        line_count_at_call = s->line_count;
        flags_at_call = s->frame_flags;
    }
};

class RunLoopTest : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        // An endless loop of 16-cycle instructions: beq r0, r0, -1 with a nop slot.
        place({I(0x04, 0, 0, 0xFFFF), NOP});
        state = run_state{};
        state.loaded = state.running = 1;
    }
    run_state state;
};

TEST_F(RunLoopTest, ALineHolds1215SixteenCycleSteps) {
    RecordingHook hook;
    hook.s = &state;
    state.attached = 1;
    state.debugger = &hook;
    run_frame(state);
    // Line 0: 1087 steps with in_hblank clear (0 -> 17392), then 128 with it set (-> 19440).
    ASSERT_GE(hook.hblank.size(), 1215u + 1);
    for (int i = 0; i < 1087; ++i) ASSERT_EQ(hook.hblank[i], 0) << i;
    for (int i = 1087; i < 1215; ++i) ASSERT_EQ(hook.hblank[i], 1) << i;
    EXPECT_EQ(hook.hblank[1215], 0);
    ASSERT_GE(hook.line_start_cycles.size(), 2u);
    EXPECT_EQ(hook.line_start_cycles[0], 0);
    EXPECT_EQ(hook.line_start_cycles[1], 15);
    EXPECT_EQ(state.line_count, 286);
    EXPECT_EQ(hook.calls, state.instructions);  // once per instruction, before it
}

TEST_F(RunLoopTest, DrawFrameOncePerFrameAfterVisibleLinesBeforeVblank) {
    RecordingPresenter presenter;
    presenter.s = &state;
    state.presenter = &presenter;
    run_frame(state);
    EXPECT_EQ(presenter.calls, 1);
    EXPECT_EQ(presenter.line_count_at_call, 272);
    EXPECT_EQ(presenter.flags_at_call & FRAME_IN_VBLANK, 0);
    EXPECT_NE(state.frame_flags & FRAME_IN_VBLANK, 0);
    run_frame(state);
    EXPECT_EQ(presenter.calls, 2);
    EXPECT_EQ(state.frames, 2u);
}

TEST_F(RunLoopTest, AFrameIs286LinesOf19425Cycles) {
    const u64 before = total_cycles;
    run_frame(state);
    const u64 spent = total_cycles - before;
    // Each line overshoots by less than one instruction; the last line's surplus is dropped.
    EXPECT_GE(spent, 286u * 19425u - 16u);
    EXPECT_LE(spent, 286u * 19425u + 16u);
}

TEST_F(RunLoopTest, FreeRunningAndHookedFramesRunTheSameSteps) {
    // The free-running path is the interpreter's own loop; it must cut lines exactly
    // where the per-instruction path with the hook does.
    run_frame(state);
    const u64 free_steps = state.instructions;
    const u64 free_cycles = total_cycles;
    const u32 free_pc = cpu.pc;

    cpu_power_on();
    cpu.pc = kBase;
    run_state hooked{};
    hooked.loaded = hooked.running = 1;
    RecordingHook hook;
    hook.s = &hooked;
    hooked.attached = 1;
    hooked.debugger = &hook;
    run_frame(hooked);
    EXPECT_EQ(hooked.instructions, free_steps);
    EXPECT_EQ(hook.calls, free_steps);
    EXPECT_EQ(total_cycles, free_cycles);
    EXPECT_EQ(cpu.pc, free_pc);
}

// A close (or a pause) from inside the debugger's hook at a chosen instruction.
struct InterruptingHook : instruction_hook {
    run_state* s = nullptr;
    u64 at = 0;
    bool close = true;  // false: the user pauses instead
    u64 calls = 0;
    int flags_then = -1;
    void OnInstruction() override {
        if (++calls != at) return;
        flags_then = s->frame_flags;
        if (close)
            request_close(*s);
        else
            s->running = 0;
    }
};

// A close ends the frame at once; the picture is still presented when the visible
// part was under way, and only once when the vertical blank was.
TEST_F(RunLoopTest, CloseDuringAFrameEndsItAtOnce) {
    const struct {
        const char* name;
        u64 at;
        int vblank_then;
    } cases[] = {
        {"visible lines", 100, 0},
        {"vertical blank (line 272 or 273)", 331000, FRAME_IN_VBLANK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = run_state{};
        state.loaded = state.running = 1;
        InterruptingHook hook;
        hook.s = &state;
        hook.at = c.at;
        RecordingPresenter presenter;
        presenter.s = &state;
        state.presenter = &presenter;
        state.attached = 1;
        state.debugger = &hook;
        quit = 0;
        run_frame(state);
        EXPECT_EQ(hook.flags_then & FRAME_IN_VBLANK, c.vblank_then);
        EXPECT_EQ(hook.calls, c.at);
        EXPECT_EQ(state.instructions, c.at);  // the instruction about to run still ran
        EXPECT_EQ(presenter.calls, 1);
        EXPECT_EQ(quit, 1);
        EXPECT_GE(state.line_count, CLOSE_MARK);
        quit = 0;
    }
}

TEST_F(RunLoopTest, PausingInTheMiddleOfAFrameLetsItFinish) {
    InterruptingHook hook;
    hook.s = &state;
    hook.at = 100;
    hook.close = false;
    RecordingPresenter presenter;
    presenter.s = &state;
    state.presenter = &presenter;
    state.attached = 1;
    state.debugger = &hook;
    run_frame(state);
    EXPECT_EQ(state.running, 0);
    EXPECT_EQ(state.line_count, FRAME_LINES);
    EXPECT_EQ(presenter.calls, 1);
    EXPECT_GT(state.instructions, 286u * 1214u);
}

struct CountingHost : host_interface {
    run_state* s = nullptr;
    int pumps = 0, waits = 0;
    void pump_events() override {
        if (++pumps == 3) quit = 1;
    }
    void wait_event() override {
        ++waits;
        s->running = 1;  // the user pressed run
    }
};

TEST_F(RunLoopTest, LoopPumpsBetweenFramesAndWaitsWhenPaused) {
    CountingHost host;
    host.s = &state;
    state.host = &host;
    state.running = 0;
    quit = 0;
    run_loop(state);
    EXPECT_EQ(host.waits, 1);
    EXPECT_EQ(host.pumps, 3);
    EXPECT_EQ(state.frames, 2u);
    quit = 0;
    // With quit already set, the loop returns at once.
    quit = 1;
    run_loop(state);
    EXPECT_EQ(host.pumps, 3);
    quit = 0;
}

}  // namespace
