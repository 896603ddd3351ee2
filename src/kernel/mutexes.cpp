// Mutexes and lightweight mutexes over the wait machinery of the threads.

#include "kernel/mutexes.h"

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/kernel.h"
#include "kernel/sync_objects.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"

namespace {

u32& reg(int i) {
    return cpu.gpr[i];
}

// Never destroyed: the kernel context's own destructor resets them at exit, after the
// statics of this file would be gone.
psp_object_list& mutexes = *new psp_object_list;
// Kept apart from the kernel mutexes, so a UID of one kind is not looked up among the other.
psp_object_list& lwmutexes = *new psp_object_list;

// The codes of one kind: a table per kind keeps the shared code honest.
struct mutex_kind {
    // Selects which waits on a record belong to this kind; the same value must be used to start,
    // list, count and end them.
    i32 wait_type;
    psp_object_list* list;
    u32 not_found, trylock_failed, not_locked, lock_overflow, unlock_underflow, already_locked;
};
// Built from the addresses of the lists, so it has to stay below their definitions. Pass the two
// tables by reference, since refer() tells the kinds apart by address.
const mutex_kind KERNEL_MUTEX = {WAIT_MUTEX,
                                 &mutexes,
                                 KERNEL_ERROR_MUTEX_NOT_FOUND,
                                 KERNEL_ERROR_MUTEX_TRYLOCK_FAILED,
                                 KERNEL_ERROR_MUTEX_NOT_LOCKED,
                                 KERNEL_ERROR_MUTEX_LOCK_OVERFLOW,
                                 KERNEL_ERROR_MUTEX_UNLOCK_UNDERFLOW,
                                 KERNEL_ERROR_MUTEX_ALREADY_LOCKED};
const mutex_kind LW_MUTEX = {WAIT_LWMUTEX,
                             &lwmutexes,
                             KERNEL_ERROR_LWMUTEX_NOT_FOUND,
                             KERNEL_ERROR_LWMUTEX_TRYLOCK_FAILED,
                             KERNEL_ERROR_LWMUTEX_NOT_LOCKED,
                             KERNEL_ERROR_LWMUTEX_LOCK_OVERFLOW,
                             KERNEL_ERROR_LWMUTEX_UNLOCK_UNDERFLOW,
                             KERNEL_ERROR_LWMUTEX_ALREADY_LOCKED};

// Gives 0 without a current thread, the same value a free mutex has as owner. That is why
// lock_count, not owner, tells whether a mutex is held.
u32 self_uid() {
    psp_thread* t = kernel.threads.current;
    return t ? t->uid : 0;
}

// The work area mirrors the record after every change.
void mirror(psp_mutex* m) {
    // Kernel mutexes have work area 0 and stop here. The range is tested at each write, as the
    // address outlives the call that supplied it.
    if (!m->workarea || !mem_ram_range_ok(m->workarea, LWMUTEX_WORKAREA_SIZE)) return;
    mem_write32(m->workarea + 0x00, static_cast<u32>(m->lock_count));
    mem_write32(m->workarea + 0x04, m->owner);
    mem_write32(m->workarea + 0x08, m->attr);
    mem_write32(m->workarea + 0x0C, count_waiters(WAIT_LWMUTEX, m));
    // find_lw reads this word to get from the guest's work area back to the record.
    mem_write32(m->workarea + 0x10, m->uid);
}

// Installed as the wait-end hook for lightweight mutexes, it refreshes the waiter count in the
// work area when a wait ends outside hand_over, as on a cancel or delete.
void lw_wait_ended(void* object) {
    mirror(static_cast<psp_mutex*>(object));
}

// The next waiter, in queue order, gets the free mutex with the count it asked for.
void hand_over(const mutex_kind& k, psp_mutex* m) {
    // A recursive mutex that is only partly unlocked keeps its owner and is just mirrored.
    if (m->lock_count == 0) {
        m->owner = 0;
        const waiter_list w = waiters_of(k.wait_type, m, m->attr & ATTR_PRIORITY_QUEUE);
        if (w.count != 0) {
            psp_thread* next = w.threads[0];
            // The waiter owns the mutex before its wait ends, so it need not try again and no
            // other thread can take the lock in between. Its args[0] is the count saved by lock():
            // a waiter that asked for 2 wakes with lock_count 2.
            m->owner = next->uid;
            m->lock_count = static_cast<i32>(next->wait()->args[0]);
            end_wait(next, 0);
        }
    }
    // Done last, so that the work area shows the new owner and one waiter fewer.
    mirror(m);
}

// A thread that ends gives up what it holds.
void release_owned(psp_thread* t) {
    for (const mutex_kind* k : {&KERNEL_MUTEX, &LW_MUTEX}) {
        for (LListNode* n = k->list->head; n; n = n->next) {
            psp_mutex* m = static_cast<psp_mutex*>(n->data);
            if (m->owner == t->uid && m->lock_count != 0) {
                // All levels go at once, since hand_over passes the mutex on only at 0: one locked
                // three times drops from 3 straight to 0.
                m->lock_count = 0;
                hand_over(*k, m);
            }
        }
    }
}

// Counts 0 and 1 suit every mutex, higher ones only a recursive mutex. Zero is meant for creation;
// try_lock rejects it separately.
bool valid_counts(u32 attr, i32 count) {
    return count >= 0 && (count <= 1 || (attr & MUTEX_ATTR_RECURSIVE));
}

// Returns the record, or null on failure with the code in *result. On success *result holds what
// add_or_free returned. The checks come before the allocation, so a refused request leaves nothing
// to undo.
psp_mutex* create(const mutex_kind& k, u32 name, u32 attr, i32 count, u32 workarea, u32* result) {
    // The mask admits bits 0 to 9 and bit 11. Bit 10 (0x400) and everything from bit 12 up are
    // refused.
    if (attr & ~0xBFFu) {
        *result = KERNEL_ERROR_ILLEGAL_ATTR;
        return nullptr;
    }
    if (!valid_counts(attr, count)) {
        *result = KERNEL_ERROR_ILLEGAL_COUNT;
        return nullptr;
    }
    psp_mutex* m = new_record<psp_mutex>();
    if (!m) {
        *result = KERNEL_ERROR_NO_MEMORY;
        return nullptr;
    }
    read_guest_name(name, m->name, sizeof m->name);
    m->attr = attr;
    m->init_count = count;
    m->lock_count = count;
    // A mutex created locked belongs to the creating thread from the start.
    m->owner = count > 0 ? self_uid() : 0;
    m->workarea = workarea;
    *result = add_or_free(*k.list, m);
    // After a failed add the record must not be touched again, so null is returned in its place.
    return *result == KERNEL_ERROR_NO_MEMORY ? nullptr : m;
}

// Lock, try-lock and the lock of a wait: 0 taken, 1 must wait, or an error code.
u32 try_lock(const mutex_kind& k, psp_mutex* m, i32 count) {
    // Both the blocking and the try form pass through here, so neither can take a mutex with a
    // zero or negative count.
    if (count <= 0 || !valid_counts(m->attr, count)) return KERNEL_ERROR_ILLEGAL_COUNT;
    const u32 self = self_uid();
    if (m->lock_count == 0) {
        m->owner = self;
        m->lock_count = count;
        mirror(m);
        return 0;
    }
    if (m->owner == self) {
        // Locking again without the recursive attribute is an error rather than a wait, which
        // would have the thread waiting for itself.
        if (!(m->attr & MUTEX_ATTR_RECURSIVE)) return k.already_locked;
        // Comparing against the difference avoids signed overflow: with lock_count 0x7FFFFFFF and
        // count 1 the limit is 0x7FFFFFFE, so the lock is refused and the count stays as it was.
        if (m->lock_count > 0x7FFFFFFF - count) return k.lock_overflow;
        m->lock_count += count;
        mirror(m);
        return 0;
    }
    // Held by another thread; nothing has been changed. The 1 is internal, and both callers
    // translate it before the guest sees a result.
    return 1;
}

i32 lock(const mutex_kind& k, psp_mutex* m, i32 count, u32 timeout_address, bool callbacks) {
    if (callbacks && callbacks_first()) return 200;
    if (!m) {
        reg(2) = k.not_found;
        return 200;
    }
    const u32 r = try_lock(k, m, count);
    // Success and errors alike return at once; only 1 goes on to wait.
    if (r != 1) {
        reg(2) = r;
        return 200;
    }
    if (psp_wait* w = wait_on_object(k.wait_type, m, timeout_address, callbacks)) {
        // Kept for hand_over, which sets lock_count from it when this thread's turn comes.
        w->args[0] = static_cast<u32>(count);
        // Mirrored only once the wait exists, so that the work area's waiter count includes this
        // thread.
        mirror(m);
    }
    return 200;
}

i32 try_lock_call(const mutex_kind& k, psp_mutex* m, i32 count) {
    if (!m) {
        reg(2) = k.not_found;
        return 200;
    }
    const u32 r = try_lock(k, m, count);
    // The point where the try form differs from lock(): a mutex held elsewhere becomes an error
    // code instead of a wait.
    reg(2) = r == 1 ? k.trylock_failed : r;
    return 200;
}

i32 unlock(const mutex_kind& k, psp_mutex* m, i32 count) {
    if (!m) {
        reg(2) = k.not_found;
        return 200;
    }
    if (count <= 0) {
        reg(2) = KERNEL_ERROR_ILLEGAL_COUNT;
        return 200;
    }
    // Testing the count as well matters because a free mutex has owner 0, which would match
    // self_uid() when no thread is current.
    if (m->lock_count == 0 || m->owner != self_uid()) {
        reg(2) = k.not_locked;
        return 200;
    }
    // Unlocking more levels than are held changes nothing: with lock_count 2, a count of 3 is
    // refused and 2 remain.
    if (count > m->lock_count) {
        reg(2) = k.unlock_underflow;
        return 200;
    }
    m->lock_count -= count;
    // Called even when levels remain, because it also updates the work area. From 3, unlocking 1
    // leaves 2 and the same owner; unlocking 3 frees the mutex for the next waiter.
    hand_over(k, m);
    reg(2) = 0;
    return 200;
}

void remove(const mutex_kind& k, psp_mutex* m) {
    // Must come before the clearing below: the end of a lightweight wait mirrors the record, which
    // would write the UID back into a work area already zeroed. The record itself goes last, as
    // both steps use it.
    end_waits_on(k.wait_type, m, KERNEL_ERROR_WAIT_DELETE);
    if (m->workarea && mem_ram_range_ok(m->workarea, LWMUTEX_WORKAREA_SIZE))
        for (u32 i = 0; i < LWMUTEX_WORKAREA_SIZE; i += 4) mem_write32(m->workarea + i, 0);
    k.list->remove_object(m->uid);
}

// Both status records: the mutex's (0x38) and the lightweight one's (0x40).
u32 refer(const mutex_kind& k, psp_mutex* m, u32 info) {
    // The guest sees 0xFFFFFFFF as the owner of a free mutex, although the record stores 0.
    const u32 owner = m->lock_count ? m->owner : 0xFFFFFFFFu;
    const u32 waiting = count_waiters(k.wait_type, m);
    // Compares addresses, not contents, so a copied table would get the lightweight layout.
    if (&k == &KERNEL_MUTEX) {
        status_record r(0x38);
        r.name(m->name);
        r.put(0x24, m->attr);
        r.put(0x28, static_cast<u32>(m->init_count));
        r.put(0x2C, static_cast<u32>(m->lock_count));
        r.put(0x30, owner);
        r.put(0x34, waiting);
        return r.write(info);
    }
    // The UID and work area address come in after the attributes, which moves the counts, owner
    // and waiters 8 bytes further: the initial count sits at 0x30 instead of 0x28.
    status_record r(0x40);
    r.name(m->name);
    r.put(0x24, m->attr);
    r.put(0x28, m->uid);
    r.put(0x2C, m->workarea);
    r.put(0x30, static_cast<u32>(m->init_count));
    r.put(0x34, static_cast<u32>(m->lock_count));
    r.put(0x38, owner);
    r.put(0x3C, waiting);
    return r.write(info);
}

psp_mutex* find_mutex(u32 uid) {
    return static_cast<psp_mutex*>(mutexes.get_object(uid));
}
// The record a work area names: its UID word must lead back to this work area.
psp_mutex* find_lw(u32 workarea) {
    if (!mem_ram_range_ok(workarea, LWMUTEX_WORKAREA_SIZE)) return nullptr;
    psp_mutex* m = static_cast<psp_mutex*>(lwmutexes.get_object(mem_read32(workarea + 0x10)));
    // A work area copied elsewhere still carries a valid UID, but the record points to the
    // original address, so the copy is not accepted.
    return m && m->workarea == workarea ? m : nullptr;
}

// ---- mutexes: a0 UID (or name at creation) ----

i32 sce_create_mutex() {
    u32 result = 0;
    // Work area 0 marks a kernel mutex. The returned pointer is not needed, as result already
    // holds the value for the guest.
    create(KERNEL_MUTEX, reg(4), reg(5), static_cast<i32>(reg(6)), 0, &result);
    reg(2) = result;
    return 200;
}
i32 sce_delete_mutex() {
    psp_mutex* m = find_mutex(reg(4));
    if (!m) {
        reg(2) = KERNEL_ERROR_MUTEX_NOT_FOUND;
        return 200;
    }
    remove(KERNEL_MUTEX, m);
    reg(2) = 0;
    return 200;
}
i32 sce_lock_mutex() {
    // The lookup may give null; lock() turns that into the kind's not-found code.
    return lock(KERNEL_MUTEX, find_mutex(reg(4)), static_cast<i32>(reg(5)), reg(6), false);
}
i32 sce_lock_mutex_cb() {
    return lock(KERNEL_MUTEX, find_mutex(reg(4)), static_cast<i32>(reg(5)), reg(6), true);
}
i32 sce_try_lock_mutex() {
    return try_lock_call(KERNEL_MUTEX, find_mutex(reg(4)), static_cast<i32>(reg(5)));
}
i32 sce_unlock_mutex() {
    return unlock(KERNEL_MUTEX, find_mutex(reg(4)), static_cast<i32>(reg(5)));
}
i32 sce_refer_mutex_status() {
    psp_mutex* m = find_mutex(reg(4));
    reg(2) = m ? refer(KERNEL_MUTEX, m, reg(5)) : KERNEL_ERROR_MUTEX_NOT_FOUND;
    return 100;
}
// a1 the new lock count (the caller owns it when above 0), a2 where the number of
// woken waiters goes.
i32 sce_cancel_mutex() {
    psp_mutex* m = find_mutex(reg(4));
    if (!m) {
        reg(2) = KERNEL_ERROR_MUTEX_NOT_FOUND;
        return 200;
    }
    const i32 count = static_cast<i32>(reg(5));
    // -1 is let through as a request for the initial count. Other negative values are refused, and
    // counts above 1 need the recursive attribute.
    if (count < -1 || (count > 1 && !(m->attr & MUTEX_ATTR_RECURSIVE))) {
        reg(2) = KERNEL_ERROR_ILLEGAL_COUNT;
        return 200;
    }
    // The waiters leave with the cancel code before the new state is set, so none of them is
    // handed the mutex.
    const u32 woken = end_waits_on(WAIT_MUTEX, m, KERNEL_ERROR_WAIT_CANCEL);
    if (reg(6) && mem_ram_range_ok(reg(6), 4)) mem_write32(reg(6), woken);
    // Example: a mutex created with count 1 and cancelled with -1 has lock_count 1 again, now
    // owned by the caller, whoever held it before.
    m->lock_count = count == -1 ? m->init_count : count;
    m->owner = m->lock_count > 0 ? self_uid() : 0;
    reg(2) = 0;
    return 200;
}

// ---- lightweight mutexes: a0 the work area ----

// a0 work area, a1 name, a2 attributes, a3 initial count, t0 options.
i32 sce_create_lw_mutex() {
    if (!mem_ram_range_ok(reg(4), LWMUTEX_WORKAREA_SIZE)) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return 200;
    }
    u32 result = 0;
    if (psp_mutex* m =
            create(LW_MUTEX, reg(5), reg(6), static_cast<i32>(reg(7)), reg(4), &result)) {
        // Clears the words from 0x14 on; mirror() fills the five below that.
        for (u32 i = 0x14; i < LWMUTEX_WORKAREA_SIZE; i += 4) mem_write32(m->workarea + i, 0);
        mirror(m);
        // Success is reported as 0 here, not as the value from add_or_free. The guest finds the
        // UID in the work area at 0x10.
        result = 0;
    }
    reg(2) = result;
    return 200;
}
i32 sce_delete_lw_mutex() {
    psp_mutex* m = find_lw(reg(4));
    if (!m) {
        reg(2) = KERNEL_ERROR_LWMUTEX_NOT_FOUND;
        return 200;
    }
    remove(LW_MUTEX, m);
    reg(2) = 0;
    return 200;
}
i32 sce_lock_lw_mutex() {
    return lock(LW_MUTEX, find_lw(reg(4)), static_cast<i32>(reg(5)), reg(6), false);
}
i32 sce_lock_lw_mutex_cb() {
    return lock(LW_MUTEX, find_lw(reg(4)), static_cast<i32>(reg(5)), reg(6), true);
}
i32 sce_try_lock_lw_mutex() {
    return try_lock_call(LW_MUTEX, find_lw(reg(4)), static_cast<i32>(reg(5)));
}
i32 sce_unlock_lw_mutex() {
    return unlock(LW_MUTEX, find_lw(reg(4)), static_cast<i32>(reg(5)));
}
i32 sce_refer_lw_mutex_status() {
    psp_mutex* m = find_lw(reg(4));
    reg(2) = m ? refer(LW_MUTEX, m, reg(5)) : KERNEL_ERROR_LWMUTEX_NOT_FOUND;
    return 100;
}
i32 sce_refer_lw_mutex_status_by_id() {
    // Looks the UID up directly, so unlike find_lw it depends neither on the work area's address
    // nor on its contents.
    psp_mutex* m = static_cast<psp_mutex*>(lwmutexes.get_object(reg(4)));
    reg(2) = m ? refer(LW_MUTEX, m, reg(5)) : KERNEL_ERROR_LWMUTEX_NOT_FOUND;
    return 100;
}

}  // namespace

psp_object_list& mutex_list() {
    return mutexes;
}
psp_object_list& lwmutex_list() {
    return lwmutexes;
}

void mutexes_reset() {
    mutexes.Clear();
    lwmutexes.Clear();
}

void install_mutex_handlers() {
    // Without this hook the waiter count in a work area would go stale when a wait ends without a
    // hand-over.
    set_wait_end_hook(WAIT_LWMUTEX, lw_wait_ended);
    // Lets a mutex held by an ending thread pass to its next waiter, which could otherwise wait
    // for an owner that is gone.
    set_thread_end_hook(release_owned);
    syscall_set_handler("sceKernelCreateMutex", sce_create_mutex);
    syscall_set_handler("sceKernelDeleteMutex", sce_delete_mutex);
    syscall_set_handler("sceKernelLockMutex", sce_lock_mutex);
    syscall_set_handler("sceKernelLockMutexCB", sce_lock_mutex_cb);
    syscall_set_handler("sceKernelTryLockMutex", sce_try_lock_mutex);
    syscall_set_handler("sceKernelUnlockMutex", sce_unlock_mutex);
    syscall_set_handler("sceKernelReferMutexStatus", sce_refer_mutex_status);
    syscall_set_handler("sceKernelCancelMutex", sce_cancel_mutex);
    syscall_set_handler("sceKernelCreateLwMutex", sce_create_lw_mutex);
    syscall_set_handler("sceKernelDeleteLwMutex", sce_delete_lw_mutex);
    syscall_set_handler("sceKernelReferLwMutexStatusByID", sce_refer_lw_mutex_status_by_id);
    // The names with and without the underscore, and the _600 form of try-lock, share handlers, so
    // a change to one handler affects every name bound to it.
    syscall_set_handler("_sceKernelLockLwMutex", sce_lock_lw_mutex);
    syscall_set_handler("_sceKernelLockLwMutexCB", sce_lock_lw_mutex_cb);
    syscall_set_handler("_sceKernelTryLockLwMutex", sce_try_lock_lw_mutex);
    syscall_set_handler("_sceKernelUnlockLwMutex", sce_unlock_lw_mutex);
    syscall_set_handler("sceKernelLockLwMutex", sce_lock_lw_mutex);
    syscall_set_handler("sceKernelLockLwMutexCB", sce_lock_lw_mutex_cb);
    syscall_set_handler("sceKernelTryLockLwMutex", sce_try_lock_lw_mutex);
    syscall_set_handler("sceKernelTryLockLwMutex_600", sce_try_lock_lw_mutex);
    syscall_set_handler("sceKernelUnlockLwMutex", sce_unlock_lw_mutex);
    syscall_set_handler("sceKernelReferLwMutexStatus", sce_refer_lw_mutex_status);
}
