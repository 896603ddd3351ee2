#pragma once

// What the kernel benchmarks share: a fresh machine with the kernel attached, booted
// by the loader's boot_threads (the idle thread and the ready main thread, current,
// at entry), and its tear-down.

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/kernel.h"
#include "loader/program_boot.h"

namespace bench {

inline void boot(u32 entry) {
    mem_alloc();
    mem_clear();
    cpu_detach_hooks();
    cpu_power_on();
    kernel_reset(kernel);
    kernel_attach();
    boot_threads(kernel, entry, 0);
}

inline void finish() {
    kernel_reset(kernel);
    kernel_detach();
}

}  // namespace bench
