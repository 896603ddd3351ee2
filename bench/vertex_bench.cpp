// Vertex decoding speed: one draw of textured, coloured vertices as the usual SDK sends
// them (3-D triangles with 16-bit texture coordinates, 8-8-8-8 colour and float
// positions, plain or through a 16-bit index buffer, and through-mode sprites),
// reported as guest vertices decoded per second.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory.h"
#include "gpu/vertex_decoder.h"

namespace {

constexpr u32 VERTS = 0x08400000;
constexpr u32 INDICES = 0x08800000;
constexpr float AMBIENT[4] = {1, 1, 1, 1};

// Fills the vertex array with varied bytes and the index buffer with a permutation.
void fill(u32 count, u32 size) {
    mem_alloc();
    mem_clear();
    for (u32 i = 0; i < count * size; ++i) mem_write8(VERTS + i, (i * 37 + 11) & 0xFF);
    for (u32 i = 0; i < count; ++i) mem_write16(INDICES + 2 * i, (i * 7919) % count);
}

void run(benchmark::State& st, u32 word, u32 prim) {
    const u32 count = static_cast<u32>(st.range(0));
    const vertex_format f = decode_vertex_type(word);
    fill(count, f.size);
    std::vector<decoded_vertex> out;
    for (auto _ : st) {
        const draw_result r = decode_draw(f, prim, count, VERTS, INDICES, AMBIENT, out);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(static_cast<i64>(st.iterations()) * count);
}

constexpr u32 TRIANGLES_3D = 2 | 7 << 2 | 3 << 7;           // uv16, 8888, float xyz
constexpr u32 SPRITES_2D = 1u << 23 | 2 | 7 << 2 | 2 << 7;  // through, uv16, 8888, xyz16

void BM_Triangles(benchmark::State& st) {
    run(st, TRIANGLES_3D, 3);
}
void BM_IndexedTriangles(benchmark::State& st) {
    run(st, TRIANGLES_3D | 2 << 11, 3);
}
void BM_Sprites(benchmark::State& st) {
    run(st, SPRITES_2D, 6);
}
BENCHMARK(BM_Triangles)->Arg(3000)->Arg(65535);
BENCHMARK(BM_IndexedTriangles)->Arg(3000)->Arg(65535);
BENCHMARK(BM_Sprites)->Arg(3000)->Arg(65534);

}  // namespace

BENCHMARK_MAIN();
