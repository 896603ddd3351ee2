#pragma once

// Semaphores, event flags and callbacks. Their waiting side is the wait machinery of
// the threads: a thread that cannot proceed records a psp_wait and gives up the
// processor; a signal or a set hands the waiters what they asked for, in FIFO order
// or, with the priority attribute, by priority. Callbacks belong to the thread that
// created them; a notified callback runs on that thread when it next makes a CB wait
// (or calls sceKernelCheckCallback). Deleting an object frees its record after its
// waiters were released with the wait-delete code; creating one beyond its list's cap
// gives the handheld's no-memory code.

#include "core/types.h"

// Event-flag wait modes.
inline constexpr u32 EVENT_WAIT_OR = 0x01;     // any of the wanted bits (else all)
inline constexpr u32 EVENT_WAIT_CLEAR = 0x20;  // matched bits are cleared when met
// Event-flag attribute: more than one thread may wait at once.
inline constexpr u32 EVENT_ATTR_MULTI = 0x200;
// Waiters queue by priority (else first come, first served): semaphores, flags,
// mutexes, boxes, pipes and pools.
inline constexpr u32 ATTR_PRIORITY_QUEUE = 0x100;

inline constexpr u32 KERNEL_ERROR_UNKNOWN_SEMID = 0x80020199;
inline constexpr u32 KERNEL_ERROR_UNKNOWN_EVFID = 0x8002019A;
inline constexpr u32 KERNEL_ERROR_SEMA_ZERO = 0x800201AD;
inline constexpr u32 KERNEL_ERROR_SEMA_OVF = 0x800201AE;
inline constexpr u32 KERNEL_ERROR_EVF_COND = 0x800201AF;
inline constexpr u32 KERNEL_ERROR_EVF_MULTI = 0x800201B0;
inline constexpr u32 KERNEL_ERROR_EVF_ILPAT = 0x800201B1;

struct psp_semaphore {
    u32 uid;
    char name[36];
    i32 max_count;  // a signal past it is refused
    i32 init_count;
    i32 count;
    u32 attr;
};

struct psp_event_flag {
    u32 uid;
    char name[36];
    u32 attr;
    u32 pattern;
    u32 option;  // guest address of the creation options; kept only
    u32 init_pattern;
};

struct psp_callback {
    u32 uid;
    char name[40];
    u32 func;
    u32 arg;
    u32 thread;  // UID of the thread it runs on (its creator)
    u32 notify_count;
    u32 notify_arg;
};

// True when an event-flag wait for bits in mode is met by pattern (AND: all bits and
// not none; OR: any); m receives pattern & bits.
inline bool event_wait_met(u32 pattern, u32 bits, u32 mode, u32& m) {
    m = pattern & bits;
    if (mode & EVENT_WAIT_OR) return m != 0;
    return m == bits && m != 0;
}

// The first callback of that thread with notifications pending, or null.
psp_callback* first_notified_callback(u32 thread_uid);
// A callback returned with v0 = result: a nonzero result deletes it.
void callback_returned(u32 callback_uid, u32 result);
// The callback given to sceKernelRegisterExitCallback (0: none).
u32 exit_callback_uid();

// Empties the lists of the families kept beside the kernel context (mutexes,
// lightweight mutexes, boxes, pipes, pools, alarms, timers) and forgets the exit
// callback.
void sync_objects_reset();

// Installs the semaphore, event-flag and callback functions.
void install_sync_handlers();
