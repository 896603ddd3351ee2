// Vector-unit speed: guest loops of 4x4 matrix products and transforms (what a
// matrix stack and a vertex transform do every frame) driven through run_frame,
// reported as guest instructions per host second; and the same loop body with a
// prefix in front of every product and transform.

#include <benchmark/benchmark.h>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "guest_loop.h"

namespace {

// Matrix m (0-7) as vs in the E form, M form elsewhere; rows/columns as quads.
constexpr u32 E(u32 m) {
    return (m << 2) | 0x20;
}
constexpr u32 M(u32 m) {
    return m << 2;
}
constexpr u32 Rq(u32 m, u32 r) {
    return (m << 2) | 0x20 | r;
}
constexpr u32 Q = 0x8080;  // quad size bits
constexpr u32 op(u32 base, u32 vd, u32 vs, u32 vt) {
    return base | Q | (vt << 16) | (vs << 8) | vd;
}
constexpr u32 VMMUL = 0xF0000000, VTFM4 = 0xF1800000, VMMOV = 0xF3800000;
constexpr u32 VPFXS_IDENTITY = 0xDC0000E4;

// An 11-word loop: two matrix products, a copy back, three vtfm4 and three vhtfm4,
// then the branch back with a vadd in its delay slot.
void place_vector_loop(bool prefixed) {
    u32 at = bench::LOOP_BASE;
    auto put = [&](u32 w) {
        mem_write32(at, w);
        at += 4;
    };
    auto maybe_prefix = [&] {
        if (prefixed) put(VPFXS_IDENTITY);
    };
    maybe_prefix();
    put(op(VMMUL, M(2), E(0), M(1)));
    maybe_prefix();
    put(op(VMMUL, M(3), E(2), M(1)));
    put(op(VMMOV, M(0), M(3), 0));
    for (u32 v = 0; v < 3; ++v) {
        maybe_prefix();
        put(op(VTFM4, Rq(5, v), E(0), Rq(4, v)));
        maybe_prefix();
        put(op(VTFM4, Rq(6, v), E(0), Rq(4, v)) & ~0x80u);  // vhtfm4: size code 2
    }
    const u32 back = (bench::LOOP_BASE - (at + 4)) / 4;
    put(0x10000000 | (back & 0xFFFF));                  // b LOOP_BASE
    put(op(0x60000000, Rq(7, 0), Rq(7, 0), Rq(7, 1)));  // vadd.q in the delay slot
}

// The matrices the loop starts from. Repeated products of them grow (the rows of the
// second sum to 1.002) and overflow within a few frames, and arithmetic on infinities
// and NaNs runs at another speed, so every frame starts from them again.
void load_matrices() {
    for (u32 k = 0; k < 16; ++k) cpu.vpr[k] = (k % 5 == 0) ? 1.0f : 0.0f;
    for (u32 k = 0; k < 16; ++k) cpu.vpr[16 + k] = (k % 5 == 0) ? 0.999f : 0.001f;
    for (u32 k = 64; k < 80; ++k) cpu.vpr[k] = 0.5f;
}

void setup(bool prefixed) {
    mem_alloc();
    mem_clear();
    cpu_detach_hooks();
    cpu_power_on();
    load_matrices();
    place_vector_loop(prefixed);
    cpu.pc = bench::LOOP_BASE;
}

// One frame per iteration, each from the same matrices.
void run_vector_frames(benchmark::State& st) {
    run_state s;
    s.loaded = s.running = 1;
    for (auto _ : st) {
        load_matrices();
        run_frame(s);
    }
    st.counters["guest_MIPS"] =
        benchmark::Counter(static_cast<double>(s.instructions) / 1e6, benchmark::Counter::kIsRate);
}

void BM_VectorFrames(benchmark::State& st) {
    setup(false);
    run_vector_frames(st);
}
BENCHMARK(BM_VectorFrames)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_VectorFramesWithPrefixes(benchmark::State& st) {
    setup(true);
    run_vector_frames(st);
}
BENCHMARK(BM_VectorFramesWithPrefixes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
