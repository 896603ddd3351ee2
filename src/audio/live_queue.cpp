#include "audio/live_queue.h"

live_queue_plan plan_live_queue(u32 held, u32 count, u32 low, u32 high) {
    live_queue_plan p{count, 0};
    if (held >= high) return {0, 0};
    if (count > high - held) p.send = high - held;
    const u32 after = held + p.send;
    // Nothing new to repeat (a paused emulation): the device plays silence.
    if (p.send > 0 && after < low) p.repeat = low - after;
    return p;
}
