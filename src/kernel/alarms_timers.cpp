// Alarms and virtual timers, with the switch's poll that runs their handlers.

#include "kernel/alarms_timers.h"

#include <algorithm>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"

namespace {

// Guest registers by number. The calls below take their arguments from 4 (a0) upwards, 8 being t0,
// and leave the result in 2 (v0), with the upper half of a 64-bit result in 3 (v1). Register 28 is
// gp.
u32& reg(int i) {
    return cpu.gpr[i];
}

// Never destroyed (the kernel context resets them at exit).
psp_object_list& alarms = *new psp_object_list;
psp_object_list& vtimers = *new psp_object_list;

psp_alarm* find_alarm(u32 uid) {
    return static_cast<psp_alarm*>(alarms.get_object(uid));
}
psp_vtimer* find_vtimer(u32 uid) {
    return static_cast<psp_vtimer*>(vtimers.get_object(uid));
}

u64 now_us() {
    return system_time_us();
}

// A running timer's count is worked out on demand, so nothing has to tick. With count_us 500,
// base_us 10000 and a system time of 10300 it reads 800; a stopped timer reads 500 whatever the
// time.
u64 vtimer_count(const psp_vtimer* v) {
    return v->active ? v->count_us + (now_us() - v->base_us) : v->count_us;
}

// System time at which the timer's handler falls due; UINT64_MAX for none.
u64 vtimer_due(const psp_vtimer* v) {
    if (!v->active || !v->handler) return UINT64_MAX;
    // With count_us 500, base_us 10000 and schedule 800 the handler is due at 10300. A schedule at
    // or below count_us gives base_us, which is already past; the unsigned subtraction would wrap
    // round there.
    return v->schedule <= v->count_us ? v->base_us : v->base_us + (v->schedule - v->count_us);
}

// The one number the switch tests: the earliest due time of all, in cycles. Refreshed
// after every change (alarms and timers are few; the switch never walks them).
void refresh_due() {
    u64 due = UINT64_MAX;
    for (LListNode* n = alarms.head; n; n = n->next)
        due = std::min(due, static_cast<psp_alarm*>(n->data)->due_us);
    for (LListNode* n = vtimers.head; n; n = n->next)
        due = std::min(due, vtimer_due(static_cast<psp_vtimer*>(n->data)));
    // The mark for "nothing due" is passed on unscaled, since the multiplication would wrap it to
    // another value.
    timer_next_due = due == UINT64_MAX ? UINT64_MAX : due * CYCLES_PER_MICROSECOND;
}

// A clock record is 64 bits, low word first. On a bad address *value is left as it was.
bool read_clock(u32 address, u64* value) {
    if (!mem_ram_range_ok(address, 8)) return false;
    *value = mem_read32(address) | static_cast<u64>(mem_read32(address + 4)) << 32;
    return true;
}
// Makes no range check of its own: callers that pass a guest's address must have checked its 8
// bytes first.
void write_clock(u32 address, u64 value) {
    mem_write32(address, static_cast<u32>(value));
    mem_write32(address + 4, static_cast<u32>(value >> 32));
}

// ---- running the handlers ----

void alarm_returned(u32 uid, u32 result) {
    // Looked up again by UID, because the handler may have cancelled its own alarm while it ran. A
    // pointer kept from poll could then be stale.
    if (psp_alarm* a = find_alarm(uid)) {
        if (result == 0)
            alarms.remove_object(uid);
        else
            a->due_us += result;
    }
    refresh_due();
}

// Unlike an alarm, which is removed when its handler returns 0, the timer only loses its handler
// and goes on counting. A nonzero result moves the schedule on in counts: from 800, a result of
// 500 gives 1300, however late the handler ran.
void vtimer_returned(u32 uid, u32 result) {
    if (psp_vtimer* v = find_vtimer(uid)) {
        if (result == 0)
            v->handler = 0;
        else
            v->schedule += result;
    }
    refresh_due();
}

// Starts at most one handler per call, alarms before timers and each list in its own order, not by
// due time. Due times move only when the handler returns, so whatever else is due waits for a
// later poll.
void poll(psp_thread* next) {
    const u64 now = now_us();
    for (LListNode* n = alarms.head; n; n = n->next) {
        psp_alarm* a = static_cast<psp_alarm*>(n->data);
        if (a->due_us > now) continue;
        // One handler runs at a time: while it does, this fails and the alarm stays due.
        const u32 args[8] = {a->common};
        run_handler_on(next, a->handler, a->gp, args, alarm_returned, a->uid);
        return;
    }
    for (LListNode* n = vtimers.head; n; n = n->next) {
        psp_vtimer* v = static_cast<psp_vtimer*>(n->data);
        if (vtimer_due(v) > now) continue;
        const u64 count = vtimer_count(v);
        const u32 stack = handler_stack_top();
        // Nothing has been changed yet, so the timer stays due and a later poll tries again.
        if (stack == 0) return;
        u32 args[8] = {v->uid};
        if (v->wide) {
            // Each 64-bit value takes an even and odd pair of argument slots, so args[1] stays 0
            // as padding.
            args[2] = static_cast<u32>(v->schedule);
            args[3] = static_cast<u32>(v->schedule >> 32);
            args[4] = static_cast<u32>(count);
            args[5] = static_cast<u32>(count >> 32);
            args[6] = v->common;
        } else {
            // The two clock records lie at the top of the handlers' stack.
            write_clock(stack - 16, v->schedule);
            write_clock(stack - 8, count);
            // Each record is 8 bytes: the schedule fills stack - 16 to stack - 9, the count stack
            // - 8 to stack - 1. The narrow handler gets their addresses instead of the values.
            args[1] = stack - 16;
            args[2] = stack - 8;
            args[3] = v->common;
        }
        run_handler_on(next, v->handler, v->gp, args, vtimer_returned, v->uid);
        return;
    }
}

// ---- alarms ----

i32 set_alarm(u64 delay_us) {
    psp_alarm* a = new_record<psp_alarm>();
    if (!a) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 200;
    }
    a->due_us = now_us() + delay_us;
    a->handler = reg(5);
    a->common = reg(6);
    // The handler runs later, on whichever thread is about to run, so the caller's gp is kept for
    // it.
    a->gp = reg(28);
    reg(2) = add_or_free(alarms, a);
    refresh_due();
    return 200;
}

// a0 microseconds, a1 handler, a2 its argument.
i32 sce_set_alarm() {
    return set_alarm(reg(4));
}
// a0 is the address of a clock record with the delay, which may thus exceed 32 bits; a1 and a2 are
// as for the plain alarm.
i32 sce_set_sysclock_alarm() {
    u64 us = 0;
    if (!read_clock(reg(4), &us)) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return 200;
    }
    return set_alarm(us);
}

i32 sce_cancel_alarm() {
    reg(2) = alarms.remove_object(reg(4)) ? 0 : KERNEL_ERROR_UNKNOWN_ALMID;
    refresh_due();
    return 200;
}

i32 sce_refer_alarm_status() {
    psp_alarm* a = find_alarm(reg(4));
    if (!a) {
        reg(2) = KERNEL_ERROR_UNKNOWN_ALMID;
        return 100;
    }
    status_record r(0x14);
    r.put64(0x04, a->due_us);
    r.put(0x0C, a->handler);
    r.put(0x10, a->common);
    reg(2) = r.write(reg(5));
    return 100;
}

// ---- virtual timers: a0 UID ----

i32 sce_create_vtimer() {
    psp_vtimer* v = new_record<psp_vtimer>();
    if (!v) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 200;
    }
    read_guest_name(reg(4), v->name, sizeof v->name);
    reg(2) = add_or_free(vtimers, v);
    return 200;
}

// The timer a0 names, or null with v0 = the unknown-timer code.
psp_vtimer* vtimer_arg() {
    // On null the error is already in v0, so callers just skip their work.
    psp_vtimer* v = find_vtimer(reg(4));
    if (!v) reg(2) = KERNEL_ERROR_UNKNOWN_VTID;
    return v;
}

i32 sce_delete_vtimer() {
    if (psp_vtimer* v = vtimer_arg()) {
        vtimers.remove_object(v->uid);
        refresh_due();
        reg(2) = 0;
    }
    return 200;
}

i32 sce_start_vtimer() {
    if (psp_vtimer* v = vtimer_arg()) {
        reg(2) = v->active ? 1 : 0;  // 1: it was running already
        if (!v->active) {
            v->active = true;
            // Counting resumes from count_us; without a new base the time spent stopped would be
            // added too.
            v->base_us = now_us();
        }
        refresh_due();
    }
    return 200;
}

i32 sce_stop_vtimer() {
    if (psp_vtimer* v = vtimer_arg()) {
        reg(2) = v->active ? 0 : 1;  // 1: it was stopped already
        if (v->active) {
            // The count must be frozen while active is still set: after that vtimer_count gives
            // the old count_us, and the time since the start would be lost.
            v->count_us = vtimer_count(v);
            v->active = false;
        }
        refresh_due();
    }
    return 200;
}

// Sets the count (a running timer goes on counting from it); the old count returned.
u64 set_count(psp_vtimer* v, u64 count) {
    const u64 old = vtimer_count(v);
    v->count_us = count;
    // The base moves with the count. With count_us 500, base_us 10000 and the time 10300, setting
    // 50 returns 800; with the old base the timer would then read 350.
    v->base_us = now_us();
    refresh_due();
    return old;
}

i32 sce_get_vtimer_base() {
    if (psp_vtimer* v = vtimer_arg()) {
        if (!mem_ram_range_ok(reg(5), 8)) {
            reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        } else {
            write_clock(reg(5), v->base_us);
            reg(2) = 0;
        }
    }
    return 100;
}
i32 sce_get_vtimer_base_wide() {
    if (psp_vtimer* v = vtimer_arg()) {
        reg(2) = static_cast<u32>(v->base_us);
        reg(3) = static_cast<u32>(v->base_us >> 32);
    }
    return 100;
}
i32 sce_get_vtimer_time() {
    if (psp_vtimer* v = vtimer_arg()) {
        if (!mem_ram_range_ok(reg(5), 8)) {
            reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        } else {
            write_clock(reg(5), vtimer_count(v));
            reg(2) = 0;
        }
    }
    return 100;
}
i32 sce_get_vtimer_time_wide() {
    if (psp_vtimer* v = vtimer_arg()) {
        // Read once, so that both halves come from the same moment.
        const u64 c = vtimer_count(v);
        reg(2) = static_cast<u32>(c);
        reg(3) = static_cast<u32>(c >> 32);
    }
    return 100;
}
// a1 a clock record: the new count; it receives the old one.
i32 sce_set_vtimer_time() {
    if (psp_vtimer* v = vtimer_arg()) {
        u64 count = 0;
        if (!read_clock(reg(5), &count)) {
            reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        } else {
            // The same record is input and output, so read_clock's range check covers this write.
            write_clock(reg(5), set_count(v, count));
            reg(2) = 0;
        }
    }
    return 200;
}
// a2:a3 the new count; v0:v1 the old one.
i32 sce_set_vtimer_time_wide() {
    if (psp_vtimer* v = vtimer_arg()) {
        const u64 old = set_count(v, reg(6) | static_cast<u64>(reg(7)) << 32);
        reg(2) = static_cast<u32>(old);
        reg(3) = static_cast<u32>(old >> 32);
    }
    return 200;
}

// a1 a clock record (the count to fire at), a2 handler, a3 its argument.
i32 sce_set_vtimer_handler() {
    if (psp_vtimer* v = vtimer_arg()) {
        u64 at = 0;
        if (!read_clock(reg(5), &at)) {
            reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
            return 200;
        }
        // The record has been read by now, so a bad address leaves the earlier handler and
        // schedule in force.
        v->schedule = at;
        v->handler = reg(6);
        v->common = reg(7);
        v->wide = false;
        v->gp = reg(28);
        refresh_due();
        reg(2) = 0;
    }
    return 200;
}
// a2:a3 the count to fire at, t0 handler, t1 its argument.
i32 sce_set_vtimer_handler_wide() {
    if (psp_vtimer* v = vtimer_arg()) {
        // The count skips a1 because a 64-bit argument starts at an even register.
        v->schedule = reg(6) | static_cast<u64>(reg(7)) << 32;
        v->handler = reg(8);
        v->common = reg(9);
        v->wide = true;
        v->gp = reg(28);
        refresh_due();
        reg(2) = 0;
    }
    return 200;
}
i32 sce_cancel_vtimer_handler() {
    if (psp_vtimer* v = vtimer_arg()) {
        v->handler = 0;
        refresh_due();
        reg(2) = 0;
    }
    return 200;
}

i32 sce_refer_vtimer_status() {
    psp_vtimer* v = vtimer_arg();
    if (!v) return 100;
    status_record r(0x48);
    r.name(v->name);
    r.put(0x24, v->active ? 1 : 0);
    r.put64(0x28, v->base_us);
    // The count at this moment, not the stored count_us, which stands still while the timer runs.
    r.put64(0x30, vtimer_count(v));
    r.put64(0x38, v->schedule);
    r.put(0x40, v->handler);
    r.put(0x44, v->common);
    reg(2) = r.write(reg(5));
    return 100;
}

}  // namespace

psp_object_list& alarm_list() {
    return alarms;
}
psp_object_list& vtimer_list() {
    return vtimers;
}

void alarms_timers_reset() {
    alarms.Clear();
    vtimers.Clear();
    // With both lists empty this is what refresh_due would work out.
    timer_next_due = UINT64_MAX;
}

void install_alarm_timer_handlers() {
    // The switch reaches the handlers only through this poll; without it timers would count but
    // never call.
    set_timer_poll(poll);
    syscall_set_handler("sceKernelSetAlarm", sce_set_alarm);
    syscall_set_handler("sceKernelSetSysClockAlarm", sce_set_sysclock_alarm);
    syscall_set_handler("sceKernelCancelAlarm", sce_cancel_alarm);
    syscall_set_handler("sceKernelReferAlarmStatus", sce_refer_alarm_status);
    syscall_set_handler("sceKernelCreateVTimer", sce_create_vtimer);
    syscall_set_handler("sceKernelDeleteVTimer", sce_delete_vtimer);
    syscall_set_handler("sceKernelGetVTimerBase", sce_get_vtimer_base);
    syscall_set_handler("sceKernelGetVTimerBaseWide", sce_get_vtimer_base_wide);
    syscall_set_handler("sceKernelGetVTimerTime", sce_get_vtimer_time);
    syscall_set_handler("sceKernelGetVTimerTimeWide", sce_get_vtimer_time_wide);
    syscall_set_handler("sceKernelSetVTimerTime", sce_set_vtimer_time);
    syscall_set_handler("sceKernelSetVTimerTimeWide", sce_set_vtimer_time_wide);
    syscall_set_handler("sceKernelStartVTimer", sce_start_vtimer);
    syscall_set_handler("sceKernelStopVTimer", sce_stop_vtimer);
    syscall_set_handler("sceKernelSetVTimerHandler", sce_set_vtimer_handler);
    syscall_set_handler("sceKernelSetVTimerHandlerWide", sce_set_vtimer_handler_wide);
    syscall_set_handler("sceKernelCancelVTimerHandler", sce_cancel_vtimer_handler);
    syscall_set_handler("sceKernelReferVTimerStatus", sce_refer_vtimer_status);
}
