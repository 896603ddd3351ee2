#pragma once

// Message pipes: byte streams through a ring buffer of guest memory taken from the
// partitions at creation (none for a buffer size of 0: then bytes pass only from a
// waiting sender to a receiver, or the other way round). A send or a receive moves
// everything it asks for (wait mode 0) or as much as it can, at least one byte (wait
// mode 1), in one go, or waits; waiters are retried after every transfer, in FIFO or
// priority order, and a waiter is never served out of turn. The ring is filled and
// drained with at most two moves, never a per-byte loop.

#include "core/types.h"

inline constexpr u32 KERNEL_ERROR_UNKNOWN_MPPID = 0x8002019E;
inline constexpr u32 KERNEL_ERROR_MPP_FULL = 0x800201B3;
inline constexpr u32 KERNEL_ERROR_MPP_EMPTY = 0x800201B4;
inline constexpr u32 PIPE_WAIT_ALL = 0;
inline constexpr u32 PIPE_WAIT_ASAP = 1;

struct psp_pipe {
    u32 uid;
    char name[36];
    u32 attr;
    u32 buffer;  // guest address of the ring; 0 for none
    u32 size;
    u32 head;  // offset of the first byte queued
    u32 used;
};

void message_pipes_reset();
void install_message_pipe_handlers();
