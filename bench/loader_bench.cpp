// How long the loader takes on the worst garbled files: one section header claiming
// 4 GiB of data, zero fill or relocations, repeated 65535 times through an entry size
// of 0, and 65535 distinct empty sections. The loader's bounds keep each load well
// under a second; this reports the time per load.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/kernel.h"
#include "loader/elf_builder.h"
#include "loader/program_boot.h"

namespace {

using namespace elf_test;

void BM_LoadGarbledImage(benchmark::State& st) {
    std::vector<u8> file;
    switch (st.range(0)) {
        case 0: file = repeated_header_image(8, 2, 0x08800000); break;  // zero fill
        case 1: file = repeated_header_image(1, 2, 0x08800000); break;  // copy
        case 2: file = repeated_header_image(0x700000A0, 0, 0); break;  // relocations
        default: file = many_sections_image(); break;
    }
    char path[] = "/tmp/oru-loader-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
        st.SkipWithError("cannot write the image file");
        return;
    }
    close(fd);
    mem_alloc();
    cpu_power_on();
    kernel_attach();
    for (auto _ : st) {
        st.PauseTiming();
        cpu_reset();
        mem_clear();
        kernel_reset(kernel);
        st.ResumeTiming();
        u32 gp = 0;
        benchmark::DoNotOptimize(load_program(kernel, path, &gp));
    }
    kernel_reset(kernel);
    kernel_detach();
    std::remove(path);
}
BENCHMARK(BM_LoadGarbledImage)
    ->ArgName("file")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
