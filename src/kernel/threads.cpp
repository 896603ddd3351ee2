// Threads, their waits and the round-robin scheduler, with the thread functions.

#include "kernel/threads.h"

#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "core/run_loop.h"
#include "kernel/kernel.h"
#include "kernel/memory_partitions.h"
#include "kernel/sync_objects.h"
#include "kernel/syscall_table.h"

namespace {

psp_thread* running = nullptr;
// The slice charged while no thread runs: it never ends.
u32 no_thread_used = 0;
u32 no_thread_limit = 0xFFFFFFFF;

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

i32 create_thread(psp_thread_list& list, const char* name, u32 entry, u32 stack_size,
                  i32 priority) {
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

}  // namespace

i32 start_thread(psp_thread_list& list, u32 uid, u32 arg_length, u32 arg_address) {
    psp_thread* t = list.thread(uid);
    if (!t || (t->state & THREAD_DELETED)) return -1;
    if (arg_length != 0 && !mem_ram_range_ok(arg_address, arg_length))
        return static_cast<i32>(KERNEL_ERROR_ILLEGAL_ADDR);
    if (!(t->state & THREAD_READY)) {
        // The block holds the stack and, above its top, the argument bytes; when it
        // finds no room the start is refused rather than copying past the stack.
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
        t->stack_top = base + size;
        t->arg_room = s ? arg_length : 0;
        t->state |= THREAD_READY;
        t->context.gpr[29] = base + size;
        t->context.gpr[31] = CPU_EXIT_STUB;
    }
    if (arg_length != 0) {
        // A restart copies into the same room: more bytes than it holds are refused.
        if (arg_length > t->arg_room || !mem_ram_range_ok(t->stack_top, arg_length))
            return static_cast<i32>(KERNEL_ERROR_NO_MEMORY);
        std::memmove(mem_ram_ptr(t->stack_top), mem_ram_ptr(arg_address), arg_length);
        t->context.gpr[5] = t->stack_top;
    }
    t->context.gpr[28] = cpu.gpr[28];
    // A stable sort leaves a list already in order as it is, so only a list out of
    // order is sorted. The sort relinks the nodes, so the UID index stays right; the
    // position of the current thread follows.
    if (!in_priority_order(list)) {
        list.Sort(compare_priority);
        refresh_current_index(list);
    }
    return 1;
}

namespace {

// Gives the stack block back and frees the record; nothing may point into it any
// more (neither the interpreter's slice counters nor list.current).
void release_thread(psp_thread_list& list, psp_thread* t) {
    if (t->stack_block_size != 0) kernel.segments.remove_range(t->stack_block, t->stack_block_size);
    list.remove_object(t->uid);
    refresh_current_index(list);
}

}  // namespace

i32 delete_thread(psp_thread_list& list, u32 uid) {
    psp_thread* t = list.thread(uid);
    if (!t) return -1;
    if (t == running_thread() || t == list.current) {
        // Still charged by the interpreter: freed by the switch at the end of this step.
        t->state |= THREAD_DELETED;
        t->slice_used = t->slice_limit;
        return 1;
    }
    release_thread(list, t);
    return 1;
}

// ---- waits ----

void begin_wait(psp_thread* t, i32 type, void* object, u32 timeout_us, u32 x0, u32 x1, u32 x2,
                u32 x3) {
    if (!t) return;
    for (LListNode* n = t->head; n; n = n->next) {
        const psp_wait* w = static_cast<psp_wait*>(n->data);
        if (w->type == type && w->object == object) return;
    }
    if (type == WAIT_SEMA && object) {
        psp_semaphore* s = static_cast<psp_semaphore*>(object);
        if (s->count > 0) {
            s->count -= 1;
            t->state &= ~THREAD_WAITING;
            cpu.gpr[2] = 0;
            return;
        }
    }
    if (type == WAIT_EVENT_FLAG && object) {
        psp_event_flag* f = static_cast<psp_event_flag*>(object);
        u32 m;
        if (event_wait_met(f->pattern, x0, x1, m)) {
            if (x1 & EVENT_WAIT_CLEAR) f->pattern &= ~m;
            t->state &= ~THREAD_WAITING;
            cpu.gpr[2] = 0;
            return;
        }
    }
    t->state |= THREAD_WAITING;
    t->wait_start = total_cycles;
    t->slice_used = t->slice_limit;
    psp_wait* w = new_record<psp_wait>();
    if (!w) return;
    w->type = type;
    w->object = object;
    w->timeout = static_cast<u64>(timeout_us) * CYCLES_PER_MICROSECOND;
    const u32 extra[4] = {x0, x1, x2, x3};
    for (int i = 0; i < 4 && extra[i] != 0; ++i) w->args[i] = extra[i];
    if (!t->Add(w)) free_record(w);
}

namespace {

bool timed_out(const psp_thread* t, const psp_wait* w) {
    return total_cycles - t->wait_start > w->timeout;
}

// Tests one wait, taking a semaphore unit or clearing event bits when it is met.
bool wait_met(psp_thread* t, psp_wait* w) {
    switch (w->type) {
        case WAIT_SEMA: {
            psp_semaphore* s = static_cast<psp_semaphore*>(w->object);
            if (s && s->count > 0) {
                s->count -= 1;
                return true;
            }
            return false;
        }
        case WAIT_EVENT_FLAG: {
            if (psp_event_flag* f = static_cast<psp_event_flag*>(w->object)) {
                u32 m;
                if (event_wait_met(f->pattern, w->args[0], w->args[1], m)) {
                    if (w->args[1] & EVENT_WAIT_CLEAR) f->pattern &= ~m;
                    return true;
                }
            }
            return w->timeout != 0 && timed_out(t, w);
        }
        case WAIT_DELAY: return timed_out(t, w);
        case WAIT_VBLANK:
            if (w->object && !vblank_now()) {
                w->object = nullptr;  // the bit fell; now wait for it to rise
                return false;
            }
            return !w->object && vblank_now();
        default: return false;
    }
}

}  // namespace

i32 check_waits(psp_thread* t, i32 type) {
    if (!t) return 0;
    for (LListNode* n = t->head; n; n = n->next) {
        psp_wait* w = static_cast<psp_wait*>(n->data);
        if (type != 0 && w->type != type) continue;
        if (!wait_met(t, w)) continue;
        const bool vblank = w->type == WAIT_VBLANK;
        t->RemoveNode(n, 1);
        t->state &= ~THREAD_WAITING;
        t->slice_used = 0;
        if (!vblank) t->context.gpr[2] = 0;
        return 1;
    }
    return 0;
}

void wake_waiters(psp_thread_list& list, i32 type) {
    for (LListNode* n = list.head; n; n = n->next)
        check_waits(static_cast<psp_thread*>(n->data), type);
}

// ---- scheduler ----

namespace {
bool can_run(psp_thread* t) {
    const i32 s = t->state & THREAD_STATE_MASK;
    return s == THREAD_READY || (s == (THREAD_READY | THREAD_WAITING) && check_waits(t, 0) == 1);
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
    // Nothing can run: position 0 runs whatever its state. A thread there that is
    // waiting would run on past its wait with the wait still recorded; when that wait
    // is met later, its v0 would be rewritten in the middle of other code (and a
    // semaphore unit taken for nobody). So a waiting thread stays blocked and the idle
    // thread (UID 1, never started, entry 0) spins in its place. A deleted thread
    // (one that deleted itself and is freed at this switch) never runs again.
    psp_thread* chosen = static_cast<psp_thread*>(list.head->data);
    if (chosen->state & (THREAD_WAITING | THREAD_DELETED)) {
        psp_thread* idle = list.thread(1);
        if (idle && idle->state == 0 && idle->entry == 0) {
            chosen = idle;
        } else if (chosen->state & THREAD_DELETED) {
            chosen = nullptr;
            for (LListNode* n = list.head; n && !chosen; n = n->next)
                if (!(static_cast<psp_thread*>(n->data)->state & THREAD_DELETED))
                    chosen = static_cast<psp_thread*>(n->data);
        }
    }
    list.current = chosen;
    refresh_current_index(list);
    return chosen;
}

psp_thread* running_thread() {
    return running;
}

void set_running_thread(psp_thread* t) {
    running = t;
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
    if (running) save_context(running);
    psp_thread* next = schedule(kernel.threads);
    if (next) {
        next->slice_used = 0;
        set_running_thread(next);
        load_context(next);
    } else {
        set_running_thread(nullptr);
    }
    // A thread that deleted itself is freed now that nothing points into it.
    if (prev_current == prev) prev_current = nullptr;
    for (psp_thread* t : {prev, prev_current})
        if (t && t != next && (t->state & THREAD_DELETED)) release_thread(kernel.threads, t);
}

// ---- idle detection ----

namespace {
// True when the wait could be met now or later without another thread acting.
bool wait_can_end(const psp_thread* t, const psp_wait* w) {
    switch (w->type) {
        case WAIT_SEMA: {
            const psp_semaphore* s = static_cast<const psp_semaphore*>(w->object);
            return s && s->count > 0;
        }
        case WAIT_EVENT_FLAG: {
            if (w->timeout != 0) return true;
            const psp_event_flag* f = static_cast<const psp_event_flag*>(w->object);
            u32 m;
            return f && event_wait_met(f->pattern, w->args[0], w->args[1], m);
        }
        default: (void)t; return true;  // delays and vertical blanks end by themselves
    }
}
}  // namespace

bool kernel_all_idle() {
    for (LListNode* n = kernel.threads.head; n; n = n->next) {
        const psp_thread* t = static_cast<psp_thread*>(n->data);
        const i32 s = t->state & THREAD_STATE_MASK;
        if (!(s & THREAD_READY)) continue;  // dormant
        if (s & (THREAD_DELETED | THREAD_SUSPENDED | THREAD_SLEEPING)) continue;
        if (!(s & THREAD_WAITING)) return false;  // ready to run
        for (LListNode* wn = t->head; wn; wn = wn->next)
            if (wait_can_end(t, static_cast<psp_wait*>(wn->data))) return false;
    }
    return true;
}

// ---- system functions ----

namespace {

u32& reg(int i) {
    return cpu.gpr[i];
}
psp_thread* current() {
    return kernel.threads.current;
}

i32 sce_create_thread() {
    char name[36];
    read_guest_name(reg(4), name, sizeof name);
    const i32 uid = create_thread(kernel.threads, name, reg(5), reg(7), static_cast<i32>(reg(6)));
    reg(2) = uid < 0 ? KERNEL_ERROR_NO_MEMORY : static_cast<u32>(uid);
    return 100;
}

// v0 = 0, also for an unknown UID; a refused start gives the handheld's code. The
// cost grows by one per 4 argument bytes copied, about what the processor's own copy
// loop takes, so that huge copies cost guest time in step with the host's.
i32 sce_start_thread() {
    const i32 r = start_thread(kernel.threads, reg(4), reg(5), reg(6));
    const bool copied = r == 1 && reg(5) != 0;
    reg(2) = (r == 1 || r == -1) ? 0 : static_cast<u32>(r);
    return 100 + (copied ? static_cast<i32>(reg(5) / 4) : 0);
}

i32 sce_delete_thread() {
    delete_thread(kernel.threads, reg(4));
    return 100;
}

// The calling thread ends and is deleted; the switch at the end of this step frees it.
i32 sce_exit_delete_thread() {
    if (psp_thread* t = current()) delete_thread(kernel.threads, t->uid);
    return 100;
}

i32 sce_sleep_thread() {
    if (psp_thread* t = current()) {
        t->state |= THREAD_SLEEPING;
        t->slice_used = t->slice_limit;
    }
    return 50;
}

i32 sce_wakeup_thread() {
    if (psp_thread* t = kernel.threads.thread(reg(4))) t->state &= ~THREAD_SLEEPING;
    return 50;
}

i32 sce_suspend_thread() {
    if (psp_thread* t = kernel.threads.thread(reg(4))) {
        t->state |= THREAD_SUSPENDED;
        t->slice_used = t->slice_limit;
    }
    return 50;
}

i32 sce_resume_thread() {
    if (psp_thread* t = kernel.threads.thread(reg(4))) {
        t->state &= ~THREAD_SUSPENDED;
        t->slice_used = 0;
    }
    return 50;
}

i32 sce_delay_thread() {
    begin_wait(current(), WAIT_DELAY, nullptr, reg(4));
    return 50;
}

i32 sce_get_thread_id() {
    if (psp_thread* t = current()) reg(2) = t->uid;
    return 100;
}

i32 sce_refer_thread_status() {
    psp_thread* t = kernel.threads.thread(reg(4));
    if (!t) {
        reg(2) = static_cast<u32>(-1);
        return 100;
    }
    const u32 info = reg(5);
    const size_t len = std::strlen(t->name);
    for (size_t i = 0; i <= len; ++i)
        mem_write8(info + 4 + static_cast<u32>(i), i < len ? t->name[i] : 0);
    u32 status = 0;
    if (t->state & THREAD_READY)
        status = 1;
    else if ((t->state & (THREAD_SLEEPING | THREAD_WAITING)) == (THREAD_SLEEPING | THREAD_WAITING))
        status = 4;
    mem_write32(info + 0x28, status);
    mem_write32(info + 0x2C, t->entry);
    mem_write32(info + 0x3C, static_cast<u32>(t->priority));
    mem_write32(info + 0x40, static_cast<u32>(t->priority));
    reg(2) = 0;
    return 100;
}

i32 sce_display_wait_vblank_start() {
    if (psp_thread* t = current())
        begin_wait(t, WAIT_VBLANK, reinterpret_cast<void*>(static_cast<uintptr_t>(vblank_now())),
                   0);
    return 50;
}

}  // namespace

void install_thread_handlers() {
    syscall_set_handler("sceKernelCreateThread", sce_create_thread);
    syscall_set_handler("sceKernelStartThread", sce_start_thread);
    syscall_set_handler("sceKernelDeleteThread", sce_delete_thread);
    syscall_set_handler("sceKernelExitDeleteThread", sce_exit_delete_thread);
    syscall_set_handler("sceKernelSleepThread", sce_sleep_thread);
    syscall_set_handler("sceKernelSleepThreadCB", sce_sleep_thread);
    syscall_set_handler("sceKernelWakeupThread", sce_wakeup_thread);
    syscall_set_handler("sceKernelSuspendThread", sce_suspend_thread);
    syscall_set_handler("sceKernelResumeThread", sce_resume_thread);
    syscall_set_handler("sceKernelDelayThread", sce_delay_thread);
    syscall_set_handler("sceKernelDelayThreadCB", sce_delay_thread);
    syscall_set_handler("sceKernelGetThreadId", sce_get_thread_id);
    syscall_set_handler("sceKernelReferThreadStatus", sce_refer_thread_status);
    syscall_set_handler("sceDisplayWaitVblankStart", sce_display_wait_vblank_start);
}
