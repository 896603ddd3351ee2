#pragma once

// The kernel context: every list of guest-visible objects, in one record that lives
// as long as the application. kernel_reset empties it before every load.
//
// Setup: call kernel_attach() once (after mem_alloc); it installs every system
// function's handler into the table and plugs the kernel into the interpreter
// (dispatch by slot and by code, the thread switch). kernel_detach() undoes the
// interpreter hooks.

#include <string>

#include "kernel/file_services.h"
#include "kernel/kernel_objects.h"
#include "kernel/memory_partitions.h"
#include "kernel/threads.h"
#include "kernel/unknown_imports.h"

// A module the guest loaded with sceKernelLoadModule.
struct psp_module {
    u32 uid;
    u32 base;  // load address
    u32 low;   // the guest memory its image takes: [low, high)
    u32 high;
    u8 stopped;  // sceKernelStopModule ran
};

struct psp_kernel {
    psp_kernel() = default;
    psp_kernel(const psp_kernel&) = delete;
    psp_kernel& operator=(const psp_kernel&) = delete;
    // Resets, then the lists go in reverse order.
    ~psp_kernel();

    psp_thread_list threads;
    psp_segment_list segments;  // used guest memory ranges, sorted by address
    psp_object_list blocks;     // psp_memory_block
    psp_object_list callbacks;  // psp_callback
    psp_file_list files;
    psp_object_list semaphores;   // psp_semaphore
    psp_object_list event_flags;  // psp_event_flag
    psp_object_list modules;      // psp_module
    psp_dir_list dirs;
    std::string io_cwd;  // the guest's current directory below the program's (sceIoChdir)
    unimplemented_calls unimplemented;  // unknown imports and the calls without a handler
};

// The one kernel context.
extern psp_kernel kernel;

// Empties every list (open files and listings are closed), restarts every UID count
// at 1 and leaves no current thread; the interpreter's slice counters stop pointing
// into the released threads.
void kernel_reset(psp_kernel& k);

// Installs the handlers and sets the interpreter's hooks (cpu_hle_dispatch =
// call_by_index, cpu_syscall_dispatch = call_by_code, cpu_thread_switch =
// thread_switch). Safe to call more than once.
void kernel_attach();
void kernel_detach();

// The guest ends itself (sceKernelExitGame, sceKernelExitGameWithStatus): the calling
// thread is left waiting for nothing, so that no further instruction of it runs, and
// its slice ends; then this hook, set by the front end, is called with the exit
// status (0 for sceKernelExitGame). The headless runner ends the run; the window
// stops the emulation as its Stop command does. Both cut the current frame at once
// (end_frame), so no other thread runs on either. Null: the other threads run on.
using kernel_exit_hook = void (*)(u32 status);
extern kernel_exit_hook kernel_exit_game;

// The handlers of the two exit functions (installed with the other system services).
i32 sce_kernel_exit_game();
i32 sce_kernel_exit_game_with_status();
