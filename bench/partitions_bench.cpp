// The range allocator of guest RAM under a program that makes many small blocks, and
// the list sort that the scheduler and the allocator rely on. Blocks are made and
// freed through the guest functions' handlers (reached by table slot, as an import
// stub reaches them), on a kernel booted as a load leaves it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "foundation/llist.h"
#include "kernel/kernel.h"
#include "kernel/memory_partitions.h"
#include "kernel/syscall_table.h"
#include "loader/program_boot.h"

namespace {

void boot() {
    kernel_reset(kernel);
    boot_threads(kernel, 0x08000100, 0);
}

u32 slot_of(const char* name) {
    return static_cast<u32>(find_name(name));
}

enum class order { forward, backward };

// N one-byte blocks, then all of them freed (oldest first or newest first). One
// iteration is the whole run; the machine is booted afresh outside the timing.
void alloc_then_free(benchmark::State& st, order how) {
    mem_alloc();
    mem_clear();
    cpu_power_on();
    kernel_attach();
    const u32 alloc = slot_of("sceKernelAllocPartitionMemory");
    const u32 release = slot_of("sceKernelFreePartitionMemory");
    const auto n = static_cast<std::size_t>(st.range(0));
    std::vector<u32> uids(n);
    i32 booted = 0;  // the ranges a boot records (the main thread's stack)
    for (auto _ : st) {
        st.PauseTiming();
        boot();
        booted = kernel.segments.count;
        st.ResumeTiming();
        for (std::size_t i = 0; i < n; ++i) {
            cpu.gpr[4] = 2;
            cpu.gpr[5] = 0;
            cpu.gpr[6] = 0;
            cpu.gpr[7] = 1;
            call_by_index(alloc);
            uids[i] = cpu.gpr[2];
        }
        for (std::size_t i = 0; i < n; ++i) {
            cpu.gpr[4] = uids[how == order::forward ? i : n - 1 - i];
            call_by_index(release);
        }
        benchmark::DoNotOptimize(kernel.segments.count);
    }
    if (kernel.segments.count != booted || kernel.blocks.count != 0)
        st.SkipWithError("blocks were not all freed");
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * n));
    kernel_reset(kernel);
    kernel_detach();
}

void BM_AllocThenFreeOldestFirst(benchmark::State& st) {
    alloc_then_free(st, order::forward);
}
BENCHMARK(BM_AllocThenFreeOldestFirst)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

void BM_AllocThenFreeNewestFirst(benchmark::State& st) {
    alloc_then_free(st, order::backward);
}
BENCHMARK(BM_AllocThenFreeNewestFirst)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

// The worst a guest can make one call cost: with the cap of live blocks reached less
// one, each pair of calls allocates a block (a walk over every range) and frees it.
void BM_AllocFreeAtTheBlockLimit(benchmark::State& st) {
    mem_alloc();
    mem_clear();
    cpu_power_on();
    kernel_attach();
    boot();
    const u32 alloc = slot_of("sceKernelAllocPartitionMemory");
    const u32 release = slot_of("sceKernelFreePartitionMemory");
    for (u32 i = 1; i < kernel.blocks.cap; ++i) {
        cpu.gpr[4] = 2;
        cpu.gpr[5] = 0;
        cpu.gpr[6] = 0;
        cpu.gpr[7] = 1;
        call_by_index(alloc);
    }
    for (auto _ : st) {
        cpu.gpr[4] = 2;
        cpu.gpr[5] = 0;
        cpu.gpr[6] = 0;
        cpu.gpr[7] = 1;
        call_by_index(alloc);
        cpu.gpr[4] = cpu.gpr[2];
        call_by_index(release);
    }
    if (cpu.gpr[2] != 0) st.SkipWithError("the block was not freed");
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * 2));
    kernel_reset(kernel);
    kernel_detach();
}
BENCHMARK(BM_AllocFreeAtTheBlockLimit)->Unit(benchmark::kMicrosecond);

// Payloads are keys in the pointer itself; nothing to release.
class key_list : public LList {
public:
    ~key_list() override { Clear(); }
    void FreeObject(void*) override {}
};

std::int32_t by_key(void* a, void* b) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

// A list of N pseudo-random keys (many ties) sorted; refilled outside the timing.
void BM_SortLongList(benchmark::State& st) {
    const auto n = static_cast<std::uint32_t>(st.range(0));
    key_list list;
    for (auto _ : st) {
        st.PauseTiming();
        list.Clear();
        std::uint32_t x = 12345;
        for (std::uint32_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            list.Add(reinterpret_cast<void*>(static_cast<std::uintptr_t>((x >> 16) % 1000 + 1)));
        }
        st.ResumeTiming();
        list.Sort(by_key);
        benchmark::DoNotOptimize(list.head);
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * n));
}
BENCHMARK(BM_SortLongList)->Arg(256)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
