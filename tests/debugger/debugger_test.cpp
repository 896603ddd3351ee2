// The debugger's logic without a window: stops, steps, runs to breakpoints and lines,
// the code view's fills and scrolling, register pages and the thread box. A scripted
// window stands in for Qt: each turn of a stop's nested loop takes the next action of
// the script; an empty script closes the application, so no test can hang.

#include "debugger/debugger.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "debugger/breakpoints.h"
#include "debugger/registers.h"
#include "kernel/kernel.h"
#include "kernel/threads.h"

namespace {

constexpr u32 kCode = 0x08804000;
constexpr int kItemHeight = 13;
constexpr int kLines = 10;

u32 ADDIU(u32 rt, u32 rs, u32 imm) {
    return (9u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
u32 BEQ(u32 rs, u32 rt, i32 offset_words) {
    return (4u << 26) | (rs << 21) | (rt << 16) | (static_cast<u32>(offset_words) & 0xFFFF);
}

class scripted_window : public debugger_window_port {
public:
    explicit scripted_window(LDebuggerDlg& d) : dbg(d) {}
    int code_list_height() override { return height; }
    int code_item_height() override { return kItemHeight; }
    void views_changed() override { ++repaints; }
    void focus_code_list() override {}
    void bring_to_top() override { ++raised; }
    void destroy_window() override { destroyed = true; }
    void wait_and_dispatch() override {
        ++turns;
        stops.push_back(cpu.pc);
        if (script.empty()) {
            request_close(machine);  // nothing left to do: the application closes
            return;
        }
        auto action = script.front();
        script.pop_front();
        action();
    }
    LDebuggerDlg& dbg;
    int height = kLines * kItemHeight + 5;  // ten whole lines
    int repaints = 0, raised = 0, turns = 0;
    bool destroyed = false;
    std::deque<std::function<void()>> script;
    std::vector<u32> stops;  // the PC at each turn of a stop
};

class DebuggerTest : public ::testing::Test {
protected:
    LDebuggerDlg* dbg = nullptr;
    scripted_window* window = nullptr;

    void SetUp() override {
        ASSERT_EQ(mem_alloc(), 1);
        mem_clear();
        cpu_detach_hooks();
        cpu_power_on();
        kernel_reset(kernel);
        kernel_attach();
        quit = 0;
        machine = run_state{};
        // A counting loop: t0 += 1 at every line, a branch back with its delay slot.
        for (u32 i = 0; i < 64; ++i) mem_write32(kCode + 4 * i, ADDIU(8, 8, 1));
        mem_write32(kCode + 4 * 64, BEQ(0, 0, -65));  // back to kCode
        mem_write32(kCode + 4 * 65, ADDIU(9, 9, 1));  // delay slot
        ASSERT_EQ(create_thread(kernel.threads, "oru_empty", 0, 0x10000, 24), 1);
        ASSERT_EQ(create_thread(kernel.threads, "oru_main", kCode, 0x10000, 24), 2);
        ASSERT_EQ(start_thread(kernel.threads, 2, 0, 0), 1);
        kernel.threads.current = kernel.threads.thread(2);
        cpu.pc = kCode;
        machine.loaded = 1;
        machine.running = 1;
        dbg = new LDebuggerDlg();
        dbg->create_window = [](LDebuggerDlg& d, void* user) {
            auto* self = static_cast<DebuggerTest*>(user);
            self->window = new scripted_window(d);
            d.WindowCreated(self->window);
        };
        dbg->create_window_user = this;
    }
    void TearDown() override {
        delete dbg;
        delete window;
        machine = run_state{};
        quit = 0;
        kernel_reset(kernel);
        kernel_detach();
    }
    void press(int vk) {
        window->script.push_back([this, vk] { dbg->OnKeyDown(vk); });
    }
    void add_breakpoint(u32 address, bool enabled) {
        auto* bp = new Breakpoint{};
        bp->kind = BP_EXECUTE;
        bp->enabled = enabled ? 1 : 0;
        bp->address = address;
        dbg->breakpoints.Add(bp);
    }
    // Runs frames until the script is used up and the application closes.
    void run() {
        for (int i = 0; i < 20 && !quit; ++i) run_frame(machine);
        ASSERT_TRUE(quit) << "the script never ran out";
    }
};

TEST_F(DebuggerTest, OpeningStopsAtThePcWithThePcLineSelected) {
    cpu.pc = kCode + 8;
    dbg->OpenWindow();
    ASSERT_EQ(machine.attached, 1);
    EXPECT_EQ(dbg->lines, kLines);
    EXPECT_EQ(dbg->code_lines().size(), size_t(kLines));
    EXPECT_EQ(dbg->code_lines()[0], "08804008");
    EXPECT_EQ(dbg->views[0].first, kCode + 8);
    EXPECT_EQ(dbg->views[0].last, kCode + 8 + 4 * (kLines - 1));
    window->script.push_back([this] {
        EXPECT_EQ(dbg->code_selection(), 0);
        const code_line_look look = dbg->DrawCodeLine(0, true, true);
        EXPECT_TRUE(look.highlighted);
        EXPECT_EQ(look.fill, code_colour::highlight);
        EXPECT_FALSE(dbg->DrawCodeLine(0, true, false).highlighted) << "without the focus";
        EXPECT_EQ(cpu.gpr[8], 0u) << "nothing ran";
    });
    run();  // the first instruction stops at once
    ASSERT_FALSE(window->stops.empty());
    EXPECT_EQ(window->stops[0], kCode + 8);
    dbg->OpenWindow();  // an open window is only brought to the top
    EXPECT_EQ(window->raised, 1);
}

TEST_F(DebuggerTest, F8StepsOneInstructionThroughABranchAndItsDelaySlot) {
    cpu.pc = kCode + 4 * 63;
    dbg->OpenWindow();
    for (int i = 0; i < 4; ++i) press(VK_F8);
    run();
    // The stops: the last addiu, the branch, its delay slot, then the branch target.
    ASSERT_GE(window->stops.size(), 5u);
    EXPECT_EQ(window->stops[0], kCode + 4 * 63);
    EXPECT_EQ(window->stops[1], kCode + 4 * 64);
    EXPECT_EQ(window->stops[2], kCode + 4 * 65);
    EXPECT_EQ(window->stops[3], kCode);
    EXPECT_EQ(window->stops[4], kCode + 4);
    // Two addius, then the one the close lets run after the last stop.
    EXPECT_EQ(cpu.gpr[8], 3u);
    EXPECT_EQ(cpu.gpr[9], 1u);  // the delay slot ran once
}

TEST_F(DebuggerTest, F5RunsToAnEnabledBreakpointAndPastADisabledOne) {
    add_breakpoint(kCode + 4 * 3, false);
    add_breakpoint(kCode + 4 * 5, true);
    dbg->OpenWindow();
    press(VK_F5);
    run();
    ASSERT_GE(window->stops.size(), 2u);
    EXPECT_EQ(window->stops[1], kCode + 4 * 5);
    EXPECT_EQ(cpu.gpr[8], 5u + 1);  // and the one the close lets run
    EXPECT_EQ(dbg->shown_thread, kernel.threads.thread(2));
    // The lines with breakpoints: a green (disabled) and a red (enabled) dot.
    const code_line_look disabled = dbg->DrawCodeLine(3, false, true);
    EXPECT_TRUE(disabled.dot);
    EXPECT_EQ(disabled.fill, code_colour::disabled_breakpoint);
    const code_line_look enabled = dbg->DrawCodeLine(5, true, false);
    EXPECT_EQ(enabled.fill, code_colour::enabled_breakpoint);
    EXPECT_TRUE(enabled.focus_rect) << "selected without the focus";
    EXPECT_FALSE(dbg->DrawCodeLine(4, false, true).dot);
}

TEST_F(DebuggerTest, F6RunsToTheSelectedLineWithoutTestingBreakpoints) {
    add_breakpoint(kCode + 4 * 2, true);
    dbg->OpenWindow();
    window->script.push_back([this] { dbg->SelectCodeLine(7); });
    press(VK_F6);
    run();
    ASSERT_GE(window->stops.size(), 3u);
    EXPECT_EQ(window->stops[2], kCode + 4 * 7);
    EXPECT_EQ(dbg->run_to_mode, 0);
    EXPECT_EQ(dbg->free_running, 0);
}

TEST_F(DebuggerTest, SteppingPastTheLastLineScrollsByOneAndAJumpRefills) {
    cpu.pc = kCode + 4 * 56;  // eight lines above the branch at 64
    dbg->OpenWindow();
    for (int i = 0; i < 11; ++i) press(VK_F8);
    // Stops at 56..65 fill the view (56..65); 66 would follow, but the branch goes back.
    window->script.push_back([this] {
        EXPECT_EQ(cpu.pc, kCode + 4);
        EXPECT_EQ(dbg->views[0].first, kCode) << "the jump refilled the view at the PC";
    });
    run();
    EXPECT_EQ(window->stops[9], kCode + 4 * 65);
    EXPECT_EQ(window->stops[10], kCode);
}

TEST_F(DebuggerTest, SteppingOnPastTheLastLineScrollsOneLine) {
    cpu.pc = kCode;
    dbg->OpenWindow();
    for (int i = 0; i < kLines; ++i) press(VK_F8);
    window->script.push_back([this] {
        EXPECT_EQ(cpu.pc, kCode + 4 * kLines);
        EXPECT_EQ(dbg->views[0].first, kCode + 4) << "scrolled by one line";
        EXPECT_EQ(dbg->views[0].last, kCode + 4 * kLines);
        EXPECT_EQ(dbg->code_selection(), kLines - 1);
        EXPECT_EQ(dbg->code_lines().size(), size_t(kLines));
    });
    run();
}

TEST_F(DebuggerTest, AfterScrollingAwayTheNextStopRefillsAtThePc) {
    dbg->OpenWindow();
    window->script.push_back([this] {
        dbg->Scroll(scroll_code::page_down);
        EXPECT_EQ(dbg->scroll_pos, (kCode & 0x1FFFFFC) + 4 * kLines);
        EXPECT_EQ(dbg->views[1].first, kCode + 4 * kLines);
        dbg->Scroll(scroll_code::line_up);
        EXPECT_EQ(dbg->views[1].first, kCode + 4 * kLines - 4);
        dbg->OnKeyDown(VK_F8);
    });
    window->script.push_back([this] {
        // The PC (kCode + 4) lies in view 0's old range, but the list shows view 1.
        EXPECT_EQ(dbg->views[0].first, kCode + 4);
        EXPECT_EQ(dbg->code_lines()[0], "08804004");
    });
    run();
}

TEST_F(DebuggerTest, ScrollBoundsAndTheWindowOfAddresses) {
    dbg->OpenWindow();
    struct row {
        scroll_code code;
        i32 track;
        i32 pos;
    };
    const i32 bottom = CODE_SCROLL_MAX - 4 * kLines + 1;
    const row rows[] = {
        {scroll_code::top, 0, 0},
        {scroll_code::line_up, 0, 0},
        {scroll_code::line_down, 0, 4},
        {scroll_code::bottom, 0, bottom & ~3},
        {scroll_code::page_down, 0, bottom & ~3},
        {scroll_code::thumb_track, 0x1235, 0x1234},
        {scroll_code::other, 0, 0x1234},
    };
    for (const row& r : rows) {
        dbg->Scroll(r.code, r.track);
        EXPECT_EQ(dbg->scroll_pos, r.pos) << static_cast<int>(r.code);
    }
    // Positions count within the 32 MiB window of the current view.
    EXPECT_EQ(dbg->views[1].first, 0x08001234u);
}

TEST_F(DebuggerTest, PagingKeysOfTheCodeList) {
    dbg->OpenWindow();
    window->script.push_back([this] {  // inside the first stop, the bar at the PC
        dbg->SelectCodeLine(0);
        EXPECT_TRUE(dbg->CodeListKey(VK_UP));
        EXPECT_EQ(dbg->views[1].first, kCode - 4);
        EXPECT_EQ(dbg->code_selection(), 0);
        dbg->SelectCodeLine(3);
        EXPECT_FALSE(dbg->CodeListKey(VK_UP)) << "inside the list the list moves the selection";
        dbg->SelectCodeLine(kLines - 1);
        EXPECT_TRUE(dbg->CodeListKey(VK_DOWN));
        EXPECT_EQ(dbg->views[1].first, kCode);
        EXPECT_EQ(dbg->code_selection(), kLines - 1);
        EXPECT_TRUE(dbg->CodeListKey(VK_NEXT));
        EXPECT_EQ(dbg->views[1].first, kCode + 4 * kLines);
        EXPECT_FALSE(dbg->CodeListKey('A'));
    });
    run();
}

TEST_F(DebuggerTest, GoReadsItsNumberAsTheAddressBoxesDo) {
    dbg->OpenWindow();
    dbg->Go("8801000");
    EXPECT_EQ(dbg->views[0].first, 8801000u);
    dbg->Go("08801000");
    EXPECT_EQ(dbg->views[0].first, 0x08801000u);
    EXPECT_EQ(dbg->code_lines()[1], "08801004");
    dbg->Go("");
    EXPECT_EQ(dbg->views[0].first, 0u);
}

TEST_F(DebuggerTest, RegisterPagesAndTheThreadBox) {
    dbg->OpenWindow();
    struct row {
        int page;
        size_t rows;
        const char* first;
        const char* last;
    };
    const row rows[] = {
        {0, 35, "zr", "hi"},
        {1, 32, "fr00", "fr31"},
        {2, 16, "S000", "S033"},
        {9, 16, "S700", "S733"},
    };
    for (const row& r : rows) {
        dbg->ShowRegisterPage(r.page);
        ASSERT_EQ(dbg->register_rows().size(), r.rows) << r.page;
        EXPECT_EQ(dbg->register_rows().front().name, r.first);
        EXPECT_EQ(dbg->register_rows().back().name, r.last);
    }
    EXPECT_EQ(register_page_registers(9).front(), REG_VPR + 112);
    EXPECT_STREQ(register_page_name(9), "VFPU Registers - 7");

    dbg->ShowRegisterPage(0);
    cpu.gpr[29] = 0x09F70000;
    dbg->RefreshRegisters();
    EXPECT_EQ(dbg->register_rows()[29].value, "0x09F70000");
    ASSERT_EQ(dbg->thread_entries().size(), 2u);
    EXPECT_EQ(dbg->thread_entries()[1].text, "2 - oru_main - 1");
    EXPECT_EQ(dbg->thread_selection(), 1) << "the current thread";
}

TEST_F(DebuggerTest, ClosingDuringAStopLetsTheProgramRunWithoutTheHook) {
    dbg->OpenWindow();
    window->script.push_back([this] { dbg->Close(); });
    run_frame(machine);
    EXPECT_TRUE(window->destroyed);
    EXPECT_EQ(machine.attached, 0);
    EXPECT_EQ(dbg->free_running, 1);
    EXPECT_EQ(window->turns, 1);
    EXPECT_GT(cpu.gpr[8], 1000u) << "the frame ran on at full speed";
    EXPECT_EQ(quit, 0);
    dbg->OnKeyDown(VK_F4);  // keys are ignored while the window is closed
    EXPECT_EQ(dbg->free_running, 1);
}

TEST_F(DebuggerTest, RearmAfterAResetStopsAgain) {
    dbg->OpenWindow();
    window->script.push_back([this] { dbg->OnKeyDown(VK_F5); });
    run_frame(machine);  // runs freely to the end of the frame
    EXPECT_EQ(dbg->free_running, 1);
    cpu.pc = kCode + 16;
    dbg->Rearm();
    EXPECT_EQ(dbg->free_running, 0);
    EXPECT_EQ(dbg->shown_thread, nullptr);
    EXPECT_EQ(dbg->views[0].first, kCode + 16);
    const u32 before = cpu.gpr[8];
    run();
    EXPECT_EQ(window->stops.back(), kCode + 16) << "stopped before the next instruction";
    EXPECT_EQ(cpu.gpr[8], before + 1);  // the one the close lets run
}

}  // namespace
