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

// Appends a new record; its UID, or -1 with the record freed.
template <class T>
u32 add_or_free(psp_object_list& list, T* record) {
    const i32 uid = add_object(list, record);
    if (uid < 0) free_record(record);
    return static_cast<u32>(uid);
}

i32 sce_create_sema() {
    psp_semaphore* s = new_record<psp_semaphore>();
    if (!s) {
        reg(2) = FAIL;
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
    // A UID that names no semaphore records a wait that can never be met.
    begin_wait(kernel.threads.current, WAIT_SEMA, find_sema(reg(4)), reg(5));
    return 50;
}

i32 sce_delete_sema() {
    psp_semaphore* s = find_sema(reg(4));
    if (!s) {
        reg(2) = FAIL;
        return 100;
    }
    // Only the waits go: the semaphore stays usable, and a thread whose wait was
    // dropped keeps waiting with nothing left to satisfy it.
    for (LListNode* n = kernel.threads.head; n; n = n->next) {
        psp_thread* t = static_cast<psp_thread*>(n->data);
        for (LListNode* wn = t->head; wn; wn = wn->next) {
            const psp_wait* w = static_cast<psp_wait*>(wn->data);
            if (w->type == WAIT_SEMA && w->object == s) {
                t->RemoveNode(wn, 1);
                break;
            }
        }
    }
    reg(2) = 0;
    return 100;
}

i32 sce_create_event_flag() {
    psp_event_flag* f = new_record<psp_event_flag>();
    if (!f) {
        reg(2) = FAIL;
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

i32 sce_poll_event_flag() {
    return 0;
}

i32 sce_create_callback() {
    psp_callback* c = new_record<psp_callback>();
    if (!c) {
        reg(2) = FAIL;
        return 100;
    }
    read_guest_name(reg(4), c->name, sizeof c->name);
    c->func = reg(5);
    c->arg = reg(6);
    reg(2) = add_or_free(kernel.callbacks, c);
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
    syscall_set_handler("sceKernelSetEventFlag", sce_set_event_flag);
    syscall_set_handler("sceKernelClearEventFlag", sce_clear_event_flag);
    syscall_set_handler("sceKernelWaitEventFlag", sce_wait_event_flag);
    syscall_set_handler("sceKernelPollEventFlag", sce_poll_event_flag);
    syscall_set_handler("sceKernelCreateCallback", sce_create_callback);
    syscall_set_handler("sceKernelRegisterExitCallback", sce_register_exit_callback);
}
