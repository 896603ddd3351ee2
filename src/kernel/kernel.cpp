#include "kernel/kernel.h"

#include "core/cpu.h"
#include "kernel/syscall_table.h"

psp_kernel kernel;

psp_kernel::~psp_kernel() {
    kernel_reset(*this);
}

void kernel_reset(psp_kernel& k) {
    if (running_thread() && k.threads.IndexOf(running_thread()) > 0) set_running_thread(nullptr);
    k.threads.Clear();
    k.threads.current = nullptr;
    k.threads.current_index = -1;
    k.segments.Clear();
    k.callbacks.Clear();
    k.blocks.Clear();
    k.files.Clear();
    k.dirs.Clear();
    k.semaphores.Clear();
    k.event_flags.Clear();
    k.modules.Clear();
}

namespace {
i32 dispatch_index(u32 index) {
    return call_by_index(index);
}
}  // namespace

void kernel_attach() {
    kernel_install_handlers();
    cpu_hle_dispatch = dispatch_index;
    cpu_syscall_dispatch = call_by_code;
    cpu_thread_switch = thread_switch;
    set_running_thread(running_thread());
}

void kernel_detach() {
    cpu_detach_hooks();
}
