#include "kernel/kernel.h"

#include "core/cpu.h"
#include "kernel/module_services.h"
#include "kernel/pad_services.h"
#include "kernel/power_utility.h"
#include "kernel/rtc.h"
#include "kernel/syscall_table.h"
#include "kernel/system_info.h"

psp_kernel kernel;
kernel_exit_hook kernel_exit_game = nullptr;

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
    k.io_cwd.clear();
    k.semaphores.Clear();
    k.event_flags.Clear();
    k.modules.Clear();
    k.unimplemented.clear();
    if (&k == &kernel) {
        thread_manager_reset();
        system_modules_reset();
        system_info_reset();
        power_reset();
        rtc_reset();
        pad_services_reset();
    }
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

namespace {

// The cost of either exit call; nothing of the guest runs after it.
constexpr i32 EXIT_GAME_COST = 100;

i32 exit_game(u32 status) {
    if (psp_thread* t = running_thread()) {
        // Waiting for nothing: no wake-up, resume or time-out meets it, and the
        // scheduler's fallback runs the idle thread rather than a waiting one, so the
        // thread never runs on from the call (a new start begins at its entry).
        t->state = THREAD_WAITING;
        t->slice_used = t->slice_limit;
    }
    if (kernel_exit_game) kernel_exit_game(status);
    return EXIT_GAME_COST;
}

}  // namespace

i32 sce_kernel_exit_game() {
    return exit_game(0);
}

i32 sce_kernel_exit_game_with_status() {
    return exit_game(cpu.gpr[4]);
}
