// Semaphores, event flags and callbacks: the system functions over the wait
// machinery of the threads.

#include "kernel/sync_objects.h"

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"

namespace {

u32& reg(int i) {
    return cpu.gpr[i];
}
constexpr u32 FAIL = static_cast<u32>(-1);

psp_semaphore* find_sema(u32 uid) {
    return static_cast<psp_semaphore*>(get_object(kernel.semaphores, uid));
}
psp_event_flag* find_flag(u32 uid) {
    return static_cast<psp_event_flag*>(get_object(kernel.event_flags, uid));
}

// Appends a new record; its UID, or the no-memory code with the record freed (the
// list is at its cap, or the host is out of memory).
template <class T>
u32 add_or_free(psp_object_list& list, T* record) {
    const i32 uid = add_object(list, record);
    if (uid >= 0) return static_cast<u32>(uid);
    free_record(record);
    return KERNEL_ERROR_NO_MEMORY;
}

// Drops every thread's wait of that type on object, so that no wait keeps a pointer
// to a record about to be freed (a thread records at most one wait per object). The
// threads keep THREAD_WAITING with nothing left to satisfy it.
void drop_waits_on(i32 type, const void* object) {
    for (LListNode* n = kernel.threads.head; n; n = n->next) {
        psp_thread* t = static_cast<psp_thread*>(n->data);
        for (LListNode* wn = t->head; wn; wn = wn->next) {
            const psp_wait* w = static_cast<psp_wait*>(wn->data);
            if (w->type == type && w->object == object) {
                t->RemoveNode(wn, 1);
                break;
            }
        }
    }
}

i32 sce_create_sema() {
    psp_semaphore* s = new_record<psp_semaphore>();
    if (!s) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 200;
    }
    read_guest_name(reg(4), s->name, sizeof s->name, true);
    s->init_count = static_cast<i32>(reg(6));
    s->count = s->init_count;
    s->max_count = static_cast<i32>(reg(7));
    reg(2) = add_or_free(kernel.semaphores, s);
    return 200;
}

i32 sce_signal_sema() {
    psp_semaphore* s = find_sema(reg(4));
    if (!s) {
        reg(2) = FAIL;
        return 100;
    }
    // The count is not limited by max_count; it wraps like the guest's own arithmetic.
    s->count = static_cast<i32>(static_cast<u32>(s->count) + reg(5));
    wake_waiters(kernel.threads, WAIT_SEMA);
    reg(2) = 0;
    return 100;
}

i32 sce_wait_sema() {
    // A UID that names no semaphore (never created, or deleted) fails at once: a wait
    // on it could never be met, and once deleted semaphores are freed a thread that
    // waits on one at shut-down would hang for good.
    psp_semaphore* s = find_sema(reg(4));
    if (!s) {
        reg(2) = FAIL;
        return 50;
    }
    begin_wait(kernel.threads.current, WAIT_SEMA, s, reg(5));
    return 50;
}

i32 sce_delete_sema() {
    psp_semaphore* s = find_sema(reg(4));
    if (!s) {
        reg(2) = FAIL;
        return 100;
    }
    // The waits on it go first; a thread whose wait was dropped keeps waiting with
    // nothing left to satisfy it. Then the record is freed: its UID names nothing.
    drop_waits_on(WAIT_SEMA, s);
    kernel.semaphores.remove_object(s->uid);
    reg(2) = 0;
    return 100;
}

i32 sce_create_event_flag() {
    psp_event_flag* f = new_record<psp_event_flag>();
    if (!f) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 100;
    }
    read_guest_name(reg(4), f->name, sizeof f->name, true);
    f->attr = reg(5);
    f->pattern = reg(6);
    f->option = reg(7);
    reg(2) = add_or_free(kernel.event_flags, f);
    return 100;
}

i32 sce_set_event_flag() {
    if (psp_event_flag* f = find_flag(reg(4))) {
        f->pattern |= reg(5);
        wake_waiters(kernel.threads, WAIT_EVENT_FLAG);
        reg(2) = 0;
    }
    return 100;
}

i32 sce_clear_event_flag() {
    if (psp_event_flag* f = find_flag(reg(4))) {
        f->pattern &= ~reg(5);
        reg(2) = 0;
    }
    return 100;
}

i32 sce_wait_event_flag() {
    reg(2) = FAIL;
    psp_thread* t = kernel.threads.current;
    psp_event_flag* f = find_flag(reg(4));
    if (!t || !f) return 100;
    const u32 timeout = reg(8) ? mem_read32(reg(8)) : 0;
    begin_wait(t, WAIT_EVENT_FLAG, f, timeout, reg(5), reg(6));
    return 100;
}

// As sceKernelDeleteSema: the waits on the flag are dropped and the record freed.
i32 sce_delete_event_flag() {
    psp_event_flag* f = find_flag(reg(4));
    if (!f) {
        reg(2) = FAIL;
        return 100;
    }
    drop_waits_on(WAIT_EVENT_FLAG, f);
    kernel.event_flags.remove_object(f->uid);
    reg(2) = 0;
    return 100;
}

i32 sce_poll_event_flag() {
    return 0;
}

i32 sce_create_callback() {
    psp_callback* c = new_record<psp_callback>();
    if (!c) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 100;
    }
    read_guest_name(reg(4), c->name, sizeof c->name);
    c->func = reg(5);
    c->arg = reg(6);
    reg(2) = add_or_free(kernel.callbacks, c);
    return 100;
}

// Callbacks are never called, so nothing else refers to the record.
i32 sce_delete_callback() {
    reg(2) = kernel.callbacks.remove_object(reg(4)) ? 0 : FAIL;
    return 100;
}

i32 sce_register_exit_callback() {
    return 50;
}

}  // namespace

void install_sync_handlers() {
    syscall_set_handler("sceKernelCreateSema", sce_create_sema);
    syscall_set_handler("sceKernelSignalSema", sce_signal_sema);
    syscall_set_handler("sceKernelWaitSema", sce_wait_sema);
    syscall_set_handler("sceKernelDeleteSema", sce_delete_sema);
    syscall_set_handler("sceKernelCreateEventFlag", sce_create_event_flag);
    syscall_set_handler("sceKernelDeleteEventFlag", sce_delete_event_flag);
    syscall_set_handler("sceKernelSetEventFlag", sce_set_event_flag);
    syscall_set_handler("sceKernelClearEventFlag", sce_clear_event_flag);
    syscall_set_handler("sceKernelWaitEventFlag", sce_wait_event_flag);
    syscall_set_handler("sceKernelPollEventFlag", sce_poll_event_flag);
    syscall_set_handler("sceKernelCreateCallback", sce_create_callback);
    syscall_set_handler("sceKernelDeleteCallback", sce_delete_callback);
    syscall_set_handler("sceKernelRegisterExitCallback", sce_register_exit_callback);
}
