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

std::vector<u8> one_header_repeated(u32 type, u32 flags, u32 address) {
    std::vector<u8> f(65535 * 40, 0);
    put32(f, 0, 0x464C457F);
    put16(f, E_TYPE, 0xFFA0);
    put16(f, E_MACHINE, 8);
    put32(f, E_SHOFF, 52);
    put16(f, E_SHENTSIZE, 0);
    put16(f, E_SHNUM, 0xFFFF);
    put32(f, 52 + SH_TYPE, type);
    put32(f, 52 + SH_FLAGS, flags);
    put32(f, 52 + SH_ADDR, address);
    put32(f, 52 + SH_SIZE, 0xFFFFFFFF);
    // Relocation entries everywhere after the header: type 5 on word 0.
    for (size_t at = 96; at + 8 <= f.size(); at += 8) put32(f, at + 4, 5);
    return f;
}

std::vector<u8> many_sections() {
    std::vector<u8> f(52 + 65535 * 40, 0);
    put32(f, 0, 0x464C457F);
    put16(f, E_MACHINE, 8);
    put32(f, E_ENTRY, 0x08804000);
    put32(f, E_SHOFF, 52);
    put16(f, E_SHENTSIZE, 40);
    put16(f, E_SHNUM, 0xFFFF);
    for (u32 i = 0; i < 65535; ++i) {
        const size_t h = 52 + static_cast<size_t>(i) * 40;
        put32(f, h + SH_TYPE, 8);
        put32(f, h + SH_FLAGS, 2);
        put32(f, h + SH_ADDR, 0x09000000 - 16 * i);
    }
    return f;
}

void BM_LoadGarbledImage(benchmark::State& st) {
    std::vector<u8> file;
    switch (st.range(0)) {
        case 0: file = one_header_repeated(8, 2, 0x08800000); break;  // zero fill
        case 1: file = one_header_repeated(1, 2, 0x08800000); break;  // copy
        case 2: file = one_header_repeated(0x700000A0, 0, 0); break;  // relocations
        default: file = many_sections(); break;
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
