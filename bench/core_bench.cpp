// Interpreter speed: a guest loop of mixed integer, load/store and branch
// instructions driven through run_frame, reported as guest instructions per second.

#include <benchmark/benchmark.h>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "guest_loop.h"

namespace {

void BM_RunFrames(benchmark::State& st) {
    mem_alloc();
    mem_clear();
    cpu_detach_hooks();
    cpu_power_on();
    bench::place_mixed_loop();
    cpu.pc = bench::LOOP_BASE;
    bench::run_frames(st);
}
BENCHMARK(BM_RunFrames)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
