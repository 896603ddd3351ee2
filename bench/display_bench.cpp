// The display's share of each frame: draw_frame composing the 480 x 272 image from a
// frame buffer in each format and the read-back picture, reported as frames per host
// second. A frame buffer near the end of VRAM wraps to its start, one line in the middle.

#include <benchmark/benchmark.h>

#include <cstring>

#include "core/memory.h"
#include "gpu/display_output.h"

namespace {

void BM_DrawFrame(benchmark::State& st) {
    mem_alloc();
    mem_clear();
    reset_gpu();
    for (u32 i = 0; i < MEM_VRAM_SIZE; ++i) mem_vram_base[i] = static_cast<u8>(i * 7);
    for (std::size_t i = 0; i < display_state.readback.size(); ++i)
        display_state.readback[i] = static_cast<u32>(i * 0x01010101u);
    const u32 address = st.range(1) ? 0x041F0100 : 0x04000000;
    set_frame_buffer(address, 512, static_cast<i32>(st.range(0)), 0);
    for (auto _ : st) {
        draw_frame();
        benchmark::DoNotOptimize(display_state.image.data());
    }
    st.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawFrame)
    ->ArgNames({"format", "wrapping"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
