/*
 * Serves the guest's real-time clock calls. Time is a 64-bit count of microseconds since
 * 0001-01-01, and dates are reached from it through a whole number of days. Handlers read a tick
 * or a date from guest memory, convert it with rtc_date_of or rtc_tick_of and write the answer
 * back, with v0 telling success or the invalid-value code. The current time is taken from the host
 * once, then moves with the guest's cycle count until rtc_reset. Local times add the host's UTC
 * offset for the moment in question.
 */
#include "kernel/rtc.h"

#include <cstdio>
#include <ctime>

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/power_utility.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"

namespace {

constexpr u64 US_PER_DAY = 86400ull * 1000000;

// Days from 0001-01-01 to the date (proleptic Gregorian, the civil-days method).
i64 days_from_civil(i64 y, i64 m, i64 d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the counted year, so the day-of-year formula below needs no leap case.
    y -= m <= 2;
    const i64 era = (y >= 0 ? y : y - 399) / 400;
    const i64 yoe = y - era * 400;
    const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, so the result is 4 *
    // 146097 + 135080 - 306 = 719162.
    return era * 146097 + doe - 306;  // days since 0000-03-01, less the offset to 0001-01-01
}

// The inverse of days_from_civil: 719162 gives back 1970-01-01. The 306 added first turns the
// count into one from 0000-03-01, where the 400-year eras start.
void civil_from_days(i64 z, i64& y, i64& m, i64& d) {
    z += 306;
    const i64 era = (z >= 0 ? z : z - 146096) / 146097;
    const i64 doe = z - era * 146097;
    // The divisions take out the leap days passed so far, so that dividing by 365 gives the year
    // of the era. The last term matters only on the era's last day: for doe 146096 the sum is
    // 145999 and the year 399, where without it 146000 would give 400.
    const i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const i64 mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const i64 DAY_ONE = days_from_civil(1, 1, 1);

u32& reg(int i) {
    return cpu.gpr[i];
}

i32 answer(u32 value) {
    reg(2) = value;
    return 100;
}

// The low word comes first. On a bad address tick is left as it was, which
// sce_rtc_format_rfc3339_local relies on.
bool read_tick(u32 address, u64& tick) {
    if (!mem_ram_range_ok(address, 8)) return false;
    tick = mem_read32(address) | static_cast<u64>(mem_read32(address + 4)) << 32;
    return true;
}

bool write_tick(u32 address, u64 tick) {
    if (!mem_ram_range_ok(address, 8)) return false;
    mem_write32(address, static_cast<u32>(tick));
    mem_write32(address + 4, static_cast<u32>(tick >> 32));
    return true;
}

bool read_date(u32 address, rtc_date& d) {
    if (!mem_ram_range_ok(address, 16)) return false;
    d.year = static_cast<i32>(mem_read16(address));
    d.month = static_cast<i32>(mem_read16(address + 2));
    d.day = static_cast<i32>(mem_read16(address + 4));
    d.hour = static_cast<i32>(mem_read16(address + 6));
    d.minute = static_cast<i32>(mem_read16(address + 8));
    d.second = static_cast<i32>(mem_read16(address + 10));
    d.microsecond = mem_read32(address + 12);
    return true;
}

bool write_date(u32 address, const rtc_date& d) {
    if (!mem_ram_range_ok(address, 16)) return false;
    mem_write16(address, static_cast<u32>(d.year));
    mem_write16(address + 2, static_cast<u32>(d.month));
    mem_write16(address + 4, static_cast<u32>(d.day));
    mem_write16(address + 6, static_cast<u32>(d.hour));
    mem_write16(address + 8, static_cast<u32>(d.minute));
    mem_write16(address + 10, static_cast<u32>(d.second));
    mem_write32(address + 12, d.microsecond);
    return true;
}

// The host's offset from UTC at a tick, in microseconds.
i64 local_offset_us(u64 tick) {
    const i64 unix_seconds = static_cast<i64>(tick / RTC_TICKS_PER_SECOND) -
                             static_cast<i64>(RTC_UNIX_EPOCH_TICK / RTC_TICKS_PER_SECOND);
    return static_cast<i64>(host_utc_offset_minutes(unix_seconds)) * 60 * RTC_TICKS_PER_SECOND;
}

i32 sce_rtc_get_tick_resolution() {
    return answer(RTC_TICKS_PER_SECOND);
}

i32 sce_rtc_get_current_tick() {
    return answer(write_tick(reg(4), rtc_current_tick()) ? 0 : RTC_ERROR_INVALID_VALUE);
}

// (date, time zone in minutes)
i32 sce_rtc_get_current_clock() {
    // The zone is signed, so it is widened from i32: -300 becomes -18000000000 microseconds. Added
    // as u64 it wraps modulo 2^64, which comes to a subtraction.
    const i64 offset = static_cast<i64>(static_cast<i32>(reg(5))) * 60 * RTC_TICKS_PER_SECOND;
    const rtc_date d = rtc_date_of(rtc_current_tick() + static_cast<u64>(offset));
    return answer(write_date(reg(4), d) ? 0 : RTC_ERROR_INVALID_VALUE);
}

i32 sce_rtc_get_current_clock_local_time() {
    const u64 now = rtc_current_tick();
    const rtc_date d = rtc_date_of(now + static_cast<u64>(local_offset_us(now)));
    return answer(write_date(reg(4), d) ? 0 : RTC_ERROR_INVALID_VALUE);
}

i32 sce_rtc_convert_utc_to_local() {
    u64 t;
    if (!read_tick(reg(4), t)) return answer(RTC_ERROR_INVALID_VALUE);
    return answer(
        write_tick(reg(5), t + static_cast<u64>(local_offset_us(t))) ? 0 : RTC_ERROR_INVALID_VALUE);
}

i32 sce_rtc_convert_local_to_utc() {
    u64 t;
    if (!read_tick(reg(4), t)) return answer(RTC_ERROR_INVALID_VALUE);
    return answer(
        write_tick(reg(5), t - static_cast<u64>(local_offset_us(t))) ? 0 : RTC_ERROR_INVALID_VALUE);
}

// SetTick(date, tick): the date of a tick. GetTick(date, tick): the tick of a date.
i32 sce_rtc_set_tick() {
    u64 t;
    if (!read_tick(reg(5), t)) return answer(RTC_ERROR_INVALID_VALUE);
    return answer(write_date(reg(4), rtc_date_of(t)) ? 0 : RTC_ERROR_INVALID_VALUE);
}

i32 sce_rtc_get_tick() {
    rtc_date d;
    // rtc_tick_of does no checks and casts the time fields to unsigned, so an invalid date must be
    // stopped here.
    if (!read_date(reg(4), d) || rtc_check_valid(d) != 0) return answer(RTC_ERROR_INVALID_VALUE);
    return answer(write_tick(reg(5), rtc_tick_of(d)) ? 0 : RTC_ERROR_INVALID_VALUE);
}

// (dest, src, amount): a 64-bit amount in a2:a3, a 32-bit one in a2.
template <u64 Unit, bool Wide>
i32 sce_rtc_tick_add() {
    u64 t;
    if (!read_tick(reg(5), t)) return answer(RTC_ERROR_INVALID_VALUE);
    // The narrow form is sign-extended from a2 and ignores a3. A negative amount works through
    // unsigned wrap-around: -1 with the hour unit takes 3600000000 off the tick.
    const i64 amount = Wide ? static_cast<i64>(reg(6) | static_cast<u64>(reg(7)) << 32)
                            : static_cast<i64>(static_cast<i32>(reg(6)));
    return answer(
        write_tick(reg(4), t + static_cast<u64>(amount) * Unit) ? 0 : RTC_ERROR_INVALID_VALUE);
}

// Months and years move the date; a day past the new month's end becomes its last.
i32 add_months(i64 months) {
    u64 t;
    if (!read_tick(reg(5), t)) return answer(RTC_ERROR_INVALID_VALUE);
    rtc_date d = rtc_date_of(t);
    // Months are counted from year 0 as one number, so carries into the year come out of the
    // division. For 2024-01-31 plus 1 month, index is 24289, the year 2024, the month 2 and its
    // last day 29, so the result is 2024-02-29 with the time of day kept.
    const i64 index = static_cast<i64>(d.year) * 12 + (d.month - 1) + months;
    const i64 year = index >= 0 ? index / 12 : (index - 11) / 12;
    if (year < 1 || year > 9999) return answer(RTC_ERROR_INVALID_VALUE);
    d.year = static_cast<i32>(year);
    d.month = static_cast<i32>(index - year * 12) + 1;
    const i32 last = rtc_days_in_month(d.year, d.month);
    if (d.day > last) d.day = last;
    return answer(write_tick(reg(4), rtc_tick_of(d)) ? 0 : RTC_ERROR_INVALID_VALUE);
}

i32 sce_rtc_tick_add_months() {
    return add_months(static_cast<i32>(reg(6)));
}
i32 sce_rtc_tick_add_years() {
    return add_months(static_cast<i64>(static_cast<i32>(reg(6))) * 12);
}

i32 sce_rtc_get_days_in_month() {
    const i32 n = rtc_days_in_month(static_cast<i32>(reg(4)), static_cast<i32>(reg(5)));
    return answer(n ? static_cast<u32>(n) : RTC_ERROR_INVALID_VALUE);
}

i32 sce_rtc_get_day_of_week() {
    return answer(static_cast<u32>(rtc_day_of_week(
        static_cast<i32>(reg(4)), static_cast<i32>(reg(5)), static_cast<i32>(reg(6)))));
}

i32 sce_rtc_is_leap_year() {
    return answer(rtc_is_leap_year(static_cast<i32>(reg(4))) ? 1 : 0);
}

i32 sce_rtc_check_valid() {
    rtc_date d;
    if (!read_date(reg(4), d)) return answer(RTC_ERROR_INVALID_VALUE);
    return answer(static_cast<u32>(rtc_check_valid(d)));
}

// "YYYY-MM-DDThh:mm:ss.ss+hh:mm": the tick shifted by the offset, with the offset,
// and hundredths of a second. 0, or the invalid-value code.
i32 format_rfc3339(u32 out, u32 tick_address, i32 offset_minutes) {
    u64 t;
    if (!read_tick(tick_address, t) || !mem_ram_range_ok(out, 32))
        return answer(RTC_ERROR_INVALID_VALUE);
    const rtc_date d = rtc_date_of(
        t + static_cast<u64>(static_cast<i64>(offset_minutes) * 60 * RTC_TICKS_PER_SECOND));
    const i32 m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char text[48];
    // Each field is held to its width: the year modulo 10000, the offset hours modulo 100, the
    // microseconds cut, not rounded, to hundredths. The text is thus 28 bytes and a terminator,
    // within the 32 checked above. An offset of -90 prints as -01:30.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%02u%c%02d:%02d",
                  d.year % 10000, d.month, d.day, d.hour, d.minute, d.second, d.microsecond / 10000,
                  offset_minutes < 0 ? '-' : '+', (m / 60) % 100, m % 60);
    u32 i = 0;
    for (; text[i]; ++i) mem_write8(out + i, static_cast<u8>(text[i]));
    mem_write8(out + i, 0);
    return answer(0);
}

i32 sce_rtc_format_rfc3339() {
    // The remainder keeps the offset under 100 hours and makes it small enough to negate: the
    // lowest i32 has no positive counterpart.
    return format_rfc3339(reg(4), reg(5), static_cast<i32>(reg(6)) % (100 * 60));
}

i32 sce_rtc_format_rfc3339_local() {
    // t starts at 0 because a failed read leaves it alone; format_rfc3339 then reads the same
    // address again and gives the error.
    u64 t = 0;
    read_tick(reg(5), t);
    return format_rfc3339(reg(4), reg(5), static_cast<i32>(local_offset_us(t) / 60000000));
}

}  // namespace

bool rtc_is_leap_year(i32 y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

i32 rtc_days_in_month(i32 year, i32 month) {
    static constexpr i32 days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return days[month - 1] + (month == 2 && rtc_is_leap_year(year) ? 1 : 0);
}

// Sunday is 0: 1970-01-01 has n = 719163 and gives 4, Thursday. Adding 7 before the second
// remainder keeps the result in 0 to 6 for dates before year 1, where n % 7 can be negative.
i32 rtc_day_of_week(i32 year, i32 month, i32 day) {
    // 0001-01-01 was a Monday.
    const i64 n = days_from_civil(year, month, day) - DAY_ONE + 1;
    return static_cast<i32>(((n % 7) + 7) % 7);
}

// Stops at the first bad field, and each field has its own code. The year and month must pass
// before the day is tested, as the month's length depends on both.
i32 rtc_check_valid(const rtc_date& d) {
    if (d.year < 1 || d.year > 9999) return -1;
    if (d.month < 1 || d.month > 12) return -2;
    if (d.day < 1 || d.day > rtc_days_in_month(d.year, d.month)) return -3;
    if (d.hour < 0 || d.hour > 23) return -4;
    if (d.minute < 0 || d.minute > 59) return -5;
    if (d.second < 0 || d.second > 59) return -6;
    if (d.microsecond > 999999) return -7;
    return 0;
}

u64 rtc_tick_of(const rtc_date& d) {
    const i64 days = days_from_civil(d.year, d.month, d.day) - DAY_ONE;
    const u64 seconds = static_cast<u64>(d.hour) * 3600 + static_cast<u64>(d.minute) * 60 +
                        static_cast<u64>(d.second);
    return static_cast<u64>(days) * US_PER_DAY + seconds * RTC_TICKS_PER_SECOND + d.microsecond;
}

rtc_date rtc_date_of(u64 tick) {
    i64 y, m, d;
    civil_from_days(static_cast<i64>(tick / US_PER_DAY) + DAY_ONE, y, m, d);
    const u64 in_day = tick % US_PER_DAY;
    const u64 s = in_day / RTC_TICKS_PER_SECOND;
    return rtc_date{static_cast<i32>(y),
                    static_cast<i32>(m),
                    static_cast<i32>(d),
                    static_cast<i32>(s / 3600),
                    static_cast<i32>(s / 60 % 60),
                    static_cast<i32>(s % 60),
                    static_cast<u32>(in_day % RTC_TICKS_PER_SECOND)};
}

u64 rtc_host_tick() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return RTC_UNIX_EPOCH_TICK + static_cast<u64>(ts.tv_sec) * RTC_TICKS_PER_SECOND +
           static_cast<u64>(ts.tv_nsec / 1000);
}

namespace {
u64 anchor = 0;  // the tick at guest time 0; 0 until the first reading
}  // namespace

u64 rtc_current_tick() {
    const u64 guest_us = total_cycles / CYCLES_PER_MICROSECOND;
    // The first reading sets the anchor so that it returns the host's time; from then on only
    // total_cycles moves the clock, so a guest that runs slowly or stops sees time do the same.
    if (!anchor) anchor = rtc_host_tick() - guest_us;
    return anchor + guest_us;
}

void rtc_reset() {
    anchor = 0;
}

void install_rtc_handlers() {
    syscall_set_handler("sceRtcGetTickResolution", sce_rtc_get_tick_resolution);
    syscall_set_handler("sceRtcGetCurrentTick", sce_rtc_get_current_tick);
    syscall_set_handler("sceRtcGetCurrentClock", sce_rtc_get_current_clock);
    syscall_set_handler("sceRtcGetCurrentClockLocalTime", sce_rtc_get_current_clock_local_time);
    syscall_set_handler("sceRtcConvertUtcToLocalTime", sce_rtc_convert_utc_to_local);
    syscall_set_handler("sceRtcConvertLocalTimeToUTC", sce_rtc_convert_local_to_utc);
    syscall_set_handler("sceRtcSetTick", sce_rtc_set_tick);
    syscall_set_handler("sceRtcGetTick", sce_rtc_get_tick);
    // A tick is one microsecond, so both names share one handler. The flag must match the call's
    // argument: true reads 64 bits from a2:a3, while hours, days and weeks take 32 bits from a2,
    // and reading a3 for them would bring in an unrelated high half.
    syscall_set_handler("sceRtcTickAddTicks", sce_rtc_tick_add<1, true>);
    syscall_set_handler("sceRtcTickAddMicroseconds", sce_rtc_tick_add<1, true>);
    syscall_set_handler("sceRtcTickAddSeconds", sce_rtc_tick_add<RTC_TICKS_PER_SECOND, true>);
    syscall_set_handler("sceRtcTickAddMinutes",
                        sce_rtc_tick_add<60ull * RTC_TICKS_PER_SECOND, true>);
    syscall_set_handler("sceRtcTickAddHours",
                        sce_rtc_tick_add<3600ull * RTC_TICKS_PER_SECOND, false>);
    syscall_set_handler("sceRtcTickAddDays", sce_rtc_tick_add<US_PER_DAY, false>);
    syscall_set_handler("sceRtcTickAddWeeks", sce_rtc_tick_add<7 * US_PER_DAY, false>);
    syscall_set_handler("sceRtcTickAddMonths", sce_rtc_tick_add_months);
    syscall_set_handler("sceRtcTickAddYears", sce_rtc_tick_add_years);
    syscall_set_handler("sceRtcGetDaysInMonth", sce_rtc_get_days_in_month);
    syscall_set_handler("sceRtcGetDayOfWeek", sce_rtc_get_day_of_week);
    syscall_set_handler("sceRtcIsLeapYear", sce_rtc_is_leap_year);
    syscall_set_handler("sceRtcCheckValid", sce_rtc_check_valid);
    syscall_set_handler("sceRtcFormatRFC3339", sce_rtc_format_rfc3339);
    syscall_set_handler("sceRtcFormatRFC3339LocalTime", sce_rtc_format_rfc3339_local);
}
