// The thread kernel under loads a guest can make: one scheduler pass over a long
// thread list, a guest loop that creates and deletes threads, and a guest loop of
// sceKernelStartThread calls asking for huge argument copies. The guest loops run
// through run_frame and report host time against the guest time they cover.

#include <benchmark/benchmark.h>

#include <chrono>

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

// Instruction words.
u32 SYSCALL_OF(const char* name) {
    return (syscall_table[find_name(name)].code << 6) | 0x0C;
}
constexpr u32 LUI(u32 rt, u32 imm) {
    return (0x0Fu << 26) | (rt << 16) | (imm & 0xFFFF);
}
constexpr u32 ORI(u32 rt, u32 rs, u32 imm) {
    return (0x0Du << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr u32 ADDIU(u32 rt, u32 rs, u32 imm) {
    return (0x09u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr u32 MOVE(u32 rd, u32 rs) {  // addu rd, rs, zero
    return (rs << 21) | (rd << 11) | 0x21;
}
constexpr u32 SW(u32 rt, u32 base, u32 offset) {
    return (0x2Bu << 26) | (base << 21) | (rt << 16) | (offset & 0xFFFF);
}
constexpr u32 BNE(u32 rs, u32 rt, i32 words) {
    return (0x05u << 26) | (rs << 21) | (rt << 16) | (static_cast<u32>(words) & 0xFFFF);
}
constexpr u32 B(i32 words) {  // beq zero, zero
    return (0x04u << 26) | (static_cast<u32>(words) & 0xFFFF);
}
constexpr u32 NOP = 0;
enum : u32 { ZERO = 0, V0 = 2, A0 = 4, A1 = 5, A2 = 6, A3 = 7, T0 = 8, T1 = 9 };

constexpr u32 NAME = 0x08000F00;  // "w"
constexpr u32 DONE = 0x08000F10;  // the guest writes 1 here when its loop has ended

// One scheduler pass over 1,000 sleeping threads (and the idle and main threads):
// nothing can run, so every thread is tested and the fallback is taken.
void BM_SchedulerPass(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    boot(bench::LOOP_BASE);
    for (int i = 0; i < n; ++i) {
        const i32 uid = create_thread(kernel.threads, "w", bench::LOOP_BASE, 0x100, 32);
        start_thread(kernel.threads, static_cast<u32>(uid), 0, 0);
        kernel.threads.thread(static_cast<u32>(uid))->state |= THREAD_SLEEPING;
    }
    kernel.threads.current->state |= THREAD_SLEEPING;
    for (auto _ : st) benchmark::DoNotOptimize(schedule(kernel.threads));
    st.counters["threads"] = kernel.threads.Count();
    finish();
}
BENCHMARK(BM_SchedulerPass)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A start in a list of 1,000 started threads: the priority sort of the whole list
// (and the UID index rebuilt after it) is what the start costs; with a sort that
// looks its nodes up by index from the head it is quadratic in the list's length.
void BM_StartInALongList(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    boot(bench::LOOP_BASE);
    u32 uid = 0;
    for (int i = 0; i < n; ++i) {
        // Ascending priorities (0 to 63): each start finds the list in order already.
        uid = static_cast<u32>(
            create_thread(kernel.threads, "w", bench::LOOP_BASE, 0x100, i * 64 / n));
        start_thread(kernel.threads, uid, 0, 0);
    }
    psp_thread* last = kernel.threads.thread(uid);
    // Only a dormant thread starts: the last one ends (outside the timing) before each
    // start, so every iteration measures a start that runs.
    for (auto _ : st) {
        st.PauseTiming();
        end_thread(last, 0);
        st.ResumeTiming();
        benchmark::DoNotOptimize(start_thread(kernel.threads, uid, 0, 0));
    }
    st.counters["threads"] = kernel.threads.Count();
    finish();
}
BENCHMARK(BM_StartInALongList)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A guest loop that creates a thread and deletes it, n times, then writes DONE.
void place_create_delete_loop(u32 n) {
    mem_write32(NAME, 'w');
    bench::place(bench::LOOP_BASE, {
                                       LUI(T0, n >> 16),
                                       ORI(T0, T0, n),
                                       // loop:
                                       LUI(A0, NAME >> 16),
                                       ORI(A0, A0, NAME),
                                       LUI(A1, 0x0801),
                                       ADDIU(A2, ZERO, 32),
                                       ADDIU(A3, ZERO, 0x1000),
                                       SYSCALL_OF("sceKernelCreateThread"),
                                       MOVE(A0, V0),
                                       SYSCALL_OF("sceKernelDeleteThread"),
                                       ADDIU(T0, T0, 0xFFFF),
                                       BNE(T0, ZERO, -10),
                                       NOP,
                                       ADDIU(T1, ZERO, 1),
                                       LUI(A0, DONE >> 16),
                                       SW(T1, A0, DONE & 0xFFFF),
                                       B(-1),
                                       NOP,
                                   });
}

// 40,000 threads created and deleted by the guest: host seconds per guest second
// (the loop covers about 0.1 s of guest time). With deleted threads kept in the
// list, each lookup and each scheduler pass grows with every thread ever made.
void BM_CreateDeleteLoop(benchmark::State& st) {
    const u32 n = static_cast<u32>(st.range(0));
    double host_s = 0, guest_s = 0;
    for (auto _ : st) {
        st.PauseTiming();
        boot(bench::LOOP_BASE);
        place_create_delete_loop(n);
        st.ResumeTiming();
        const u64 c0 = total_cycles;
        const auto t0 = std::chrono::steady_clock::now();
        run_state s;
        s.loaded = s.running = 1;
        for (int f = 0; f < 100000 && mem_read32(DONE) == 0; ++f) run_frame(s);
        host_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        guest_s += static_cast<double>(total_cycles - c0) / 333e6;
        st.PauseTiming();
        finish();
        st.ResumeTiming();
    }
    st.counters["host_s_per_guest_s"] = guest_s > 0 ? host_s / guest_s : 0;
    st.counters["guest_ms"] = benchmark::Counter(guest_s * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CreateDeleteLoop)->Arg(40000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The start-thread storm: the guest creates one thread and then calls
// sceKernelStartThread on it in an endless loop with an argument length of
// range(0) bytes copied from the start of RAM. One frame per iteration; the
// starts_per_frame counter says how many calls a frame held.
constexpr u32 WORKER = 0x08000E00;  // the started thread's entry: it sleeps for good

void BM_StartThreadStorm(benchmark::State& st) {
    const u32 length = static_cast<u32>(st.range(0));
    boot(bench::LOOP_BASE);
    mem_write32(NAME, 'w');
    bench::place(WORKER, {SYSCALL_OF("sceKernelSleepThread"), B(-2), NOP});
    bench::place(bench::LOOP_BASE, {
                                       LUI(A0, NAME >> 16),
                                       ORI(A0, A0, NAME),
                                       LUI(A1, WORKER >> 16),
                                       ORI(A1, A1, WORKER),
                                       ADDIU(A2, ZERO, 32),
                                       ADDIU(A3, ZERO, 0x1000),
                                       SYSCALL_OF("sceKernelCreateThread"),
                                       MOVE(T0, V0),
                                       ADDIU(T1, ZERO, 0),
                                       // loop:
                                       MOVE(A0, T0),
                                       LUI(A1, length >> 16),
                                       ORI(A1, A1, length),
                                       LUI(A2, 0x0800),
                                       SYSCALL_OF("sceKernelStartThread"),
                                       ADDIU(T1, T1, 1),
                                       B(-7),
                                       NOP,
                                   });
    run_state s;
    s.loaded = s.running = 1;
    u64 frames = 0;
    for (auto _ : st) {
        run_frame(s);
        ++frames;
    }
    // The main thread counts its calls in t1; read it from wherever it is parked.
    psp_thread* m = kernel.threads.thread(2);
    const u32 calls = running_thread() == m ? cpu.gpr[T1] : m->context.gpr[T1];
    st.counters["starts_per_frame"] = frames ? static_cast<double>(calls) / frames : 0;
    finish();
}
BENCHMARK(BM_StartThreadStorm)
    ->Arg(0x7FFFFFFF)
    ->Arg(0x01000000)
    ->Arg(0x00001000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
