#pragma once

// Guest threads and their scheduler. Each guest thread keeps a full copy of the
// processor state while it does not run; the running thread's state lives in `cpu`.
// The interpreter charges every step to the running thread's time slice; when the
// slice is spent it calls thread_switch, which parks the context, asks schedule for
// the next thread (round-robin over the list) and loads it. Priorities order the list
// (on every start and priority change) and size the slices. A thread gives up the
// processor early by setting its slice_used to its slice_limit: the step's own cost
// then pushes it past the limit and the switch happens at the end of that step.
//
// A thread waits on at most one thing at a time. Waits on kernel objects are ended by
// the objects (a signal, an unlock, a send hands the waiters what they asked for, in
// FIFO or priority order by the object's attribute); the scheduler only ends waits by
// time (delays, vertical blanks, time-outs), so that it never takes a unit out of turn.

#include <memory>

#include "core/cpu.h"
#include "core/types.h"
#include "foundation/llist.h"
#include "kernel/kernel_objects.h"

// State bits; the scheduler looks at state & THREAD_STATE_MASK. A thread without
// THREAD_READY is dormant (created and not started, or ended).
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
inline constexpr i32 WAIT_THREAD_END = 5;
inline constexpr i32 WAIT_MUTEX = 6;
inline constexpr i32 WAIT_LWMUTEX = 7;
inline constexpr i32 WAIT_MBX = 8;
inline constexpr i32 WAIT_FPL = 9;
inline constexpr i32 WAIT_VPL = 10;
inline constexpr i32 WAIT_PIPE_SEND = 11;
inline constexpr i32 WAIT_PIPE_RECEIVE = 12;
inline constexpr i32 WAIT_KINDS = 13;

inline constexpr u32 CYCLES_PER_MICROSECOND = 333;

// The handheld's codes for the thread manager's refusals.
inline constexpr u32 KERNEL_ERROR_ILLEGAL_ADDR = 0x800200D3;
inline constexpr u32 KERNEL_ERROR_UNKNOWN_UID = 0x800200CB;
inline constexpr u32 KERNEL_ERROR_ILLEGAL_ARGUMENT = 0x800200D2;
inline constexpr u32 KERNEL_ERROR_ILLEGAL_ATTR = 0x80020191;
inline constexpr u32 KERNEL_ERROR_ILLEGAL_PRIORITY = 0x80020193;
inline constexpr u32 KERNEL_ERROR_ILLEGAL_STACK_SIZE = 0x80020194;
inline constexpr u32 KERNEL_ERROR_ILLEGAL_MODE = 0x80020195;
inline constexpr u32 KERNEL_ERROR_ILLEGAL_THID = 0x80020197;
inline constexpr u32 KERNEL_ERROR_UNKNOWN_THID = 0x80020198;
inline constexpr u32 KERNEL_ERROR_UNKNOWN_CBID = 0x800201A1;
inline constexpr u32 KERNEL_ERROR_DORMANT = 0x800201A2;
inline constexpr u32 KERNEL_ERROR_SUSPEND = 0x800201A3;
inline constexpr u32 KERNEL_ERROR_NOT_DORMANT = 0x800201A4;
inline constexpr u32 KERNEL_ERROR_NOT_SUSPEND = 0x800201A5;
inline constexpr u32 KERNEL_ERROR_WAIT_TIMEOUT = 0x800201A8;
inline constexpr u32 KERNEL_ERROR_WAIT_CANCEL = 0x800201A9;
inline constexpr u32 KERNEL_ERROR_ILLEGAL_COUNT = 0x800201BD;
inline constexpr u32 KERNEL_ERROR_THREAD_TERMINATED = 0x800201AC;

// Guest priorities a thread may be given (smaller is more urgent).
inline constexpr i32 THREAD_PRIORITY_MIN = 0x08;
inline constexpr i32 THREAD_PRIORITY_MAX = 0x77;
// The idle thread made at boot: the system's own, refused to guest operations.
inline constexpr u32 IDLE_THREAD_UID = 1;

// One pending wait (a raw block owned by its thread).
struct psp_wait {
    i32 type;
    // The object waited on (a semaphore, flag, thread, mutex...); for WAIT_VBLANK the
    // in_vblank value seen when the wait began; null for a delay.
    void* object;
    // Time-out in cycles when timed. Kept 64-bit so that long delays do not wrap.
    u64 timeout;
    u32 args[4];  // extra words: for an event flag the wanted bits and the wait mode
    bool timed;
    bool callbacks;       // a CB wait: a callback notified meanwhile runs, then it waits again
    u32 timeout_address;  // the guest's time-out word, given the time left at the end
    u32 call_pc;          // the system call that began it (for a CB wait run again)
    u64 order;            // when it began, among all waits (FIFO order)
};

// A guest thread; its list elements are its pending waits (one at most).
class psp_thread : public LList {
public:
    psp_thread();
    ~psp_thread() override;
    void FreeObject(void* payload) override;

    psp_wait* wait_at(u32 position) { return static_cast<psp_wait*>(GetAt(position + 1)); }
    psp_wait* wait() { return head ? static_cast<psp_wait*>(head->data) : nullptr; }

    cpu_context context;  // registers while not running; context.pc = entry at creation
    u64 wait_start = 0;   // total_cycles when the thread last began to wait
    u64 run_cycles = 0;   // cycles it has run, up to its last switch out
    i32 state = 0;
    u32 slice_used = 0;
    u32 stack_size = 0;
    u32 entry = 0;
    u32 slice_limit = 0;
    i32 priority = 0;  // smaller sorts first
    // The stack block of the present run (size 0: none), given back when the thread
    // ends: the stack, then the argument bytes from stack_top() upward.
    u32 stack_block = 0;
    u32 stack_block_size = 0;
    char name[36] = {};
    u32 uid = 0;

    i32 init_priority = 0;
    u32 attr = 0;
    u32 exit_status = 0;
    u32 wakeup_count = 0;   // wake-ups not yet consumed by a sleep
    u32 sleep_call_pc = 0;  // a CB sleep: its call, run again when a callback is notified
    bool intr_masked = false;
    bool switch_held = false;    // a slice ended while masked: the switch comes at the unmask
    bool callbacks_ran = false;  // sceKernelCheckCallback's answer, set by a callback's return
    // The registers parked while a callback or a timer handler runs on this thread
    // (allocated on first use: the record stays small enough for the host allocator's
    // fast path, which a guest creating threads in a loop leans on).
    struct parked_registers {
        cpu_context callback;
        cpu_context handler;
        bool in_callback = false;
        bool in_handler = false;
        u32 callback_uid = 0;  // the callback that runs
    };
    std::unique_ptr<parked_registers> parked;

    u32 stack_top() const { return stack_block + ((stack_size + 3) & ~3u); }
    bool in_callback() const { return parked && parked->in_callback; }
    bool in_handler() const { return parked && parked->in_handler; }
    parked_registers& park();  // allocated on first use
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
i32 create_thread(psp_thread_list& list, const char* name, u32 entry, u32 stack_size, i32 priority,
                  u32 attr = 0);
// Starts a dormant thread from a fresh context at its entry: a new stack block, the
// arg_length bytes from arg_address copied to its stack top (a0 = length, a1 = their
// address), gp from the caller; the list is sorted by priority. 1; -1 for an unknown
// UID; or the handheld's error code, with the thread left as it was:
// KERNEL_ERROR_NOT_DORMANT for a thread that runs already, KERNEL_ERROR_NO_MEMORY
// when the stack block that would also hold the arguments finds no room (or the stack
// size wraps when rounded up), KERNEL_ERROR_ILLEGAL_ADDR when the arguments do not
// lie in RAM.
i32 start_thread(psp_thread_list& list, u32 uid, u32 arg_length, u32 arg_address);

// Deletes a thread: its waits are dropped, its record freed and its stack block given
// back. The running (or current) thread is only marked THREAD_DELETED and ends its
// slice; it is freed at the switch that follows, once nothing points into it. 1, or
// -1 for none.
i32 delete_thread(psp_thread_list& list, u32 uid);
void delete_thread(psp_thread_list& list, psp_thread* thread);

// Ends a started thread: it turns dormant with that exit status, its wait and
// wake-ups are dropped, its stack block is given back, the threads waiting for its
// end are released with the status, and the mutexes it holds are unlocked.
void end_thread(psp_thread* thread, u32 exit_status);

// Records a wait of the thread and ends its slice (a thread waits on one thing: an
// older wait is dropped). The time-out is in microseconds; 0 for a delay means the
// next test; timed false: none. Extra words after the first zero one are not kept.
psp_wait* begin_wait(psp_thread* thread, i32 type, void* object, u32 timeout_us, u32 x0 = 0,
                     u32 x1 = 0, u32 x2 = 0, u32 x3 = 0);
psp_wait* begin_timed_wait(psp_thread* thread, i32 type, void* object, bool timed, u64 timeout_us);
// Ends the thread's wait: it becomes runnable with v0 = result (a vertical-blank wait
// leaves v0), and the guest's time-out word, if the wait had one, gets the time left.
void end_wait(psp_thread* thread, u32 result);
// Tests the thread's waits that end by time (only those of the given type unless it
// is 0); the one met is ended (a time-out with the time-out code) and 1 returned.
i32 check_waits(psp_thread* thread, i32 type);

// The threads waiting on object with a wait of that type, in release order: by
// priority (earlier waits first among equals) when by_priority, else by when they
// began. The array is reused by the next call.
struct waiter_list {
    psp_thread* const* threads;
    u32 count;
};
waiter_list waiters_of(i32 type, const void* object, bool by_priority);
u32 count_waiters(i32 type, const void* object);
// Ends every wait of that type on object with result; how many ended.
u32 end_waits_on(i32 type, const void* object, u32 result);
// Called with the object whenever a wait of that type ends or is dropped, so that an
// object mirrored in guest memory can keep its waiter count current.
using wait_end_hook = void (*)(void* object);
void set_wait_end_hook(i32 type, wait_end_hook hook);
// Called with a thread that ends or is deleted (its mutexes are given up).
using thread_end_hook = void (*)(psp_thread* thread);
void set_thread_end_hook(thread_end_hook hook);

// The next thread to run (round-robin from after current, current tested last). When
// none can run, the idle thread (UID 1) spins; without one, the head of the list if it
// is plainly ready. Null for an empty list, or when nothing else qualifies.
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
// The interpreter's switch at the end of a spent slice (cpu_thread_switch). With the
// running thread's interrupts masked and nothing stopping it, the slice starts again
// and the switch waits for sceKernelCpuResumeIntr.
void thread_switch();

// Microseconds of guest time since power-on.
u64 system_time_us();

// True when no thread other than the idle thread can ever run again: every thread is
// dormant (the idle thread is never started), deleted, suspended, sleeping, or
// waiting without a time-out on an object. Delays, vertical-blank waits, time-outs
// and pending timers are not idle. The headless runner checks it between frames.
bool kernel_all_idle();

// ---- guest code run by the kernel: callbacks and timer handlers ----

// Runs the current thread's first notified callback, if any, from a system function
// reached from guest code: the function's registers are parked and the call runs
// again once the callback has returned. True when a callback was started (the caller
// returns at once, changing nothing).
bool run_pending_callback();
// Runs handler(a0, a1, a2, a3) on thread t as an interrupt would: its registers are
// parked (it must be the thread about to run, its context loaded) and come back when
// the handler returns; on_return gets the handler's v0 and the cookie. False when t
// already runs a handler.
using handler_return = void (*)(u32 cookie, u32 result);
bool run_handler_on(psp_thread* t, u32 handler, u32 gp, const u32 (&args)[8],
                    handler_return on_return, u32 cookie);
// The timers' side of the switch: called at each switch with the thread about to run;
// runs the first timer due, if any.
using timer_poll = void (*)(psp_thread* next);
void set_timer_poll(timer_poll poll);
// total_cycles at which the next timer falls due (UINT64_MAX: none), kept by the
// timers, so that a switch tests one number.
extern u64 timer_next_due;
// Guest memory for handlers to run on (their stack), allocated on first use; 0 when no
// room was found.
u32 handler_stack_top();

// For the CB forms of the waits: true when a callback was started (the function
// returns at once and runs again after it); otherwise the thread's "a callback ran"
// mark is cleared and the wait goes on.
bool callbacks_first();
// Notified callback of thread t: a CB wait or CB sleep it is in ends, and the call
// that began it runs again (running the callback first, then waiting anew with the
// time left).
void interrupt_cb_wait(psp_thread* t);

// The current thread's wait on an object, as a system function begins it: v0 = 0 (the
// result when a release ends it), the guest's time-out word at timeout_address (0:
// none; microseconds, given the time left when the wait ends). Null, with v0 =
// KERNEL_ERROR_ILLEGAL_ADDR, when the word does not lie in RAM, or when no thread runs.
psp_wait* wait_on_object(i32 type, void* object, u32 timeout_address, bool callbacks);

// Resets the thread manager's own state (the lists of the object families beside the
// kernel context, the exit callback, the interrupt stack); kernel_reset calls it.
void thread_manager_reset();

// Installs the thread functions and the vertical-blank waits of sceDisplay.
void install_thread_handlers();
