// The interpreter with the debugger's window open and the program running freely
// under it: the hook runs before every instruction and tests the breakpoint list.
// Compare with core_bench's BM_RunFrames (the same loop with the debugger closed).

#include <benchmark/benchmark.h>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "debugger/breakpoints.h"
#include "debugger/debugger.h"
#include "guest_loop.h"

namespace {

// A window that never stops anything: the program runs freely.
class open_window : public debugger_window_port {
public:
    int code_list_height() override { return 200; }
    int code_item_height() override { return 13; }
    void views_changed() override {}
    void focus_code_list() override {}
    void bring_to_top() override {}
    void destroy_window() override {}
    void wait_and_dispatch() override {}
};

void run_attached(benchmark::State& st, int breakpoints) {
    mem_alloc();
    mem_clear();
    cpu_detach_hooks();
    cpu_power_on();
    bench::place_mixed_loop();
    cpu.pc = bench::LOOP_BASE;
    run_state s;
    s.loaded = s.running = 1;
    LDebuggerDlg dbg;
    dbg.state = &s;
    open_window window;
    dbg.WindowCreated(&window);
    dbg.OnKeyDown(VK_F5);  // run freely
    // Breakpoints elsewhere: every instruction walks the list and finds no hit.
    for (int i = 0; i < breakpoints; ++i) {
        auto* bp = new Breakpoint{};
        bp->kind = BP_EXECUTE;
        bp->enabled = 1;
        bp->address = 0x09000000 + 4 * static_cast<u32>(i);
        dbg.breakpoints.Add(bp);
    }
    for (auto _ : st) run_frame(s);
    st.counters["guest_MIPS"] =
        benchmark::Counter(static_cast<double>(s.instructions) / 1e6, benchmark::Counter::kIsRate);
    dbg.Close();
}

void BM_AttachedFreeRunning(benchmark::State& st) {
    run_attached(st, static_cast<int>(st.range(0)));
}
BENCHMARK(BM_AttachedFreeRunning)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
