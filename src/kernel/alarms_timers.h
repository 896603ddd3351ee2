#pragma once

// Alarms and virtual timers. An alarm calls a guest handler once its delay of guest
// time has passed; a nonzero return value sets it again that many microseconds after
// the time it was due. A virtual timer counts microseconds while it runs and may call
// a handler when its count reaches a set value (its return value likewise sets the
// next). Handlers run on the thread that is about to run at a switch, as an interrupt
// would, on a stack of the kernel's own; none runs while that thread has masked
// interrupts.

#include "core/types.h"

inline constexpr u32 KERNEL_ERROR_UNKNOWN_ALMID = 0x8002019F;
inline constexpr u32 KERNEL_ERROR_UNKNOWN_VTID = 0x800201BE;

struct psp_alarm {
    u32 uid;
    u64 due_us;  // system time at which it fires
    u32 handler;
    u32 common;
    u32 gp;
};

struct psp_vtimer {
    u32 uid;
    char name[36];
    bool active;
    u64 base_us;   // system time the running count is measured from
    u64 count_us;  // the count when it last stopped (or was set)
    u64 schedule;  // count at which the handler fires
    u32 handler;   // 0: none
    u32 common;
    bool wide;  // the handler takes 64-bit values
    u32 gp;
};

class psp_object_list;
psp_object_list& alarm_list();
psp_object_list& vtimer_list();

void alarms_timers_reset();
void install_alarm_timer_handlers();
