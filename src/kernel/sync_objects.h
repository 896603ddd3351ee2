#pragma once

// Semaphores, event flags and callbacks. Their waiting side is the wait machinery of
// the threads: a thread that cannot proceed records a psp_wait and gives up the
// processor; signalling runs wake_waiters, and the scheduler's scan releases waiters
// too. Waiters are released in thread-list order, never in the order they began to
// wait. Callbacks are recorded and never called. Deleting a semaphore, event flag or
// callback frees its record (waits on it are dropped first); creating one beyond its
// list's cap gives the handheld's no-memory code.

#include "core/types.h"

// Event-flag wait modes.
inline constexpr u32 EVENT_WAIT_OR = 0x01;     // any of the wanted bits (else all)
inline constexpr u32 EVENT_WAIT_CLEAR = 0x20;  // matched bits are cleared when met

struct psp_semaphore {
    u32 uid;
    char name[36];
    i32 max_count;  // as created; never enforced
    i32 init_count;
    i32 count;
};

struct psp_event_flag {
    u32 uid;
    char name[36];
    u32 attr;  // as created; not interpreted
    u32 pattern;
    u32 option;  // guest address of the creation options; kept only
};

struct psp_callback {
    u32 uid;
    char name[40];
    u32 func;
    u32 arg;
};

// True when an event-flag wait for bits in mode is met by pattern (AND: all bits and
// not none; OR: any); m receives pattern & bits.
inline bool event_wait_met(u32 pattern, u32 bits, u32 mode, u32& m) {
    m = pattern & bits;
    if (mode & EVENT_WAIT_OR) return m != 0;
    return m == bits && m != 0;
}

// Installs the semaphore, event-flag and callback functions.
void install_sync_handlers();
