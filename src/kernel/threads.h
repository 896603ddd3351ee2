#pragma once

// Guest threads and their scheduler. Each guest thread keeps a full copy of the
// processor state while it does not run; the running thread's state lives in `cpu`.
// The interpreter charges every step to the running thread's time slice; when the
// slice is spent it calls thread_switch, which parks the context, asks schedule for
// the next thread (round-robin over the list, waits tested on the way) and loads it.
// Priorities only order the list (on every start) and size the slices. A thread gives
// up the processor early by setting its slice_used to its slice_limit: the step's own
// cost then pushes it past the limit and the switch happens at the end of that step.

#include "core/cpu.h"
#include "core/types.h"
#include "foundation/llist.h"
#include "kernel/kernel_objects.h"

// State bits; the scheduler looks at state & THREAD_STATE_MASK.
inline constexpr i32 THREAD_READY = 0x01;
inline constexpr i32 THREAD_DELETED = 0x02;
inline constexpr i32 THREAD_SLEEPING = 0x04;
inline constexpr i32 THREAD_WAITING = 0x08;
inline constexpr i32 THREAD_SUSPENDED = 0x10;
inline constexpr i32 THREAD_STATE_MASK = 0x1F;

// Wait kinds.
inline constexpr i32 WAIT_SEMA = 1;
inline constexpr i32 WAIT_DELAY = 2;
inline constexpr i32 WAIT_EVENT_FLAG = 3;
inline constexpr i32 WAIT_VBLANK = 4;

inline constexpr u32 CYCLES_PER_MICROSECOND = 333;

// One pending wait (a raw block owned by its thread).
struct psp_wait {
    i32 type;
    // The psp_semaphore or psp_event_flag waited on (null when the UID named none);
    // for WAIT_VBLANK the in_vblank value seen when the wait began; null for a delay.
    void* object;
    // Time-out in cycles, 0 for none. Kept 64-bit so that long delays do not wrap.
    u64 timeout;
    u32 args[4];  // extra words: for an event flag the wanted bits and the wait mode
};

// A guest thread; its list elements are its pending waits.
class psp_thread : public LList {
public:
    psp_thread();
    ~psp_thread() override;
    void FreeObject(void* payload) override;

    psp_wait* wait_at(u32 position) { return static_cast<psp_wait*>(GetAt(position + 1)); }

    cpu_context context;  // registers while not running; context.pc = entry at creation
    i32 state = 0;
    u32 slice_used = 0;
    u32 stack_size = 0;
    u32 entry = 0;
    u32 slice_limit = 0;
    u64 wait_start = 0;  // total_cycles when the thread last began to wait
    i32 priority = 0;    // smaller sorts first
    // The stack block from the first start (size 0: none): the stack, then arg_room
    // bytes for the arguments, which lie from stack_top upward.
    u32 stack_block = 0;
    u32 stack_block_size = 0;
    u32 stack_top = 0;
    u32 arg_room = 0;
    char name[36] = {};
    u32 uid = 0;
};

// Live threads at most. A thread record holds a whole register context (about 1 KB
// of host memory) and, once started, a guest stack; real programs run a few dozen.
inline constexpr u32 THREAD_CAP = 4096;

// The thread list; a thread keeps its uid as its last field.
class psp_thread_list : public psp_object_list {
public:
    psp_thread_list() : psp_object_list(THREAD_CAP) {}
    ~psp_thread_list() override { Clear(); }
    void FreeObject(void* payload) override;  // deletes the thread

    psp_thread* thread(u32 uid) { return static_cast<psp_thread*>(get_object(uid)); }
    // By position: a walk from the head, for tests and tools (the scheduler walks nodes).
    psp_thread* at(u32 position) { return static_cast<psp_thread*>(GetAt(position + 1)); }

    psp_thread* current = nullptr;  // the thread that runs now
    i32 current_index = -1;         // its 0-based position; -1 for none

protected:
    u32 uid_of(const void* payload) const override;
    void set_uid(void* payload, u32 uid) override;
};

// slice_limit for a priority: (213120 - 3330 x priority) / 32, truncated toward zero.
// A priority whose formula gives 0 or less gets 0 (it switches after every step);
// the limit is capped at 0x7FFFFFFF so that giving up the processor can never wrap.
u32 thread_slice_limit(i32 priority);

// A new dormant thread appended to the list; its UID or -1.
i32 create_thread(psp_thread_list& list, const char* name, u32 entry, u32 stack_size, i32 priority);
// Starts (or restarts) a thread, copying arg_length bytes from arg_address to its
// stack top (a1) and sorting the list by priority. 1; -1 for an unknown UID; or the
// handheld's error code, with the thread left as it was: KERNEL_ERROR_NO_MEMORY when
// the stack block that would also hold the arguments finds no room (or the stack
// size wraps when rounded up, or a restart brings more argument bytes than its
// block holds), KERNEL_ERROR_ILLEGAL_ADDR when the arguments do not lie in RAM.
i32 start_thread(psp_thread_list& list, u32 uid, u32 arg_length, u32 arg_address);
inline constexpr u32 KERNEL_ERROR_ILLEGAL_ADDR = 0x800200D3;

// Deletes a thread: its record is freed and its stack block given back. The running
// (or current) thread is only marked THREAD_DELETED and ends its slice; it is freed
// at the switch that follows, once nothing points into it. 1, or -1 for none.
i32 delete_thread(psp_thread_list& list, u32 uid);

// Satisfies the wait at once or records it and ends the thread's slice. The time-out
// is in microseconds (0: none); extra words after the first zero one are not kept.
void begin_wait(psp_thread* thread, i32 type, void* object, u32 timeout_us, u32 x0 = 0, u32 x1 = 0,
                u32 x2 = 0, u32 x3 = 0);
// Tests the thread's waits (only those of the given type unless it is 0); the first
// one met is removed, the thread made runnable with v0 = 0, and 1 returned.
i32 check_waits(psp_thread* thread, i32 type);
// check_waits(t, type) for every thread from the head of the list.
void wake_waiters(psp_thread_list& list, i32 type);
// The next thread to run (round-robin from after current, current tested last; the
// thread at position 0 when none can run, unless it is waiting or deleted). Null for
// an empty list, or when every thread in it is deleted.
psp_thread* schedule(psp_thread_list& list);

inline void save_context(psp_thread* thread) {
    thread->context = cpu;
}
inline void load_context(psp_thread* thread) {
    cpu = thread->context;
}

// The thread whose slice the interpreter charges (equal to list.current once a
// program has booted); null before boot and after a kernel reset.
psp_thread* running_thread();
// Makes thread the interpreter's running thread: the slice counters point at its
// fields. Its context is not loaded. Null points them at a slice that never ends.
void set_running_thread(psp_thread* thread);
// Makes the thread at position current and running, and loads its context (boot
// uses its own order; tests and tools use this).
void make_current(psp_thread_list& list, psp_thread* thread);
// The interpreter's switch at the end of a spent slice (cpu_thread_switch).
void thread_switch();

// True when no thread other than the idle thread can ever run again: every thread is
// dormant (the idle thread is never started), deleted, suspended, sleeping, or
// waiting without a time-out on a semaphore or an event flag that is not already
// satisfied. Delays, vertical-blank waits and time-outs are not idle. The headless
// runner checks it between frames.
bool kernel_all_idle();

// Installs the thread functions and sceDisplayWaitVblankStart.
void install_thread_handlers();
