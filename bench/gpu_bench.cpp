// GE drawing speed on the machine's OpenGL (llvmpipe headless): one frame is one
// display list as the usual SDK sends it (a clear, the texture commands, the matrices,
// then textured, coloured 3-D triangles in one or many draws), queued and run as
// sceGeDrawSync runs it, with the read-back of the picture. Reported as frames per
// host second.

#include <benchmark/benchmark.h>

#include <bit>
#include <string>

#include "core/memory.h"
#include "gpu/display_output.h"
#include "gpu/ge_list_queue.h"
#include "gpu/ge_state.h"
#include "gpu/gl_backend.h"
#include "gpu/vertex_decoder.h"
#include "platform/gl_context.h"

namespace {

constexpr u32 LIST = 0x08100000;
constexpr u32 VERTS = 0x08400000;
constexpr u32 CLEAR_VERTS = 0x08300000;
constexpr u32 TEX = 0x08200000;
constexpr u32 TRIANGLES = 2 | 7 << 2 | 3 << 7;  // uv16, 8888, float xyz
constexpr u32 CLEAR = 1u << 23 | 7 << 2 | 2 << 7;

u32 w(u32 cmd, u32 arg) {
    return (cmd << 24) | (arg & 0xFFFFFF);
}

// Small triangles spread over the screen, each with its own colour and texture
// coordinates over a 64 x 64 8-8-8-8 texture; returns the list's end address.
u32 build_frame(u32 triangles, u32 draws) {
    mem_clear();
    for (u32 i = 0; i < 64 * 64; ++i) mem_write32(TEX + 4 * i, 0xFF000000u | (i * 2654435761u));
    const vertex_format f = decode_vertex_type(TRIANGLES);
    for (u32 t = 0; t < triangles; ++t) {
        const float cx = -0.9f + 1.8f * static_cast<float>(t % 40) / 40.0f;
        const float cy = -0.9f + 1.8f * static_cast<float>((t / 40) % 25) / 25.0f;
        const float corner[3][2] = {{0, 0}, {0.08f, 0}, {0, 0.1f}};
        for (u32 c = 0; c < 3; ++c) {
            const u32 a = VERTS + (3 * t + c) * f.size;
            mem_write16(a + f.tc_offset, static_cast<u16>(corner[c][0] * 400000));
            mem_write16(a + f.tc_offset + 2, static_cast<u16>(corner[c][1] * 300000));
            mem_write32(a + f.color_offset, 0xFF000000u | (t * 0x10305));
            mem_write32(a + f.position_offset, std::bit_cast<u32>(cx + corner[c][0]));
            mem_write32(a + f.position_offset + 4, std::bit_cast<u32>(cy + corner[c][1]));
            mem_write32(a + f.position_offset + 8, 0);
        }
    }
    const vertex_format cf = decode_vertex_type(CLEAR);
    mem_write32(CLEAR_VERTS + cf.color_offset, 0xFF202020);
    mem_write16(CLEAR_VERTS + cf.size + cf.position_offset, 480);
    mem_write16(CLEAR_VERTS + cf.size + cf.position_offset + 2, 272);
    mem_write32(CLEAR_VERTS + cf.size + cf.color_offset, 0xFF202020);

    u32 a = LIST;
    auto put = [&a](u32 word) {
        mem_write32(a, word);
        a += 4;
    };
    put(w(0x10, 0x080000));
    // The clear, as sceGuClear sends it.
    put(w(0xD3, 1 | 5 << 8));
    put(w(0x12, CLEAR));
    put(w(0x01, CLEAR_VERTS & 0xFFFFFF));
    put(w(0x04, 6 << 16 | 2));
    put(w(0xD3, 0));
    // Texture, depth test and blending, as a frame of a 3-D program sets them.
    put(w(0xC3, 3));
    put(w(0xB8, 6 | 6 << 8));
    put(w(0xA0, TEX & 0xFFFFFF));
    put(w(0xA8, 64 | ((TEX >> 24) & 0xF) << 16));
    put(w(0x1E, 1));
    put(w(0xC9, 0x100));
    put(w(0xC6, 0x0101));
    put(w(0x23, 1));
    put(w(0xDE, 7));
    put(w(0x21, 1));
    put(w(0xDF, 0x032));
    put(w(0x12, TRIANGLES));
    const u32 per_draw = triangles / draws;
    for (u32 d = 0; d < draws; ++d) {
        put(w(0x01, (VERTS + 3 * per_draw * d * f.size) & 0xFFFFFF));
        put(w(0x04, 3 << 16 | 3 * per_draw));
    }
    put(w(0x0C, 0));
    return a;
}

void BM_TexturedTriangles(benchmark::State& st) {
    std::string message;
    if (!gl_context_open(&message) || !mem_alloc()) {
        st.SkipWithError(("no OpenGL context: " + message).c_str());
        return;
    }
    const u32 triangles = static_cast<u32>(st.range(0));
    const u32 draws = static_cast<u32>(st.range(1));
    gl_backend_install();
    ge_reset();
    build_frame(triangles, draws);
    for (auto _ : st) {
        auto* list = new gpu_list{};
        list->address = LIST;
        list->format = decode_vertex_type(0);
        enqueue_list(list);
        run_lists();
        benchmark::DoNotOptimize(display_state.readback.data());
    }
    st.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
    st.counters["triangles_per_second"] = benchmark::Counter(
        static_cast<double>(st.iterations()) * triangles, benchmark::Counter::kIsRate);
    ge_reset();
    ge_output = {};
}
// Triangles per frame, draw commands per frame.
BENCHMARK(BM_TexturedTriangles)
    ->Args({10, 1})
    ->Args({1000, 1})
    ->Args({1000, 100})
    ->Args({10000, 1})
    ->Args({10000, 500})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
