#pragma once

// Keeps the sound device's queue short when the emulation runs faster or slower than
// real time: new frames that would push the queue past its high mark are dropped,
// and when the queue would fall below its low mark the new frames are played again
// to fill it. Latency therefore stays between the two marks instead of growing.

#include "core/types.h"

// 2 and 3 video frames (59.94 a second) of 44,100 Hz sound.
inline constexpr u32 LIVE_QUEUE_LOW = 1471;
inline constexpr u32 LIVE_QUEUE_HIGH = 2207;

struct live_queue_plan {
    u32 send;    // the first `send` new frames go to the device
    u32 repeat;  // then this many more, taken from the sent frames again from the start
};

// For `held` frames already queued on the device and `count` new ones.
live_queue_plan plan_live_queue(u32 held, u32 count, u32 low = LIVE_QUEUE_LOW,
                                u32 high = LIVE_QUEUE_HIGH);
