// Threads, their waits and the round-robin scheduler, with the thread functions.

#include "kernel/threads.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/run_loop.h"
#include "kernel/kernel.h"
#include "kernel/memory_partitions.h"
#include "kernel/sync_objects.h"
#include "kernel/syscall_table.h"

u64 timer_next_due = UINT64_MAX;

namespace {

psp_thread* running = nullptr;
// The slice charged while no thread runs: it never ends.
u32 no_thread_used = 0;
u32 no_thread_limit = 0xFFFFFFFF;
// total_cycles when the running thread was loaded (for its run time).
u64 running_since = 0;
// Orders waits by when they began.
u64 wait_counter = 0;

wait_end_hook wait_end_hooks[WAIT_KINDS] = {};
thread_end_hook thread_end = nullptr;
timer_poll poll_timers = nullptr;

u32 handler_stack = 0;  // top of the handlers' stack; 0 before first use
constexpr u32 HANDLER_STACK_SIZE = 0x4000;

// Guest words the kernel plants below the exit stub (0x08000000-0x080FFFFF is never
// handed out): a call of t9 whose return lands on a syscall that brings the parked
// registers back. The syscall door adds 4 to pc after its handler and does not jump.
constexpr u32 CALLBACK_TRAMPOLINE = 0x08000010;
constexpr u32 HANDLER_TRAMPOLINE = 0x08000020;
constexpr u32 JALR_T9 = (25u << 21) | (31u << 11) | 9u;
constexpr u32 SYSCALL_RETURN_FROM_CALLBACK = (0x2009u << 6) | 0x0C;
constexpr u32 SYSCALL_RETURN_FROM_HANDLER = (0x2053u << 6) | 0x0C;

handler_return handler_done = nullptr;
u32 handler_cookie = 0;

u32 vblank_now() {
    return (machine.frame_flags & FRAME_IN_VBLANK) ? 1u : 0u;
}

i32 compare_priority(void* a, void* b) {
    const i32 pa = static_cast<psp_thread*>(a)->priority;
    const i32 pb = static_cast<psp_thread*>(b)->priority;
    return pa > pb ? 1 : (pa < pb ? -1 : 0);
}

}  // namespace

// ---- records ----

psp_thread::psp_thread() : LList(-1) {
    std::memset(&context, 0, sizeof context);
    context.fcr31 = CPU_FCR31_POWER_ON;  // each thread starts with the FPU's reset word
}

psp_thread::~psp_thread() {
    Clear();
}

void psp_thread::FreeObject(void* payload) {
    LList::FreeObject(payload);
}

psp_thread::parked_registers& psp_thread::park() {
    if (!parked) parked = std::make_unique<parked_registers>();
    return *parked;
}

void psp_thread_list::FreeObject(void* payload) {
    delete static_cast<psp_thread*>(payload);
}

u32 psp_thread_list::uid_of(const void* payload) const {
    return static_cast<const psp_thread*>(payload)->uid;
}

void psp_thread_list::set_uid(void* payload, u32 uid) {
    static_cast<psp_thread*>(payload)->uid = uid;
}

// ---- creation and start ----

u32 thread_slice_limit(i32 priority) {
    // 64-bit so that no guest priority overflows; truncation toward zero as in C.
    const i64 limit = (213120 - 3330 * static_cast<i64>(priority)) / 32;
    if (limit <= 0) return 0;
    if (limit > 0x7FFFFFFF) return 0x7FFFFFFF;
    return static_cast<u32>(limit);
}

i32 create_thread(psp_thread_list& list, const char* name, u32 entry, u32 stack_size, i32 priority,
                  u32 attr) {
    psp_thread* t = new (std::nothrow) psp_thread;
    if (!t) return -1;
    if (name) {
        std::strncpy(t->name, name, sizeof t->name - 1);
        t->name[sizeof t->name - 1] = 0;
    }
    t->context.pc = entry;
    t->entry = entry;
    t->stack_size = stack_size;
    t->priority = priority;
    t->init_priority = priority;
    t->attr = attr;
    t->slice_limit = thread_slice_limit(priority);
    const i32 uid = list.Add(t);
    if (uid < 0) delete t;
    return uid;
}

namespace {

bool in_priority_order(const psp_thread_list& list) {
    for (const LListNode* n = list.head; n && n->next; n = n->next)
        if (compare_priority(n->data, n->next->data) > 0) return false;
    return true;
}

// current_index after the list's order changed (a sort, a removal).
void refresh_current_index(psp_thread_list& list) {
    list.current_index = list.current ? list.IndexOf(list.current) - 1 : -1;
}

// A stable sort leaves a list already in order as it is, so only a list out of order
// is sorted. The sort relinks the nodes, so the UID index stays right; the position of
// the current thread follows (the round-robin goes on from where it now stands).
void sort_by_priority(psp_thread_list& list) {
    if (in_priority_order(list)) return;
    list.Sort(compare_priority);
    refresh_current_index(list);
}

void give_back_stack(psp_thread* t) {
    if (t->stack_block_size != 0) kernel.segments.remove_range(t->stack_block, t->stack_block_size);
    t->stack_block = t->stack_block_size = 0;
}

// Drops the thread's wait (without ending it: no result is written).
void drop_wait(psp_thread* t) {
    while (t->head) {
        psp_wait* w = static_cast<psp_wait*>(t->head->data);
        const i32 type = w->type;
        void* object = w->object;
        t->RemoveNode(t->head, 1);
        if (type > 0 && type < WAIT_KINDS && wait_end_hooks[type]) wait_end_hooks[type](object);
    }
    t->state &= ~THREAD_WAITING;
}

}  // namespace

i32 start_thread(psp_thread_list& list, u32 uid, u32 arg_length, u32 arg_address) {
    psp_thread* t = list.thread(uid);
    if (!t || (t->state & THREAD_DELETED)) return -1;
    if (t->state & THREAD_READY) return static_cast<i32>(KERNEL_ERROR_NOT_DORMANT);
    if (arg_length != 0 && !mem_ram_range_ok(arg_address, arg_length))
        return static_cast<i32>(KERNEL_ERROR_ILLEGAL_ADDR);
    // The block holds the stack and, above its top, the argument bytes; when it finds
    // no room the start is refused rather than copying past the stack.
    if (t->stack_size > 0xFFFFFFFCu) return static_cast<i32>(KERNEL_ERROR_NO_MEMORY);
    const u32 size = (t->stack_size + 3) & ~3u;
    psp_segment* s = nullptr;
    if (arg_length != 0) {
        if (size > 0xFFFFFFFFu - arg_length) return static_cast<i32>(KERNEL_ERROR_NO_MEMORY);
        s = alloc_segment(kernel.segments, size + arg_length);
        if (!s) return static_cast<i32>(KERNEL_ERROR_NO_MEMORY);
    } else {
        s = alloc_segment(kernel.segments, size);
    }
    const u32 base = s ? s->address : 0;
    t->stack_block = base;
    t->stack_block_size = s ? s->size : 0;
    // A fresh context at the entry: whatever an earlier run left is gone.
    std::memset(&t->context, 0, sizeof t->context);
    t->context.fcr31 = CPU_FCR31_POWER_ON;
    t->context.pc = t->entry;
    t->context.gpr[29] = base + size;
    t->context.gpr[31] = CPU_EXIT_STUB;
    t->context.gpr[28] = cpu.gpr[28];
    t->state = THREAD_READY;
    t->slice_used = 0;
    t->wakeup_count = 0;
    t->intr_masked = false;
    t->parked.reset();
    t->priority = t->init_priority;
    t->slice_limit = thread_slice_limit(t->priority);
    if (arg_length != 0) {
        std::memmove(mem_ram_ptr(t->stack_top()), mem_ram_ptr(arg_address), arg_length);
        t->context.gpr[4] = arg_length;
        t->context.gpr[5] = t->stack_top();
    }
    sort_by_priority(list);
    return 1;
}

namespace {

// Gives the stack block back and frees the record; nothing may point into it any
// more (neither the interpreter's slice counters nor list.current).
void release_thread(psp_thread_list& list, psp_thread* t) {
    give_back_stack(t);
    list.remove_object(t->uid);
    refresh_current_index(list);
}

}  // namespace

void end_thread(psp_thread* t, u32 exit_status) {
    if (!t) return;
    drop_wait(t);
    t->state = 0;
    t->exit_status = exit_status;
    t->wakeup_count = 0;
    t->intr_masked = false;
    t->switch_held = false;
    t->parked.reset();
    t->slice_used = t->slice_limit;
    // The thread never runs another instruction of this run, so its stack can go now.
    give_back_stack(t);
    if (thread_end) thread_end(t);
    end_waits_on(WAIT_THREAD_END, t, exit_status);
}

i32 delete_thread(psp_thread_list& list, u32 uid) {
    psp_thread* t = list.thread(uid);
    if (!t) return -1;
    delete_thread(list, t);
    return 1;
}

void delete_thread(psp_thread_list& list, psp_thread* t) {
    drop_wait(t);
    if (t->state & THREAD_READY) {
        if (thread_end) thread_end(t);
        end_waits_on(WAIT_THREAD_END, t, KERNEL_ERROR_WAIT_DELETE);
    }
    if (t == running_thread() || t == list.current) {
        // Still charged by the interpreter: freed by the switch at the end of this step.
        t->state |= THREAD_DELETED;
        t->slice_used = t->slice_limit;
        return;
    }
    release_thread(list, t);
}

// ---- waits ----

psp_wait* begin_timed_wait(psp_thread* t, i32 type, void* object, bool timed, u64 timeout_us) {
    if (!t) return nullptr;
    drop_wait(t);
    t->state |= THREAD_WAITING;
    t->wait_start = total_cycles;
    t->slice_used = t->slice_limit;
    psp_wait* w = new_record<psp_wait>();
    if (!w) return nullptr;
    w->type = type;
    w->object = object;
    w->timed = timed;
    // A time-out beyond what 64 bits of cycles hold never ends.
    const u64 cap = UINT64_MAX / CYCLES_PER_MICROSECOND;
    w->timeout = timeout_us >= cap ? UINT64_MAX : timeout_us * CYCLES_PER_MICROSECOND;
    w->order = ++wait_counter;
    w->call_pc = cpu.pc;
    if (!t->Add(w)) {
        free_record(w);
        return nullptr;
    }
    return w;
}

psp_wait* begin_wait(psp_thread* t, i32 type, void* object, u32 timeout_us, u32 x0, u32 x1, u32 x2,
                     u32 x3) {
    const bool timed = type == WAIT_DELAY || timeout_us != 0;
    psp_wait* w = begin_timed_wait(t, type, object, timed, timeout_us);
    if (!w) return nullptr;
    const u32 extra[4] = {x0, x1, x2, x3};
    for (int i = 0; i < 4 && extra[i] != 0; ++i) w->args[i] = extra[i];
    return w;
}

namespace {

bool timed_out(const psp_thread* t, const psp_wait* w) {
    return w->timed && total_cycles - t->wait_start > w->timeout;
}

// Writes the time left (microseconds, 0 once spent) into the guest's time-out word.
void write_time_left(const psp_thread* t, const psp_wait* w) {
    if (!w->timeout_address || !w->timed) return;
    const u64 spent = total_cycles - t->wait_start;
    const u64 left = spent >= w->timeout ? 0 : (w->timeout - spent) / CYCLES_PER_MICROSECOND;
    mem_write32(w->timeout_address, left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(left));
}

}  // namespace

void end_wait(psp_thread* t, u32 result) {
    if (!t) return;
    const psp_wait* w = t->wait();
    const bool vblank = w && w->type == WAIT_VBLANK;
    if (w) write_time_left(t, w);
    drop_wait(t);
    t->slice_used = 0;
    if (!vblank) t->context.gpr[2] = result;
}

i32 check_waits(psp_thread* t, i32 type) {
    if (!t) return 0;
    psp_wait* w = t->wait();
    if (!w || (type != 0 && w->type != type)) return 0;
    switch (w->type) {
        case WAIT_DELAY:
            if (!timed_out(t, w)) return 0;
            end_wait(t, 0);
            return 1;
        case WAIT_VBLANK:
            if (w->object && !vblank_now()) {
                w->object = nullptr;  // the bit fell; now wait for it to rise
                return 0;
            }
            if (w->object || !vblank_now()) return 0;
            if (w->args[0] > 0) {  // more starts to wait for (WaitVblankStartMulti)
                --w->args[0];
                w->object = reinterpret_cast<void*>(1);
                return 0;
            }
            end_wait(t, 0);
            return 1;
        default:
            if (!timed_out(t, w)) return 0;
            // A flag wait reports the pattern it gave up on where a3 pointed.
            if (w->type == WAIT_EVENT_FLAG && w->args[2] && w->object)
                mem_write32(w->args[2], static_cast<const psp_event_flag*>(w->object)->pattern);
            end_wait(t, KERNEL_ERROR_WAIT_TIMEOUT);
            return 1;
    }
}

waiter_list waiters_of(i32 type, const void* object, bool by_priority) {
    static std::vector<psp_thread*>& found = *new std::vector<psp_thread*>;
    found.clear();
    for (LListNode* n = kernel.threads.head; n; n = n->next) {
        psp_thread* t = static_cast<psp_thread*>(n->data);
        const psp_wait* w = t->wait();
        if (w && w->type == type && w->object == object && !(t->state & THREAD_DELETED))
            found.push_back(t);
    }
    std::stable_sort(found.begin(), found.end(), [by_priority](psp_thread* a, psp_thread* b) {
        if (by_priority && a->priority != b->priority) return a->priority < b->priority;
        return a->wait()->order < b->wait()->order;
    });
    return {found.data(), static_cast<u32>(found.size())};
}

u32 count_waiters(i32 type, const void* object) {
    u32 n = 0;
    for (LListNode* node = kernel.threads.head; node; node = node->next) {
        const psp_thread* t = static_cast<psp_thread*>(node->data);
        const psp_wait* w = t->head ? static_cast<psp_wait*>(t->head->data) : nullptr;
        if (w && w->type == type && w->object == object && !(t->state & THREAD_DELETED)) ++n;
    }
    return n;
}

u32 end_waits_on(i32 type, const void* object, u32 result) {
    const waiter_list list = waiters_of(type, object, false);
    // Copied: ending a wait may run hooks that list waiters again.
    std::vector<psp_thread*> threads(list.threads, list.threads + list.count);
    for (psp_thread* t : threads) end_wait(t, result);
    return static_cast<u32>(threads.size());
}

void set_wait_end_hook(i32 type, wait_end_hook hook) {
    if (type > 0 && type < WAIT_KINDS) wait_end_hooks[type] = hook;
}

void set_thread_end_hook(thread_end_hook hook) {
    thread_end = hook;
}

void set_timer_poll(timer_poll poll) {
    poll_timers = poll;
}

// ---- scheduler ----

namespace {

bool can_run(psp_thread* t) {
    const i32 s = t->state & THREAD_STATE_MASK;
    return s == THREAD_READY || (s == (THREAD_READY | THREAD_WAITING) && check_waits(t, 0) == 1);
}

bool plainly_ready(const psp_thread* t) {
    return (t->state & THREAD_STATE_MASK) == THREAD_READY;
}

}  // namespace

psp_thread* schedule(psp_thread_list& list) {
    if (!list.head) return nullptr;
    // The scan starts after the current thread's node (found through the UID index)
    // and positions are counted from there, so no step walks from the head.
    LListNode* cur = list.current ? list.node_of(list.current->uid) : nullptr;
    LListNode* first = list.head;
    i32 start = 0;
    if (cur && cur->next) {
        first = cur->next;
        start = list.current_index + 1;
    }
    i32 pos = start;
    for (LListNode* n = first; n; n = n->next, ++pos) {
        psp_thread* t = static_cast<psp_thread*>(n->data);
        if (can_run(t)) {
            list.current = t;
            list.current_index = pos;
            return t;
        }
    }
    pos = 0;
    for (LListNode* n = list.head; n && n != first; n = n->next, ++pos) {
        psp_thread* t = static_cast<psp_thread*>(n->data);
        if (can_run(t)) {
            list.current = t;
            list.current_index = pos;
            return t;
        }
    }
    // Nothing can run: the idle thread (UID 1, never started, entry 0) spins at
    // address 0 until something can. A sleeping, waiting or deleted thread never runs
    // in its place: run on past its wait, it would return with the wait unmet.
    psp_thread* chosen = list.thread(IDLE_THREAD_UID);
    if (!chosen || chosen->state != 0 || chosen->entry != 0) {
        chosen = static_cast<psp_thread*>(list.head->data);
        if (!plainly_ready(chosen)) chosen = nullptr;
    }
    if (!chosen) return nullptr;
    list.current = chosen;
    refresh_current_index(list);
    return chosen;
}

psp_thread* running_thread() {
    return running;
}

void set_running_thread(psp_thread* t) {
    running = t;
    running_since = total_cycles;
    if (t) {
        cpu_slice_used = &t->slice_used;
        cpu_slice_limit = &t->slice_limit;
    } else {
        no_thread_used = 0;
        cpu_slice_used = &no_thread_used;
        cpu_slice_limit = &no_thread_limit;
    }
}

void make_current(psp_thread_list& list, psp_thread* t) {
    list.current = t;
    list.current_index = t ? list.IndexOf(t) - 1 : -1;
    set_running_thread(t);
    if (t) load_context(t);
}

void thread_switch() {
    psp_thread* prev = running;
    psp_thread* prev_current = kernel.threads.current;
    // Masked interrupts hold the processor: no switch while the thread can run on.
    if (prev && prev->intr_masked && plainly_ready(prev) && prev == prev_current) {
        prev->slice_used = 0;
        prev->switch_held = true;
        return;
    }
    if (running) running->run_cycles += total_cycles - running_since;
    psp_thread* next = schedule(kernel.threads);
    // A slice end that picks the same thread again leaves its registers where they are.
    if (prev && next != prev) save_context(prev);
    if (next) {
        next->slice_used = 0;
        const bool same = next == prev;
        set_running_thread(next);
        if (!same) load_context(next);
        if (poll_timers && total_cycles >= timer_next_due && !next->intr_masked) poll_timers(next);
    } else {
        set_running_thread(nullptr);
    }
    // A thread that deleted itself is freed now that nothing points into it.
    if (prev_current == prev) prev_current = nullptr;
    for (psp_thread* t : {prev, prev_current})
        if (t && t != next && (t->state & THREAD_DELETED)) release_thread(kernel.threads, t);
}

u64 system_time_us() {
    return total_cycles / CYCLES_PER_MICROSECOND;
}

// ---- idle detection ----

bool kernel_all_idle() {
    if (timer_next_due != UINT64_MAX) return false;
    for (LListNode* n = kernel.threads.head; n; n = n->next) {
        const psp_thread* t = static_cast<psp_thread*>(n->data);
        const i32 s = t->state & THREAD_STATE_MASK;
        if (!(s & THREAD_READY)) continue;  // dormant
        if (s & (THREAD_DELETED | THREAD_SUSPENDED | THREAD_SLEEPING)) continue;
        if (!(s & THREAD_WAITING)) return false;  // ready to run
        // Object waits end only when another thread acts; waits on time end by themselves.
        const psp_wait* w = t->head ? static_cast<psp_wait*>(t->head->data) : nullptr;
        if (w && (w->timed || w->type == WAIT_VBLANK)) return false;
    }
    return true;
}

// ---- guest code run by the kernel ----

namespace {

// Points the processor at trampoline, with t9 = the function, from inside a system
// function: an hle_call jumps to ra once its handler returns, a syscall goes on at pc + 4.
void enter_trampoline(u32 trampoline) {
    const bool hle = (cpu.instr >> 26) == 0x3F;
    if (hle) {
        cpu.gpr[31] = trampoline;
    } else {
        cpu.pc = trampoline - 4;
        cpu.delay = 0;
    }
}

void plant(u32 at, u32 return_word) {
    mem_write32(at, JALR_T9);
    mem_write32(at + 4, 0);
    mem_write32(at + 8, return_word);
}

}  // namespace

u32 handler_stack_top() {
    if (handler_stack == 0) {
        if (psp_segment* s = alloc_segment(kernel.segments, HANDLER_STACK_SIZE))
            handler_stack = s->address + HANDLER_STACK_SIZE;
    }
    return handler_stack;
}

bool run_pending_callback() {
    psp_thread* t = kernel.threads.current;
    if (!t || t != running || t->in_callback() || t->in_handler() || cpu.delay != 0) return false;
    psp_callback* cb = first_notified_callback(t->uid);
    if (!cb) return false;
    psp_thread::parked_registers& p = t->park();
    p.callback = cpu;
    // Back at the call itself once the callback returns (the syscall door adds 4).
    p.callback.pc = cpu.pc - 4;
    p.callback.delay = 0;
    p.callback_uid = cb->uid;
    p.in_callback = true;
    const u32 count = cb->notify_count;
    cb->notify_count = 0;
    plant(CALLBACK_TRAMPOLINE, SYSCALL_RETURN_FROM_CALLBACK);
    cpu.gpr[4] = count;
    cpu.gpr[5] = cb->notify_arg;
    cpu.gpr[6] = cb->arg;
    cpu.gpr[25] = cb->func;
    cpu.gpr[29] = (cpu.gpr[29] - 64) & ~15u;
    enter_trampoline(CALLBACK_TRAMPOLINE);
    return true;
}

bool run_handler_on(psp_thread* t, u32 handler, u32 gp, const u32 (&args)[8],
                    handler_return on_return, u32 cookie) {
    // Not in the middle of a branch: the parked pc must be the next instruction.
    if (!t || t->in_handler() || handler_done || cpu.delay != 0) return false;
    const u32 stack = handler_stack_top();
    if (stack == 0) return false;
    psp_thread::parked_registers& p = t->park();
    p.handler = cpu;
    p.in_handler = true;
    // Reached from the switch, between steps: the context goes on where it stood once
    // the handler's syscall returns (the syscall door adds 4).
    p.handler.pc = cpu.pc - 4;
    handler_done = on_return;
    handler_cookie = cookie;
    plant(HANDLER_TRAMPOLINE, SYSCALL_RETURN_FROM_HANDLER);
    for (int i = 0; i < 8; ++i) cpu.gpr[4 + i] = args[i];
    cpu.gpr[25] = handler;
    cpu.gpr[28] = gp;
    cpu.gpr[29] = stack - 64;
    cpu.pc = HANDLER_TRAMPOLINE;
    cpu.delay = 0;
    return true;
}

bool callbacks_first() {
    if (run_pending_callback()) return true;
    if (psp_thread* t = kernel.threads.current) t->callbacks_ran = false;
    return false;
}

void interrupt_cb_wait(psp_thread* t) {
    if (!t || t == running || t->in_callback()) return;
    if ((t->state & THREAD_SLEEPING) && t->sleep_call_pc) {
        t->state &= ~THREAD_SLEEPING;
        t->context.pc = t->sleep_call_pc;
    } else if (const psp_wait* w = t->wait(); w && w->callbacks) {
        const u32 pc = w->call_pc;
        write_time_left(t, w);
        drop_wait(t);
        t->context.pc = pc;
    } else {
        return;
    }
    t->sleep_call_pc = 0;
    t->context.delay = 0;
    t->slice_used = 0;
}

psp_wait* wait_on_object(i32 type, void* object, u32 timeout_address, bool callbacks) {
    psp_thread* t = kernel.threads.current;
    const bool ok = timeout_address == 0 || mem_ram_range_ok(timeout_address, 4);
    if (!t || !ok) {
        cpu.gpr[2] = ok ? KERNEL_ERROR_ILLEGAL_THID : KERNEL_ERROR_ILLEGAL_ADDR;
        return nullptr;
    }
    const bool timed = timeout_address != 0;
    const u32 us = timed ? mem_read32(timeout_address) : 0;
    cpu.gpr[2] = 0;
    psp_wait* w = begin_timed_wait(t, type, object, timed, us);
    if (w) {
        w->timeout_address = timeout_address;
        w->callbacks = callbacks;
    }
    return w;
}

void thread_manager_reset() {
    handler_stack = 0;
    handler_done = nullptr;
    timer_next_due = UINT64_MAX;
    wait_counter = 0;
    sync_objects_reset();
}

// ---- system functions ----

namespace {

u32& reg(int i) {
    return cpu.gpr[i];
}
psp_thread* current() {
    return kernel.threads.current;
}

constexpr i32 QUERY_COST = 100;
constexpr i32 CHANGE_COST = 200;

// The thread a guest UID names for an operation: 0 is the caller when self_ok. Sets
// *error (and returns null) for an unknown UID, the idle thread, or the caller where
// the operation refuses it.
psp_thread* guest_thread(u32 uid, bool self_ok, bool self_refused, u32* error) {
    psp_thread* self = current();
    if (uid == 0 && self_ok) uid = self ? self->uid : 0;
    if (uid == IDLE_THREAD_UID) {
        *error = KERNEL_ERROR_ILLEGAL_THID;
        return nullptr;
    }
    psp_thread* t = kernel.threads.thread(uid);
    if (!t || (t->state & THREAD_DELETED)) {
        *error = uid == 0 ? KERNEL_ERROR_ILLEGAL_THID : KERNEL_ERROR_UNKNOWN_THID;
        return nullptr;
    }
    if (self_refused && t == self) {
        *error = KERNEL_ERROR_ILLEGAL_THID;
        return nullptr;
    }
    return t;
}

bool valid_priority(u32 p) {
    return static_cast<i32>(p) >= THREAD_PRIORITY_MIN && static_cast<i32>(p) <= THREAD_PRIORITY_MAX;
}

i32 sce_create_thread() {
    char name[36];
    read_guest_name(reg(4), name, sizeof name);
    if (!valid_priority(reg(6))) {
        reg(2) = KERNEL_ERROR_ILLEGAL_PRIORITY;
        return 100;
    }
    const i32 uid =
        create_thread(kernel.threads, name, reg(5), reg(7), static_cast<i32>(reg(6)), reg(8));
    reg(2) = uid < 0 ? KERNEL_ERROR_NO_MEMORY : static_cast<u32>(uid);
    return 100;
}

// A refused start gives the handheld's code. The cost grows by one per 4 argument
// bytes copied, about what the processor's own copy loop takes, so that huge copies
// cost guest time in step with the host's.
i32 sce_start_thread() {
    u32 error = 0;
    if (!guest_thread(reg(4), false, false, &error)) {
        reg(2) = error;
        return 100;
    }
    const i32 r = start_thread(kernel.threads, reg(4), reg(5), reg(6));
    const bool copied = r == 1 && reg(5) != 0;
    reg(2) = r == 1 ? 0 : static_cast<u32>(r);
    return 100 + (copied ? static_cast<i32>(reg(5) / 4) : 0);
}

// A thread is deleted once dormant; the caller deletes itself with ExitDeleteThread.
i32 sce_delete_thread() {
    u32 error = 0;
    psp_thread* t = guest_thread(reg(4), true, true, &error);
    if (!t) {
        reg(2) = error;
        return 100;
    }
    if (t->state & THREAD_READY) {
        reg(2) = KERNEL_ERROR_NOT_DORMANT;
        return 100;
    }
    delete_thread(kernel.threads, t);
    reg(2) = 0;
    return 100;
}

// The calling thread ends (status in a0; the exit stub passes the entry's v0).
i32 sce_exit_thread() {
    if (psp_thread* t = current()) end_thread(t, reg(4));
    return 200;
}
i32 sce_exit_thread_from_entry() {
    if (psp_thread* t = current()) end_thread(t, reg(2));
    return 200;
}

// The calling thread ends and is deleted; the switch at the end of this step frees it.
i32 sce_exit_delete_thread() {
    if (psp_thread* t = current()) {
        end_thread(t, reg(4));
        delete_thread(kernel.threads, t->uid);
    }
    reg(2) = 0;
    return 100;
}

i32 terminate(bool and_delete) {
    u32 error = 0;
    psp_thread* t = guest_thread(reg(4), false, true, &error);
    if (!t) {
        reg(2) = error;
        return 200;
    }
    if (!(t->state & THREAD_READY)) {
        if (!and_delete) {
            reg(2) = KERNEL_ERROR_DORMANT;
            return 200;
        }
    } else {
        end_thread(t, KERNEL_ERROR_THREAD_TERMINATED);
    }
    if (and_delete) delete_thread(kernel.threads, t->uid);
    reg(2) = 0;
    return 200;
}
i32 sce_terminate_thread() {
    return terminate(false);
}
i32 sce_terminate_delete_thread() {
    return terminate(true);
}

i32 sleep(bool callbacks) {
    if (callbacks && callbacks_first()) return 50;
    psp_thread* t = current();
    reg(2) = 0;
    if (!t) return 50;
    if (t->wakeup_count > 0) {
        --t->wakeup_count;  // a wake-up that came first is consumed: no sleep
        return 50;
    }
    t->sleep_call_pc = callbacks ? cpu.pc : 0;
    t->state |= THREAD_SLEEPING;
    t->slice_used = t->slice_limit;
    return 50;
}
i32 sce_sleep_thread() {
    return sleep(false);
}
i32 sce_sleep_thread_cb() {
    return sleep(true);
}

i32 sce_wakeup_thread() {
    u32 error = 0;
    psp_thread* t = guest_thread(reg(4), false, false, &error);
    if (!t) {
        reg(2) = error;
        return 50;
    }
    if (!(t->state & THREAD_READY)) {
        reg(2) = KERNEL_ERROR_DORMANT;
        return 50;
    }
    if (t->state & THREAD_SLEEPING) {
        t->state &= ~THREAD_SLEEPING;
        t->sleep_call_pc = 0;
        t->slice_used = 0;
    } else {
        ++t->wakeup_count;  // kept for the next sleep
    }
    reg(2) = 0;
    return 50;
}

i32 sce_cancel_wakeup_thread() {
    u32 error = 0;
    psp_thread* t = guest_thread(reg(4), true, false, &error);
    if (!t) {
        reg(2) = error;
        return QUERY_COST;
    }
    reg(2) = t->wakeup_count;
    t->wakeup_count = 0;
    return QUERY_COST;
}

i32 sce_suspend_thread() {
    u32 error = 0;
    psp_thread* t = guest_thread(reg(4), false, true, &error);
    if (!t) {
        reg(2) = error;
        return 50;
    }
    if (!(t->state & THREAD_READY)) {
        reg(2) = KERNEL_ERROR_DORMANT;
    } else if (t->state & THREAD_SUSPENDED) {
        reg(2) = KERNEL_ERROR_SUSPEND;
    } else {
        t->state |= THREAD_SUSPENDED;
        t->slice_used = t->slice_limit;
        reg(2) = 0;
    }
    return 50;
}

i32 sce_resume_thread() {
    u32 error = 0;
    psp_thread* t = guest_thread(reg(4), false, true, &error);
    if (!t) {
        reg(2) = error;
        return 50;
    }
    if (!(t->state & THREAD_SUSPENDED)) {
        reg(2) = KERNEL_ERROR_NOT_SUSPEND;
    } else {
        t->state &= ~THREAD_SUSPENDED;
        t->slice_used = 0;
        reg(2) = 0;
    }
    return 50;
}

i32 delay(bool callbacks, u64 us) {
    if (callbacks && callbacks_first()) return 50;
    reg(2) = 0;
    if (psp_wait* w = begin_timed_wait(current(), WAIT_DELAY, nullptr, true, us))
        w->callbacks = callbacks;
    return 50;
}
i32 sce_delay_thread() {
    return delay(false, reg(4));
}
i32 sce_delay_thread_cb() {
    return delay(true, reg(4));
}

// The 64-bit microsecond count of a SysClock record; false outside RAM.
bool read_sysclock(u32 address, u64* value) {
    if (!mem_ram_range_ok(address, 8)) return false;
    *value = mem_read32(address) | static_cast<u64>(mem_read32(address + 4)) << 32;
    return true;
}
bool write_sysclock(u32 address, u64 value) {
    if (!mem_ram_range_ok(address, 8)) return false;
    mem_write32(address, static_cast<u32>(value));
    mem_write32(address + 4, static_cast<u32>(value >> 32));
    return true;
}

i32 delay_sysclock(bool callbacks) {
    u64 us = 0;
    if (!read_sysclock(reg(4), &us)) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return 50;
    }
    return delay(callbacks, us);
}
i32 sce_delay_sysclock_thread() {
    return delay_sysclock(false);
}
i32 sce_delay_sysclock_thread_cb() {
    return delay_sysclock(true);
}

i32 wait_thread_end(bool callbacks) {
    if (callbacks && callbacks_first()) return QUERY_COST;
    u32 error = 0;
    psp_thread* t = guest_thread(reg(4), false, true, &error);
    if (!t) {
        reg(2) = error;
        return QUERY_COST;
    }
    if (!(t->state & THREAD_READY)) {
        reg(2) = t->exit_status;  // ended already
        return QUERY_COST;
    }
    wait_on_object(WAIT_THREAD_END, t, reg(5), callbacks);
    return QUERY_COST;
}
i32 sce_wait_thread_end() {
    return wait_thread_end(false);
}
i32 sce_wait_thread_end_cb() {
    return wait_thread_end(true);
}

i32 sce_get_thread_exit_status() {
    u32 error = 0;
    psp_thread* t = guest_thread(reg(4), true, false, &error);
    if (!t) {
        reg(2) = error;
        return QUERY_COST;
    }
    reg(2) = (t->state & THREAD_READY) ? KERNEL_ERROR_NOT_DORMANT : t->exit_status;
    return QUERY_COST;
}

i32 sce_get_thread_current_priority() {
    psp_thread* t = current();
    reg(2) = t ? static_cast<u32>(t->priority) : KERNEL_ERROR_ILLEGAL_THID;
    return QUERY_COST;
}

i32 sce_change_thread_priority() {
    u32 error = 0;
    psp_thread* t = guest_thread(reg(4), true, false, &error);
    if (!t) {
        reg(2) = error;
        return CHANGE_COST;
    }
    if (!valid_priority(reg(5))) {
        reg(2) = KERNEL_ERROR_ILLEGAL_PRIORITY;
        return CHANGE_COST;
    }
    if (!(t->state & THREAD_READY)) {
        reg(2) = KERNEL_ERROR_DORMANT;
        return CHANGE_COST;
    }
    t->priority = static_cast<i32>(reg(5));
    t->slice_limit = thread_slice_limit(t->priority);
    sort_by_priority(kernel.threads);
    // A ready thread now more urgent than the caller gets the processor.
    if (psp_thread* self = current()) {
        for (LListNode* n = kernel.threads.head; n; n = n->next) {
            const psp_thread* o = static_cast<psp_thread*>(n->data);
            if (o->priority >= self->priority) break;
            if (plainly_ready(o)) {
                self->slice_used = self->slice_limit;
                break;
            }
        }
    }
    reg(2) = 0;
    return CHANGE_COST;
}

// The caller goes behind the other threads of its priority and gives up the processor.
i32 sce_rotate_thread_ready_queue() {
    psp_thread* self = current();
    reg(2) = 0;
    if (!self) return CHANGE_COST;
    const i32 p = reg(4) == 0 ? self->priority : static_cast<i32>(reg(4));
    if (reg(4) != 0 && !valid_priority(reg(4))) {
        reg(2) = KERNEL_ERROR_ILLEGAL_PRIORITY;
        return CHANGE_COST;
    }
    if (p == self->priority) {
        psp_thread_list& list = kernel.threads;
        LListNode* node = list.node_of(self->uid);
        LListNode* last = node;
        while (last && last->next && static_cast<psp_thread*>(last->next->data)->priority == p)
            last = last->next;
        if (node && last != node) {
            // Moved by swapping payloads along the run of equal priority: the nodes stay,
            // so the UID index is rebuilt for the moved records only.
            for (LListNode* n = node; n != last; n = n->next) std::swap(n->data, n->next->data);
            for (LListNode* n = node; n; n = n->next) {
                list.reindex(n);
                if (n == last) break;
            }
            refresh_current_index(list);
        }
    }
    self->slice_used = self->slice_limit;
    return CHANGE_COST;
}

i32 sce_get_thread_id() {
    psp_thread* t = current();
    reg(2) = t ? t->uid : KERNEL_ERROR_ILLEGAL_THID;
    return QUERY_COST;
}

// The record's wait kinds, as the handheld numbers them.
u32 record_wait_type(const psp_thread* t, u32* wait_id) {
    *wait_id = 0;
    if (t->state & THREAD_SLEEPING) return 1;
    const psp_wait* w = t->head ? static_cast<psp_wait*>(t->head->data) : nullptr;
    if (!w) return 0;
    const u32 id = w->object && w->type != WAIT_VBLANK ? *static_cast<const u32*>(w->object) : 0;
    switch (w->type) {
        case WAIT_DELAY: return 2;
        case WAIT_SEMA: *wait_id = id; return 3;
        case WAIT_EVENT_FLAG: *wait_id = id; return 4;
        case WAIT_MBX: *wait_id = id; return 5;
        case WAIT_VPL: *wait_id = id; return 6;
        case WAIT_FPL: *wait_id = id; return 7;
        case WAIT_PIPE_SEND:
        case WAIT_PIPE_RECEIVE: *wait_id = id; return 8;
        case WAIT_THREAD_END: *wait_id = static_cast<const psp_thread*>(w->object)->uid; return 9;
        case WAIT_VBLANK: return 12;
        case WAIT_MUTEX: *wait_id = id; return 13;
        case WAIT_LWMUTEX: *wait_id = id; return 14;
        default: return 0;
    }
}

// The record's status bits: 1 running, 2 ready, 4 waiting (sleeps too), 8 suspended,
// 0x10 dormant, 0x20 killed.
u32 record_status(const psp_thread* t) {
    if (t->state & THREAD_DELETED) return 0x20;
    if (!(t->state & THREAD_READY)) return 0x10;
    u32 s = 0;
    if (t->state & (THREAD_WAITING | THREAD_SLEEPING)) s |= 4;
    if (t->state & THREAD_SUSPENDED) s |= 8;
    if (s == 0) s = t == kernel.threads.current ? 1 : 2;
    return s;
}

constexpr u32 THREAD_INFO_SIZE = 0x68;

i32 sce_refer_thread_status() {
    u32 error = 0;
    psp_thread* t = guest_thread(reg(4), true, false, &error);
    if (!t) {
        reg(2) = error;
        return QUERY_COST;
    }
    const u32 info = reg(5);
    if (!mem_ram_range_ok(info, 4)) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return QUERY_COST;
    }
    // The guest's size word bounds what is written; the record is built whole first.
    u8 rec[THREAD_INFO_SIZE] = {};
    auto put = [&rec](u32 off, u32 v) { std::memcpy(rec + off, &v, 4); };
    put(0, mem_read32(info));
    std::memcpy(rec + 4, t->name, std::min<size_t>(std::strlen(t->name), 31));
    put(0x24, t->attr);
    put(0x28, record_status(t));
    put(0x2C, t->entry);
    put(0x30, t->stack_block);
    put(0x34, t->stack_size);
    put(0x38, t == running ? cpu.gpr[28] : t->context.gpr[28]);
    put(0x3C, static_cast<u32>(t->init_priority));
    put(0x40, static_cast<u32>(t->priority));
    u32 wait_id = 0;
    put(0x44, record_wait_type(t, &wait_id));
    put(0x48, wait_id);
    put(0x4C, t->wakeup_count);
    put(0x50, t->exit_status);
    const u64 run = (t->run_cycles + (t == running ? total_cycles - running_since : 0)) /
                    CYCLES_PER_MICROSECOND;
    put(0x54, static_cast<u32>(run));
    put(0x58, static_cast<u32>(run >> 32));
    const u32 size = std::min(mem_read32(info), THREAD_INFO_SIZE);
    if (size > 4 && !mem_ram_range_ok(info, size)) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return QUERY_COST;
    }
    for (u32 i = 4; i < size; ++i) mem_write8(info + i, rec[i]);
    reg(2) = 0;
    return QUERY_COST;
}

// ---- system time ----

i32 sce_get_system_time() {
    reg(2) = write_sysclock(reg(4), system_time_us()) ? 0 : KERNEL_ERROR_ILLEGAL_ADDR;
    return QUERY_COST;
}
i32 sce_get_system_time_wide() {
    const u64 now = system_time_us();
    reg(2) = static_cast<u32>(now);
    reg(3) = static_cast<u32>(now >> 32);
    return QUERY_COST;
}
i32 sce_get_system_time_low() {
    reg(2) = static_cast<u32>(system_time_us());
    return QUERY_COST;
}
// One sys-clock unit is a microsecond.
i32 sce_usec_to_sysclock() {
    reg(2) = write_sysclock(reg(5), reg(4)) ? 0 : KERNEL_ERROR_ILLEGAL_ADDR;
    return QUERY_COST;
}
i32 sce_usec_to_sysclock_wide() {
    reg(3) = 0;  // v0 = a0 already
    reg(2) = reg(4);
    return QUERY_COST;
}
// Seconds into *p1, the microseconds left into *p2 (either pointer may be 0).
void split_clock(u64 us, u32 p1, u32 p2) {
    if (p1 && mem_ram_range_ok(p1, 4)) mem_write32(p1, static_cast<u32>(us / 1000000));
    if (p2 && mem_ram_range_ok(p2, 4)) mem_write32(p2, static_cast<u32>(us % 1000000));
}
i32 sce_sysclock_to_usec() {
    u64 us = 0;
    if (!read_sysclock(reg(4), &us)) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return QUERY_COST;
    }
    split_clock(us, reg(5), reg(6));
    reg(2) = 0;
    return QUERY_COST;
}
i32 sce_sysclock_to_usec_wide() {
    split_clock(reg(4) | static_cast<u64>(reg(5)) << 32, reg(6), reg(7));
    reg(2) = 0;
    return QUERY_COST;
}

// ---- interrupt masking ----

i32 sce_cpu_suspend_intr() {
    psp_thread* t = current();
    reg(2) = t && !t->intr_masked ? 1 : 0;
    if (t) t->intr_masked = true;
    return QUERY_COST;
}
// Flags from CpuSuspendIntr: 1 unmasks (a switch held back happens at the end of this
// call), 0 keeps them masked.
i32 sce_cpu_resume_intr() {
    if (psp_thread* t = current()) {
        if (t->intr_masked && reg(4) != 0) {
            t->intr_masked = false;
            if (t->switch_held) t->slice_used = t->slice_limit;
            t->switch_held = false;
        }
    }
    return QUERY_COST;
}
i32 sce_is_cpu_intr_suspended() {
    reg(2) = reg(4) == 0 ? 1 : 0;
    return QUERY_COST;
}
i32 sce_is_cpu_intr_enable() {
    psp_thread* t = current();
    reg(2) = t && t->intr_masked ? 0 : 1;
    return QUERY_COST;
}

// Waits for the next start of a vertical blank; with callbacks, those pending run
// first and the wait lets later ones run.
i32 vblank_start_wait(bool callbacks, u32 more = 0) {
    if (callbacks && callbacks_first()) return 50;
    if (psp_thread* t = current()) {
        psp_wait* w = begin_wait(t, WAIT_VBLANK,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(vblank_now())), 0);
        if (w) {
            w->callbacks = callbacks;
            w->args[0] = more;  // further starts to wait for after the first
        }
    }
    return 50;
}

// (count): that many starts; a count below 1 counts as 1.
i32 vblank_start_multi(bool callbacks) {
    const i32 n = static_cast<i32>(reg(4));
    reg(2) = 0;
    return vblank_start_wait(callbacks, n > 1 ? static_cast<u32>(n - 1) : 0);
}
i32 sce_display_wait_vblank_start_multi() {
    return vblank_start_multi(false);
}
i32 sce_display_wait_vblank_start_multi_cb() {
    return vblank_start_multi(true);
}

i32 sce_display_wait_vblank_start() {
    return vblank_start_wait(false);
}
i32 sce_display_wait_vblank_start_cb() {
    return vblank_start_wait(true);
}

// WaitVblank returns at once inside a vertical blank, and otherwise waits for the
// next one to start.
i32 vblank_wait(bool callbacks) {
    if (vblank_now()) {
        reg(2) = 0;
        return 50;
    }
    reg(2) = 0;
    return vblank_start_wait(callbacks);
}
i32 sce_display_wait_vblank() {
    return vblank_wait(false);
}
i32 sce_display_wait_vblank_cb() {
    return vblank_wait(true);
}

// The return of a callback (its trampoline's syscall): a nonzero v0 deletes it; the
// parked registers come back, at the call that ran it, which then runs again.
i32 sce_return_from_callback() {
    psp_thread* t = current();
    if (!t || !t->in_callback()) return 50;
    callback_returned(t->parked->callback_uid, reg(2));
    cpu = t->parked->callback;
    t->parked->in_callback = false;
    t->callbacks_ran = true;
    return 50;
}

// The return of a timer handler: the parked registers come back and the timer is
// told the handler's v0.
i32 sce_return_from_handler() {
    psp_thread* t = current();
    if (!t || !t->in_handler()) return 50;
    const u32 result = reg(2);
    cpu = t->parked->handler;
    t->parked->in_handler = false;
    const handler_return done = handler_done;
    handler_done = nullptr;
    if (done) done(handler_cookie, result);
    return 50;
}

}  // namespace

void install_thread_handlers() {
    syscall_set_handler("sceKernelCreateThread", sce_create_thread);
    syscall_set_handler("sceKernelStartThread", sce_start_thread);
    syscall_set_handler("sceKernelDeleteThread", sce_delete_thread);
    syscall_set_handler("_sceKernelExitThread", sce_exit_thread_from_entry);
    syscall_set_handler("sceKernelExitThread", sce_exit_thread);
    syscall_set_handler("sceKernelExitDeleteThread", sce_exit_delete_thread);
    syscall_set_handler("sceKernelTerminateThread", sce_terminate_thread);
    syscall_set_handler("sceKernelTerminateDeleteThread", sce_terminate_delete_thread);
    syscall_set_handler("sceKernelSleepThread", sce_sleep_thread);
    syscall_set_handler("sceKernelSleepThreadCB", sce_sleep_thread_cb);
    syscall_set_handler("sceKernelWakeupThread", sce_wakeup_thread);
    syscall_set_handler("sceKernelCancelWakeupThread", sce_cancel_wakeup_thread);
    syscall_set_handler("sceKernelSuspendThread", sce_suspend_thread);
    syscall_set_handler("sceKernelResumeThread", sce_resume_thread);
    syscall_set_handler("sceKernelDelayThread", sce_delay_thread);
    syscall_set_handler("sceKernelDelayThreadCB", sce_delay_thread_cb);
    syscall_set_handler("sceKernelDelaySysClockThread", sce_delay_sysclock_thread);
    syscall_set_handler("sceKernelDelaySysClockThreadCB", sce_delay_sysclock_thread_cb);
    syscall_set_handler("sceKernelWaitThreadEnd", sce_wait_thread_end);
    syscall_set_handler("sceKernelWaitThreadEndCB", sce_wait_thread_end_cb);
    syscall_set_handler("sceKernelGetThreadExitStatus", sce_get_thread_exit_status);
    syscall_set_handler("sceKernelGetThreadCurrentPriority", sce_get_thread_current_priority);
    syscall_set_handler("sceKernelChangeThreadPriority", sce_change_thread_priority);
    syscall_set_handler("sceKernelRotateThreadReadyQueue", sce_rotate_thread_ready_queue);
    syscall_set_handler("sceKernelGetThreadId", sce_get_thread_id);
    syscall_set_handler("sceKernelReferThreadStatus", sce_refer_thread_status);
    syscall_set_handler("sceKernelGetSystemTime", sce_get_system_time);
    syscall_set_handler("sceKernelGetSystemTimeWide", sce_get_system_time_wide);
    syscall_set_handler("sceKernelGetSystemTimeLow", sce_get_system_time_low);
    syscall_set_handler("sceKernelUSec2SysClock", sce_usec_to_sysclock);
    syscall_set_handler("sceKernelUSec2SysClockWide", sce_usec_to_sysclock_wide);
    syscall_set_handler("sceKernelSysClock2USec", sce_sysclock_to_usec);
    syscall_set_handler("sceKernelSysClock2USecWide", sce_sysclock_to_usec_wide);
    syscall_set_handler("sceKernelCpuSuspendIntr", sce_cpu_suspend_intr);
    syscall_set_handler("sceKernelCpuResumeIntr", sce_cpu_resume_intr);
    syscall_set_handler("sceKernelCpuResumeIntrWithSync", sce_cpu_resume_intr);
    syscall_set_handler("sceKernelIsCpuIntrSuspended", sce_is_cpu_intr_suspended);
    syscall_set_handler("sceKernelIsCpuIntrEnable", sce_is_cpu_intr_enable);
    syscall_set_handler("sceDisplayWaitVblankStart", sce_display_wait_vblank_start);
    syscall_set_handler("sceDisplayWaitVblankStartCB", sce_display_wait_vblank_start_cb);
    syscall_set_handler("sceDisplayWaitVblank", sce_display_wait_vblank);
    syscall_set_handler("sceDisplayWaitVblankStartMulti", sce_display_wait_vblank_start_multi);
    syscall_set_handler("sceDisplayWaitVblankStartMultiCB", sce_display_wait_vblank_start_multi_cb);
    syscall_set_handler("sceDisplayWaitVblankCB", sce_display_wait_vblank_cb);
    syscall_set_handler("_sceKernelReturnFromCallback", sce_return_from_callback);
    syscall_set_handler("ThreadManForUser_0E927AED", sce_return_from_handler);
}
