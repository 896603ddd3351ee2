// The kernel's share of the interpreter's speed: guest threads interleaved by the
// scheduler, and system calls through both doors, driven through run_frame and
// reported as guest instructions per second (compare with core_bench's figure).
// Each benchmark boots as a load does (idle and main thread).

#include <benchmark/benchmark.h>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "guest_loop.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"
#include "kernel_boot.h"
#include "loader/program_boot.h"

namespace {

using bench::boot;
using bench::finish;

// core_bench's BM_RunFrames with the kernel attached: the same mixed loop on the main
// thread, the idle thread beside it, every slice's end going through the scheduler
// (which picks the main thread again). Its guest_MIPS is to stay within 5% of
// BM_RunFrames's.
void BM_MainAndIdleThreads(benchmark::State& st) {
    boot(bench::LOOP_BASE);
    bench::place_mixed_loop();
    bench::run_frames(st);
    finish();
}
BENCHMARK(BM_MainAndIdleThreads)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Three threads share the processor (a slice every few hundred instructions).
void BM_ThreeThreadsRoundRobin(benchmark::State& st) {
    boot(bench::LOOP_BASE);
    bench::place_mixed_loop();
    for (u32 i = 0; i < 2; ++i) {
        const i32 uid =
            create_thread(kernel.threads, "worker", bench::LOOP_BASE, 0x1000, 16 + 8 * i);
        start_thread(kernel.threads, static_cast<u32>(uid), 0, 0);
    }
    bench::run_frames(st);
    finish();
}
BENCHMARK(BM_ThreeThreadsRoundRobin)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A loop calling sceKernelGetThreadId through an import stub (hle_call) or through
// the syscall instruction. The handler is wrapped to count its calls, so the figure
// cannot silently measure a loop that makes none; "calls" is reported per second.
u64 thread_id_calls = 0;
syscall_handler thread_id_handler = nullptr;

i32 counted_get_thread_id() {
    ++thread_id_calls;
    return thread_id_handler();
}

void BM_SystemCallLoop(benchmark::State& st) {
    const bool by_code = st.range(0) != 0;
    boot(bench::LOOP_BASE);
    const i32 slot = find_name("sceKernelGetThreadId");
    thread_id_handler = syscall_table[slot].handler;
    syscall_table[slot].handler = counted_get_thread_id;
    thread_id_calls = 0;
    if (by_code) {
        bench::place(bench::LOOP_BASE,
                     {(0x207Bu << 6) | 0x0C, 0x1000FFFE, 0x00000000});  // syscall; b; nop
    } else {
        // jal 0x08000200 (target field 0x08000200 >> 2); nop; b back; nop -- the stub:
        // hle_call of the slot; nop.
        bench::place(bench::LOOP_BASE,
                     {0x0C000000u | (0x08000200u >> 2), 0x00000000, 0x1000FFFD, 0x00000000});
        bench::place(0x08000200, {0xFC000000u | static_cast<u32>(slot), 0x00000000});
    }
    bench::run_frames(st);
    syscall_table[slot].handler = thread_id_handler;
    if (thread_id_calls == 0) st.SkipWithError("the loop made no system call");
    st.counters["calls"] =
        benchmark::Counter(static_cast<double>(thread_id_calls), benchmark::Counter::kIsRate);
    finish();
}
BENCHMARK(BM_SystemCallLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
