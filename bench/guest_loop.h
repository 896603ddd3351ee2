#pragma once

// What the speed benchmarks share: the mixed guest loop every interpreter figure is
// measured on, and the frames that drive it.

#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "core/run_loop.h"

namespace bench {

inline constexpr u32 LOOP_BASE = 0x08000100;

inline void place(u32 at, std::initializer_list<u32> words) {
    for (u32 w : words) {
        mem_write32(at, w);
        at += 4;
    }
}

// A 12-instruction loop body of integer, load/store and branch instructions at base.
inline void place_mixed_loop(u32 base = LOOP_BASE) {
    place(base, {
                    0x3C080880,  // lui   t0, 0x0880
                    0x24090010,  // addiu t1, zero, 16
                    0x8D0A0000,  // lw    t2, 0(t0)
                    0x01495021,  // addu  t2, t2, t1
                    0xAD0A0000,  // sw    t2, 0(t0)
                    0x012A5824,  // and   t3, t1, t2
                    0x000B6080,  // sll   t4, t3, 2
                    0x018B6826,  // xor   t5, t4, t3
                    0x2D6E0100,  // sltiu t6, t3, 0x100
                    0x11C00001,  // beq   t6, zero, +1
                    0x25AD0001,  // addiu t5, t5, 1   (delay slot)
                    0x1000FFF4,  // b     base
                    0x00000000,  // nop               (delay slot)
                });
}

// Runs one frame per iteration and reports guest instructions per host second.
inline void run_frames(benchmark::State& st) {
    run_state s;
    s.loaded = s.running = 1;
    for (auto _ : st) run_frame(s);
    st.counters["guest_MIPS"] =
        benchmark::Counter(static_cast<double>(s.instructions) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace bench
