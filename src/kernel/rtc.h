#pragma once

// The real-time clock. A tick is a count of microseconds since 0001-01-01 00:00:00
// (proleptic Gregorian), as the handheld counts; the current time is the host's
// wall clock (see rtc_current_tick). Dates are the guest's ScePspDateTime (year, month, day, hour,
// minute, second as u16, then the microseconds as u32).

#include "core/types.h"

inline constexpr u32 RTC_TICKS_PER_SECOND = 1000000;
inline constexpr u64 RTC_UNIX_EPOCH_TICK = 62135596800000000ull;  // 1970-01-01
inline constexpr u32 RTC_ERROR_INVALID_VALUE = 0x80010016;        // the handheld's EINVAL

struct rtc_date {
    i32 year, month, day, hour, minute, second;
    u32 microsecond;
};

bool rtc_is_leap_year(i32 year);
i32 rtc_days_in_month(i32 year, i32 month);  // 0 for a month outside 1-12
// 0 = Sunday.
i32 rtc_day_of_week(i32 year, i32 month, i32 day);
// 0, or -1 (year) ... -7 (microsecond) for the first field out of range.
i32 rtc_check_valid(const rtc_date& d);
u64 rtc_tick_of(const rtc_date& d);
rtc_date rtc_date_of(u64 tick);
// The current time as a tick (UTC): the host's wall clock when the guest first asks,
// moving on from there with guest time (333 cycles a microsecond), so that the clock
// agrees with the guest's own waits and frames however fast the host runs it.
u64 rtc_current_tick();
// The host's wall clock now, as a tick.
u64 rtc_host_tick();
// Takes the wall clock again at the next reading: part of every kernel reset.
void rtc_reset();

void install_rtc_handlers();
