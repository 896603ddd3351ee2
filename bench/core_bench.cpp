// Interpreter speed: guest loops driven through run_frame, reported as guest
// instructions per second. The mixed loop is integer, load/store and branch work; the
// float loop is FPU arithmetic and a compare.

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

constexpr u32 fpu(u32 funct, u32 ft, u32 fs, u32 fd) {
    return (0x11u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}

void BM_RunFramesFloat(benchmark::State& st) {
    mem_alloc();
    mem_clear();
    cpu_detach_hooks();
    cpu_power_on();
    bench::place(bench::LOOP_BASE, {
                                       fpu(0, 0, 1, 1),     // add.s  f1, f1, f0
                                       fpu(2, 0, 1, 2),     // mul.s  f2, f1, f0
                                       fpu(1, 1, 2, 3),     // sub.s  f3, f2, f1
                                       fpu(0x3C, 1, 3, 0),  // c.lt.s f3, f1
                                       fpu(6, 0, 3, 4),     // mov.s  f4, f3
                                       0x1000FFFA,          // b      base
                                       0x00000000,          // nop    (delay slot)
                                   });
    cpu.fpr[0] = 0x3F800000;  // 1.0
    cpu.pc = bench::LOOP_BASE;
    bench::run_frames(st);
}
BENCHMARK(BM_RunFramesFloat)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
