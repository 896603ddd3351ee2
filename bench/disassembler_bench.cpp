// The disassembler scans its pattern table once per line, for every visible line of
// the code view on each repaint: the cost of a screen of lines, and of the words that
// scan the whole table.

#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "debugger/disassembler.h"

namespace {

constexpr u32 base = 0x08804000;
constexpr int screen_lines = 64;

// A function's worth of ordinary code, VFPU code and import stubs, repeated.
void fill_screen() {
    static const u32 words[] = {
        0x27BDFFF0, 0xAFBF000C, 0x0C201000, 0x00000000, 0x8FBF000C, 0x03E00008,
        0x27BD0010, 0x3C048800, 0x34841234, 0x10400003, 0xC7AC0008, 0x46062080,
        0xD8000000, 0x60008180, 0xF008A480, 0xFC000005, 0x00000000, 0xD0004DE0,
    };
    for (int i = 0; i < screen_lines; ++i)
        mem_write32(base + 4 * i, words[i % (sizeof words / sizeof words[0])]);
}

void BM_DisassembleScreen(benchmark::State& state) {
    mem_alloc();
    fill_screen();
    char out[DISASM_LINE_MAX];
    for (auto _ : state) {
        for (int i = 0; i < screen_lines; ++i) {
            disassemble(base + 4 * i, out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * screen_lines);
}
BENCHMARK(BM_DisassembleScreen);

// A word no pattern matches tries all of them.
void BM_DisassembleUnknown(benchmark::State& state) {
    mem_alloc();
    mem_write32(base, 0x7C00003F);
    char out[DISASM_LINE_MAX];
    for (auto _ : state) {
        disassemble(base, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisassembleUnknown);

}  // namespace

BENCHMARK_MAIN();
