// A read storm: a guest makes a sparse file of 4 GiB and reads it in 512 MiB counts.
// Each call stores what fits in guest memory and skips the rest, so its host time
// follows the bytes that land (at most the 24 MiB from 0x08800000 to the end of RAM),
// not the count. Reported per call, with the guest cycles charged per host second: the
// guest pays 1 cycle per 16 bytes that land (200 + landed / 64 units, 4 cycles each), so
// a storm runs at a steady share of real time (333 million cycles per guest second)
// instead of holding one frame for minutes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"

namespace {

// A fresh machine with the kernel attached, working in a scratch directory that holds
// the sparse file.
class storm {
public:
    explicit storm(unsigned long long size) {
        mem_alloc();
        mem_clear();
        cpu_power_on();
        kernel_reset(kernel);
        kernel_attach();
        saved_ = std::filesystem::current_path();
        std::string dir = (std::filesystem::temp_directory_path() / "oru_bench_XXXXXX").string();
        if (!mkdtemp(dir.data())) std::abort();
        dir_ = dir;
        std::filesystem::current_path(dir_);
        const int fd = ::open("storm.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
        ::close(fd);
        const char name[] = "storm.bin";
        for (u32 i = 0; i < sizeof name; ++i) mem_write8(0x08100000 + i, static_cast<u8>(name[i]));
        uid_ = call("sceIoOpen", 0x08100000, 0x0001, 0);
        if (uid_ == 0xFFFFFFFF) std::abort();
    }
    ~storm() {
        kernel_reset(kernel);
        kernel_detach();
        std::filesystem::current_path(saved_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // One sceIoRead; at the end of the file, back to its start.
    u32 read(u32 address, u32 count) {
        const u32 n = call("sceIoRead", uid_, address, count);
        if (n == 0) call("sceIoLseek32", uid_, 0, 0);
        return n;
    }
    // Guest cycles charged so far, as the interpreter charges an import-stub call.
    double cycles = 0;

private:
    u32 call(const char* name, u32 a0, u32 a1, u32 a2) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cycles += 4.0 * call_by_index(static_cast<u32>(find_name(name))) + 16;
        return cpu.gpr[2];
    }
    std::filesystem::path saved_, dir_;
    u32 uid_ = 0;
};

constexpr unsigned long long k4GiB = 0x100000000ull;
constexpr u32 k512MiB = 0x20000000;

// Arg 0: into RAM from 0x08800000 (24 MiB land); 1: into unmapped memory (none land).
void BM_ReadStorm512MiB(benchmark::State& st) {
    const u32 address = st.range(0) == 0 ? 0x08800000 : 0x0A000000;
    storm s(k4GiB - 1);  // positions stay below 4 GiB, where Seek can reach them
    double counted = 0;
    for (auto _ : st) counted += s.read(address, k512MiB);
    st.counters["guest_bytes_per_call"] =
        benchmark::Counter(counted, benchmark::Counter::kAvgIterations);
    st.counters["guest_cycles"] = benchmark::Counter(s.cycles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadStorm512MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// For comparison: the 4 KiB reads a program makes when it loads its data.
void BM_Read4KiB(benchmark::State& st) {
    storm s(k4GiB - 1);
    for (auto _ : st) benchmark::DoNotOptimize(s.read(0x08800000, 0x1000));
}
BENCHMARK(BM_Read4KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
