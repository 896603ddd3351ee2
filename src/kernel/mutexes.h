#pragma once

// Mutexes and lightweight mutexes. A mutex has one owner thread and a lock count;
// with the recursive attribute the owner may lock it again, each lock counted, and it
// is free once unlocked as many times. A thread that finds it held waits (FIFO, or by
// priority with the priority attribute) and is handed it at the last unlock. A thread
// that ends gives up the mutexes it holds.
//
// A lightweight mutex is named by a 32-byte work area in guest memory, which programs
// read: lock level, owner UID (0 when free), attributes, waiter count and the kernel
// object's UID. The kernel keeps its own record and writes the work area after every
// change; a work area whose UID names no record of its own is refused.

#include "core/types.h"

inline constexpr u32 MUTEX_ATTR_RECURSIVE = 0x200;

// The handheld's mutex codes (0x800201C3-C8), and the lightweight ones (CA-CF).
inline constexpr u32 KERNEL_ERROR_MUTEX_NOT_FOUND = 0x800201C3;
inline constexpr u32 KERNEL_ERROR_MUTEX_TRYLOCK_FAILED = 0x800201C4;
inline constexpr u32 KERNEL_ERROR_MUTEX_NOT_LOCKED = 0x800201C5;
inline constexpr u32 KERNEL_ERROR_MUTEX_LOCK_OVERFLOW = 0x800201C6;
inline constexpr u32 KERNEL_ERROR_MUTEX_UNLOCK_UNDERFLOW = 0x800201C7;
inline constexpr u32 KERNEL_ERROR_MUTEX_ALREADY_LOCKED = 0x800201C8;
inline constexpr u32 KERNEL_ERROR_LWMUTEX_NOT_FOUND = 0x800201CA;
inline constexpr u32 KERNEL_ERROR_LWMUTEX_TRYLOCK_FAILED = 0x800201CB;
inline constexpr u32 KERNEL_ERROR_LWMUTEX_NOT_LOCKED = 0x800201CC;
inline constexpr u32 KERNEL_ERROR_LWMUTEX_LOCK_OVERFLOW = 0x800201CD;
inline constexpr u32 KERNEL_ERROR_LWMUTEX_UNLOCK_UNDERFLOW = 0x800201CE;
inline constexpr u32 KERNEL_ERROR_LWMUTEX_ALREADY_LOCKED = 0x800201CF;

inline constexpr u32 LWMUTEX_WORKAREA_SIZE = 0x20;

struct psp_mutex {
    u32 uid;
    char name[36];
    u32 attr;
    i32 init_count;
    i32 lock_count;  // 0: free
    u32 owner;       // UID of the owning thread; 0 when free
    u32 workarea;    // guest address of a lightweight mutex's work area; 0 for a mutex
};

class psp_object_list;
psp_object_list& mutex_list();
psp_object_list& lwmutex_list();

// Empties both lists.
void mutexes_reset();
// Installs the mutex and lightweight-mutex functions.
void install_mutex_handlers();
