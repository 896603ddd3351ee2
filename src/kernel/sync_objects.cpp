// Semaphores, event flags and callbacks: the system functions over the wait
// machinery of the threads.

#include "kernel/sync_objects.h"

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/kernel.h"
#include "kernel/message_boxes.h"
#include "kernel/mutexes.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"

namespace {

// Implements the guest's semaphore, event-flag and callback calls as handlers that read arguments
// from the registers (4 to 8 are a0 to t0), put the result in v0 (register 2) and return a cycle
// cost. Each looks its object up by UID, changes it, and lets the thread code park or wake
// threads. A wait leaves its request in the psp_wait args, and a later signal or set reads them
// back to decide whom to wake. Callbacks are only marked as notified here; the thread code runs
// them. The exit callback's UID is the one piece of state kept outside the kernel lists.
u32& reg(int i) {
    return cpu.gpr[i];
}

// UID of the registered exit callback, 0 for none. It is a UID and not a pointer, so both paths
// that remove a callback must reset it, or it would go on naming a freed record.
u32 exit_callback = 0;

// The cast is sound only because this list holds nothing but psp_semaphore records. An unknown UID
// gives null, which callers turn into their error code.
psp_semaphore* find_sema(u32 uid) {
    return static_cast<psp_semaphore*>(get_object(kernel.semaphores, uid));
}
psp_event_flag* find_flag(u32 uid) {
    return static_cast<psp_event_flag*>(get_object(kernel.event_flags, uid));
}
psp_callback* find_callback(u32 uid) {
    return static_cast<psp_callback*>(get_object(kernel.callbacks, uid));
}

// Writes n to the guest word at address when there is one (a count of woken threads).
void put_count(u32 address, u32 n) {
    // Address 0 means the guest does not want the value. An address outside RAM is skipped
    // silently, so a caller that must report it checks beforehand.
    if (address && mem_ram_range_ok(address, 4)) mem_write32(address, n);
}

// ---- semaphores ----

// Hands units to the waiters in queue order; a waiter that wants more than is left
// stops the release, so that no later waiter overtakes it.
void release_sema_waiters(psp_semaphore* s) {
    // The waiters are listed once, in priority or arrival order, before any of them is woken.
    const waiter_list w = waiters_of(WAIT_SEMA, s, s->attr & ATTR_PRIORITY_QUEUE);
    for (u32 i = 0; i < w.count; ++i) {
        const i32 need = static_cast<i32>(w.threads[i]->wait()->args[0]);
        // With count 3 and waiters wanting 2, 2 and 1, the first takes 2 and leaves 1; the second
        // needs more, so the loop ends and the third stays queued although 1 unit would satisfy
        // it.
        if (need > s->count) break;
        // The units are taken on the waiter's behalf before it wakes, so the woken thread does not
        // compete for them again.
        s->count -= need;
        end_wait(w.threads[i], 0);
    }
}

i32 sce_create_sema() {
    psp_semaphore* s = new_record<psp_semaphore>();
    if (!s) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 200;
    }
    read_guest_name(reg(4), s->name, sizeof s->name, true);
    s->attr = reg(5);
    s->init_count = static_cast<i32>(reg(6));
    // The initial count is also kept on its own because a cancel with -1 goes back to it.
    s->count = s->init_count;
    s->max_count = static_cast<i32>(reg(7));
    // v0 gets whatever add_or_free returns, a UID or an error. The record may be gone after this
    // call, so s must not be used below it.
    reg(2) = add_or_free(kernel.semaphores, s);
    return 200;
}

i32 sce_signal_sema() {
    psp_semaphore* s = find_sema(reg(4));
    if (!s) {
        reg(2) = KERNEL_ERROR_UNKNOWN_SEMID;
        return 100;
    }
    // The count is not limited by max_count; it wraps like the guest's own arithmetic.
    s->count = static_cast<i32>(static_cast<u32>(s->count) + reg(5));
    release_sema_waiters(s);
    reg(2) = 0;
    return 100;
}

// a0 UID, a1 units wanted, a2 the time-out word (microseconds; 0: none).
i32 wait_sema(bool callbacks) {
    // Pending callbacks come before the semaphore is even looked up. When callbacks_first returns
    // true, this handler ends without touching the count or setting v0.
    if (callbacks && callbacks_first()) return 50;
    psp_semaphore* s = find_sema(reg(4));
    const i32 need = static_cast<i32>(reg(5));
    if (!s) {
        reg(2) = KERNEL_ERROR_UNKNOWN_SEMID;
        return 50;
    }
    // A request above max_count is refused at once instead of being queued. With a maximum of 4,
    // asking for 0 or 5 is an error.
    if (need <= 0 || need > s->max_count) {
        reg(2) = KERNEL_ERROR_ILLEGAL_COUNT;
        return 50;
    }
    // Enough units are not sufficient: if anyone is already queued, the newcomer queues too. With
    // count 1 and a waiter wanting 2, a new request for 1 must wait, in keeping with the order
    // release_sema_waiters follows.
    if (s->count >= need && count_waiters(WAIT_SEMA, s) == 0) {
        s->count -= need;
        reg(2) = 0;
        return 50;
    }
    // The request is stored after the wait is set up, and only if a record came back.
    // release_sema_waiters reads args[0] to learn how many units to hand over.
    if (psp_wait* w = wait_on_object(WAIT_SEMA, s, reg(6), callbacks))
        w->args[0] = static_cast<u32>(need);
    return 50;
}
i32 sce_wait_sema() {
    return wait_sema(false);
}
i32 sce_wait_sema_cb() {
    return wait_sema(true);
}

// Never blocks. It fails with the same code whether units are short or other threads are queued,
// so polling cannot overtake a waiter either.
i32 sce_poll_sema() {
    psp_semaphore* s = find_sema(reg(4));
    const i32 need = static_cast<i32>(reg(5));
    if (!s)
        reg(2) = KERNEL_ERROR_UNKNOWN_SEMID;
    else if (need <= 0)
        reg(2) = KERNEL_ERROR_ILLEGAL_COUNT;
    else if (need > s->count || count_waiters(WAIT_SEMA, s) != 0)
        reg(2) = KERNEL_ERROR_SEMA_ZERO;
    else {
        s->count -= need;
        reg(2) = 0;
    }
    return 100;
}

i32 sce_refer_sema_status() {
    psp_semaphore* s = find_sema(reg(4));
    if (!s) {
        reg(2) = KERNEL_ERROR_UNKNOWN_SEMID;
        return 100;
    }
    // The record is 0x38 bytes, with words from 0x24 on; the last, at 0x34, is the number of
    // waiters, counted now because the semaphore does not store it.
    status_record r(0x38);
    r.name(s->name);
    r.put(0x24, s->attr);
    r.put(0x28, static_cast<u32>(s->init_count));
    r.put(0x2C, static_cast<u32>(s->count));
    r.put(0x30, static_cast<u32>(s->max_count));
    r.put(0x34, count_waiters(WAIT_SEMA, s));
    reg(2) = r.write(reg(5));
    return 100;
}

// a1 the new count (-1: the initial one), a2 where the number of woken waiters goes.
i32 sce_cancel_sema() {
    psp_semaphore* s = find_sema(reg(4));
    if (!s) {
        reg(2) = KERNEL_ERROR_UNKNOWN_SEMID;
        return 200;
    }
    const i32 count = static_cast<i32>(reg(5));
    // -1 passes as the request for the initial count. With a maximum of 4, both 5 and -2 are
    // refused before any waiter is disturbed.
    if (count > s->max_count || count < -1) {
        reg(2) = KERNEL_ERROR_ILLEGAL_COUNT;
        return 200;
    }
    // The waits end whether or not a2 holds an address, since the count is computed before
    // put_count looks at it. The waiters get the cancel code and no units.
    put_count(reg(6), end_waits_on(WAIT_SEMA, s, KERNEL_ERROR_WAIT_CANCEL));
    s->count = count == -1 ? s->init_count : count;
    reg(2) = 0;
    return 200;
}

i32 sce_delete_sema() {
    psp_semaphore* s = find_sema(reg(4));
    if (!s) {
        reg(2) = KERNEL_ERROR_UNKNOWN_SEMID;
        return 100;
    }
    // The waiters are released first; then the record is freed: its UID names nothing.
    end_waits_on(WAIT_SEMA, s, KERNEL_ERROR_WAIT_DELETE);
    kernel.semaphores.remove_object(s->uid);
    reg(2) = 0;
    return 100;
}

// ---- event flags ----

// A wait's words: args[0] the bits, args[1] the mode, args[2] where the pattern goes.
bool try_flag(psp_event_flag* f, u32 bits, u32 mode, u32 out_address) {
    u32 m;
    // The pattern is saved before any clearing, because the guest is given the bits as they were
    // when the wait was met.
    const u32 seen = f->pattern;
    if (!event_wait_met(seen, bits, mode, m)) return false;
    // Only the matched bits go. With pattern 0x6, bits 0x3 and mode 0x21 (OR and clear), m is 0x2,
    // the pattern becomes 0x4 and the guest reads 0x6.
    if (mode & EVENT_WAIT_CLEAR) f->pattern &= ~m;
    put_count(out_address, seen);
    return true;
}

// Unlike the semaphore release, an unmet waiter does not stop the loop, since later ones may want
// other bits. Order still matters: a waiter in clear mode removes bits, and those after it are
// tested against what is left.
void release_flag_waiters(psp_event_flag* f) {
    const waiter_list w = waiters_of(WAIT_EVENT_FLAG, f, f->attr & ATTR_PRIORITY_QUEUE);
    for (u32 i = 0; i < w.count; ++i) {
        const psp_wait* wt = w.threads[i]->wait();
        if (try_flag(f, wt->args[0], wt->args[1], wt->args[2])) end_wait(w.threads[i], 0);
    }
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
    // Kept for the status call alone; a cancel takes its new pattern from a1.
    f->init_pattern = reg(6);
    f->option = reg(7);
    reg(2) = add_or_free(kernel.event_flags, f);
    return 100;
}

i32 sce_set_event_flag() {
    psp_event_flag* f = find_flag(reg(4));
    if (!f) {
        reg(2) = KERNEL_ERROR_UNKNOWN_EVFID;
        return 100;
    }
    // Bits are added to those already set, then all waiters are tested against the combined
    // pattern, so a wait for all bits can be met by several sets.
    f->pattern |= reg(5);
    release_flag_waiters(f);
    reg(2) = 0;
    return 100;
}

i32 sce_clear_event_flag() {
    psp_event_flag* f = find_flag(reg(4));
    if (!f) {
        reg(2) = KERNEL_ERROR_UNKNOWN_EVFID;
        return 100;
    }
    f->pattern &= ~reg(5);
    reg(2) = 0;
    return 100;
}

// a0 UID, a1 bits, a2 mode, a3 where the pattern goes, t0 the time-out word.
i32 wait_event_flag(bool callbacks) {
    if (callbacks && callbacks_first()) return 100;
    psp_event_flag* f = find_flag(reg(4));
    if (!f) {
        reg(2) = KERNEL_ERROR_UNKNOWN_EVFID;
        return 100;
    }
    // Checked before try_flag, so that a bad address is reported without a clear-mode wait having
    // consumed bits.
    if (reg(7) && !mem_ram_range_ok(reg(7), 4)) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return 100;
    }
    if (try_flag(f, reg(5), reg(6), reg(7))) {
        reg(2) = 0;
        return 100;
    }
    // The three words mirror try_flag's parameters, so the release can repeat this same test later
    // for the sleeping thread.
    if (psp_wait* w = wait_on_object(WAIT_EVENT_FLAG, f, reg(8), callbacks)) {
        w->args[0] = reg(5);
        w->args[1] = reg(6);
        w->args[2] = reg(7);
    }
    return 100;
}
i32 sce_wait_event_flag() {
    return wait_event_flag(false);
}
i32 sce_wait_event_flag_cb() {
    return wait_event_flag(true);
}

i32 sce_poll_event_flag() {
    psp_event_flag* f = find_flag(reg(4));
    if (!f) {
        reg(2) = KERNEL_ERROR_UNKNOWN_EVFID;
        return 100;
    }
    // No pattern can meet a wait for zero bits, as event_wait_met needs a nonzero match, so it
    // gets its own error.
    if (reg(5) == 0) {
        reg(2) = KERNEL_ERROR_EVF_ILPAT;
        return 100;
    }
    if (reg(7) && !mem_ram_range_ok(reg(7), 4)) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return 100;
    }
    if (try_flag(f, reg(5), reg(6), reg(7))) {
        reg(2) = 0;
    } else {
        // A failed poll still reports the current pattern, which try_flag writes only on success.
        put_count(reg(7), f->pattern);
        reg(2) = KERNEL_ERROR_EVF_COND;
    }
    return 100;
}

i32 sce_refer_event_flag_status() {
    psp_event_flag* f = find_flag(reg(4));
    if (!f) {
        reg(2) = KERNEL_ERROR_UNKNOWN_EVFID;
        return 100;
    }
    status_record r(0x34);
    r.name(f->name);
    r.put(0x24, f->attr);
    r.put(0x28, f->init_pattern);
    r.put(0x2C, f->pattern);
    r.put(0x30, count_waiters(WAIT_EVENT_FLAG, f));
    reg(2) = r.write(reg(5));
    return 100;
}

// Ends every wait on the flag with code, each waiter given the pattern of now.
u32 end_flag_waits(psp_event_flag* f, u32 code) {
    // Queue order is irrelevant here, since every waiter gets the same pattern and code.
    const waiter_list w = waiters_of(WAIT_EVENT_FLAG, f, false);
    // The patterns are written while the wait records are still in place, because the output
    // address is held in them; ending the waits comes after.
    for (u32 i = 0; i < w.count; ++i) put_count(w.threads[i]->wait()->args[2], f->pattern);
    return end_waits_on(WAIT_EVENT_FLAG, f, code);
}

i32 sce_cancel_event_flag() {
    psp_event_flag* f = find_flag(reg(4));
    if (!f) {
        reg(2) = KERNEL_ERROR_UNKNOWN_EVFID;
        return 200;
    }
    // Set before the waits end, so the cancelled waiters are given the new pattern and not the old
    // one.
    f->pattern = reg(5);
    put_count(reg(6), end_flag_waits(f, KERNEL_ERROR_WAIT_CANCEL));
    reg(2) = 0;
    return 200;
}

i32 sce_delete_event_flag() {
    psp_event_flag* f = find_flag(reg(4));
    if (!f) {
        reg(2) = KERNEL_ERROR_UNKNOWN_EVFID;
        return 100;
    }
    // Needs the live record for its pattern, so it must come before the removal.
    end_flag_waits(f, KERNEL_ERROR_WAIT_DELETE);
    kernel.event_flags.remove_object(f->uid);
    reg(2) = 0;
    return 100;
}

// ---- callbacks ----

i32 sce_create_callback() {
    psp_callback* c = new_record<psp_callback>();
    if (!c) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 100;
    }
    read_guest_name(reg(4), c->name, sizeof c->name);
    c->func = reg(5);
    c->arg = reg(6);
    // Ties the callback to its creator; first_notified_callback later picks callbacks by this UID.
    if (psp_thread* t = kernel.threads.current) c->thread = t->uid;
    reg(2) = add_or_free(kernel.callbacks, c);
    return 100;
}

i32 sce_delete_callback() {
    const u32 uid = reg(4);
    reg(2) = kernel.callbacks.remove_object(uid) ? 0 : KERNEL_ERROR_UNKNOWN_CBID;
    // The exit callback is forgotten only if the removal succeeded.
    if (uid == exit_callback && reg(2) == 0) exit_callback = 0;
    return 100;
}

// a1 the argument the callback gets; its thread runs it at its next CB wait, or at once
// when it is in one.
i32 sce_notify_callback() {
    psp_callback* c = find_callback(reg(4));
    if (!c) {
        reg(2) = KERNEL_ERROR_UNKNOWN_CBID;
        return 200;
    }
    // Notifications add up but only the latest argument is kept: two calls with 5 and then 9 leave
    // a count of 2 and the argument 9.
    ++c->notify_count;
    c->notify_arg = reg(5);
    // Comes after the count is raised, so that the callback already shows as pending when the
    // thread's wait is interrupted.
    interrupt_cb_wait(kernel.threads.thread(c->thread));
    reg(2) = 0;
    return 200;
}

i32 sce_cancel_callback() {
    psp_callback* c = find_callback(reg(4));
    if (!c) {
        reg(2) = KERNEL_ERROR_UNKNOWN_CBID;
        return 100;
    }
    // Drops the pending notifications but keeps the callback; with a count of 0,
    // first_notified_callback passes over it.
    c->notify_count = 0;
    reg(2) = 0;
    return 100;
}

i32 sce_get_callback_count() {
    psp_callback* c = find_callback(reg(4));
    reg(2) = c ? c->notify_count : KERNEL_ERROR_UNKNOWN_CBID;
    return 100;
}

// Runs the caller's notified callbacks, one per pass of the call; v0 = 1 when one ran.
i32 sce_check_callback() {
    // While a callback is being started the handler leaves at once, and v0 is not set here.
    if (run_pending_callback()) return 100;
    psp_thread* t = kernel.threads.current;
    reg(2) = t && t->callbacks_ran ? 1 : 0;
    // Reading the flag uses it up, so a later check returns 1 only if another callback has run in
    // between.
    if (t) t->callbacks_ran = false;
    return 100;
}

i32 sce_refer_callback_status() {
    psp_callback* c = find_callback(reg(4));
    if (!c) {
        reg(2) = KERNEL_ERROR_UNKNOWN_CBID;
        return 100;
    }
    status_record r(0x38);
    r.name(c->name);
    r.put(0x24, c->thread);
    r.put(0x28, c->func);
    r.put(0x2C, c->arg);
    r.put(0x30, c->notify_count);
    r.put(0x34, c->notify_arg);
    reg(2) = r.write(reg(5));
    return 100;
}

// The callback to notify when the user asks to quit; it is kept (and can be referred
// to) until deleted.
i32 sce_register_exit_callback() {
    if (!find_callback(reg(4))) {
        reg(2) = KERNEL_ERROR_UNKNOWN_CBID;
        return 50;
    }
    exit_callback = reg(4);
    reg(2) = 0;
    return 50;
}

}  // namespace

// Searches in list order, so when several callbacks of one thread are pending, the one nearest the
// head is returned. It does not lower the count.
psp_callback* first_notified_callback(u32 thread_uid) {
    for (LListNode* n = kernel.callbacks.head; n; n = n->next) {
        psp_callback* c = static_cast<psp_callback*>(n->data);
        if (c->thread == thread_uid && c->notify_count != 0) return c;
    }
    return nullptr;
}

void callback_returned(u32 callback_uid, u32 result) {
    if (result == 0) return;
    // The removal comes first in the condition so that it happens for any callback, not just the
    // exit one.
    if (kernel.callbacks.remove_object(callback_uid) && callback_uid == exit_callback)
        exit_callback = 0;
}

u32 exit_callback_uid() {
    return exit_callback;
}

// Clears only the exit UID directly and leaves the rest to the mutex and message-box resets; the
// semaphore, flag and callback lists are not touched here.
void sync_objects_reset() {
    exit_callback = 0;
    mutexes_reset();
    message_boxes_reset();
}

// Handlers are attached by exact name, to every table row that bears it. The plain and CB forms of
// a wait have separate entries that differ only in the flag passed to the shared function.
void install_sync_handlers() {
    syscall_set_handler("sceKernelCreateSema", sce_create_sema);
    syscall_set_handler("sceKernelSignalSema", sce_signal_sema);
    syscall_set_handler("sceKernelWaitSema", sce_wait_sema);
    syscall_set_handler("sceKernelWaitSemaCB", sce_wait_sema_cb);
    syscall_set_handler("sceKernelPollSema", sce_poll_sema);
    syscall_set_handler("sceKernelReferSemaStatus", sce_refer_sema_status);
    syscall_set_handler("sceKernelCancelSema", sce_cancel_sema);
    syscall_set_handler("sceKernelDeleteSema", sce_delete_sema);
    syscall_set_handler("sceKernelCreateEventFlag", sce_create_event_flag);
    syscall_set_handler("sceKernelDeleteEventFlag", sce_delete_event_flag);
    syscall_set_handler("sceKernelSetEventFlag", sce_set_event_flag);
    syscall_set_handler("sceKernelClearEventFlag", sce_clear_event_flag);
    syscall_set_handler("sceKernelWaitEventFlag", sce_wait_event_flag);
    syscall_set_handler("sceKernelWaitEventFlagCB", sce_wait_event_flag_cb);
    syscall_set_handler("sceKernelPollEventFlag", sce_poll_event_flag);
    syscall_set_handler("sceKernelReferEventFlagStatus", sce_refer_event_flag_status);
    syscall_set_handler("sceKernelCancelEventFlag", sce_cancel_event_flag);
    syscall_set_handler("sceKernelCreateCallback", sce_create_callback);
    syscall_set_handler("sceKernelDeleteCallback", sce_delete_callback);
    syscall_set_handler("sceKernelNotifyCallback", sce_notify_callback);
    syscall_set_handler("sceKernelCancelCallback", sce_cancel_callback);
    syscall_set_handler("sceKernelGetCallbackCount", sce_get_callback_count);
    syscall_set_handler("sceKernelCheckCallback", sce_check_callback);
    syscall_set_handler("sceKernelReferCallbackStatus", sce_refer_callback_status);
    syscall_set_handler("sceKernelRegisterExitCallback", sce_register_exit_callback);
}
