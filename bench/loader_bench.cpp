// How long the loader takes on the worst garbled files: one section header claiming
// 4 GiB of data, zero fill or relocations, repeated 65535 times through an entry size
// of 0, and 65535 distinct one-byte sections. The loader's bounds keep each load well
// under a second; this reports the time per load. The last file is a sane module
// whose 512 KiB of text take a word relocation every 4 bytes, each looked up among
// the image's 64 sections before it is applied.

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

std::vector<u8> relocated_module() {
    constexpr u32 SECTIONS = 64;
    constexpr u32 SECTION_SIZE = 0x2000;
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    std::vector<reloc> rel;
    for (u32 i = 0; i < SECTIONS; ++i) {
        const u32 address = i * SECTION_SIZE;
        img.add_data(".text" + std::to_string(i), address, std::vector<u8>(SECTION_SIZE, 0));
        for (u32 at = 0; at < SECTION_SIZE; at += 4) rel.push_back({address + at, 2});
    }
    img.add_relocs(".rel.text", 0x700000A0, 0, rel);
    return img.build();
}

void BM_LoadGarbledImage(benchmark::State& st) {
    std::vector<u8> file;
    switch (st.range(0)) {
        case 0: file = repeated_header_image(8, 2, 0x08800000); break;  // zero fill
        case 1: file = repeated_header_image(1, 2, 0x08800000); break;  // copy
        case 2: file = repeated_header_image(0x700000A0, 0, 0); break;  // relocations
        case 3: file = many_sections_image(); break;
        default: file = relocated_module(); break;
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
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
