// Texture decoding: a 256 x 256 level of each kind decoded from guest RAM, reported as
// texels per second, and the texture cache's per-draw cost when the texture is current.

#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "gpu/texture_cache.h"

namespace {

constexpr u32 TEX = 0x08100000;

void BM_DecodeLevel(benchmark::State& st) {
    mem_alloc();
    mem_clear();
    for (u32 i = 0; i < 0x40000; i += 4) mem_write32(TEX + i, i * 0x9E3779B9u);
    const texture_level level{TEX, 512, 256, 256, static_cast<u32>(st.range(0))};
    const texture_mode mode{.swizzled = st.range(1) != 0};
    gpu_palette palette;
    load_clut(palette, TEX, 32);
    std::vector<u32> out;
    for (auto _ : st) {
        decode_texture_level(level, mode, palette, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(st.iterations() * 256 * 256);
}
BENCHMARK(BM_DecodeLevel)
    ->ArgNames({"format", "swizzled"})
    ->Args({TEXTURE_5650, 0})
    ->Args({TEXTURE_8888, 0})
    ->Args({TEXTURE_T8, 0})
    ->Args({TEXTURE_T4, 0})
    ->Args({TEXTURE_T16, 0})
    ->Args({TEXTURE_DXT1, 0})
    ->Args({TEXTURE_DXT5, 0})
    ->Args({TEXTURE_5650, 1});

// A draw whose texture is already uploaded: the cache only compares and binds.
void BM_CacheHit(benchmark::State& st) {
    mem_alloc();
    texture_gl_ops ops;
    ops.create = [](void*) { return 1u; };
    ops.bind = [](void*, u32) {};
    ops.upload = [](void*, u32, u32, u32, const u32*) {};
    ops.set_last_level = [](void*, u32) {};
    ops.destroy = [](void*, u32) {};
    texture_cache cache(ops);
    texture_level levels[TEXTURE_LEVELS] = {};
    for (u32 n = 0; n < 4; ++n) levels[n] = {TEX, 256u >> n, 256u >> n, 256u >> n, TEXTURE_T8};
    const texture_mode mode{.max_level = 3};
    gpu_palette palette;
    cache.use(levels, mode, palette);
    for (auto _ : st) benchmark::DoNotOptimize(cache.use(levels, mode, palette));
}
BENCHMARK(BM_CacheHit);

// The first draw of a pass: the cached texture's guest bytes (a 256 x 256 8-bit level
// and its three mipmap levels, 87 KiB) are hashed again and found unchanged.
void BM_CacheCheckAfterPass(benchmark::State& st) {
    mem_alloc();
    texture_gl_ops ops;
    ops.create = [](void*) { return 1u; };
    ops.bind = [](void*, u32) {};
    ops.upload = [](void*, u32, u32, u32, const u32*) {};
    ops.set_last_level = [](void*, u32) {};
    ops.destroy = [](void*, u32) {};
    texture_cache cache(ops);
    texture_level levels[TEXTURE_LEVELS] = {};
    for (u32 n = 0; n < 4; ++n) levels[n] = {TEX, 256u >> n, 256u >> n, 256u >> n, TEXTURE_T8};
    const texture_mode mode{.max_level = 3};
    gpu_palette palette;
    cache.use(levels, mode, palette);
    for (auto _ : st) {
        cache.memory_changed();
        benchmark::DoNotOptimize(cache.use(levels, mode, palette));
    }
}
BENCHMARK(BM_CacheCheckAfterPass);

}  // namespace

BENCHMARK_MAIN();
