#pragma once

// The power service (callbacks, clock frequencies, battery) and the utility's system
// parameters and dialogs. The battery is a full one on AC power; the clock
// frequencies the guest sets are kept and read back, while the guest's speed stays
// the interpreter's. The dialogs (save data, message, on-screen keyboard, network
// configuration, game sharing) are not built: their InitStart fails.

#include "core/types.h"

inline constexpr u32 POWER_CALLBACK_SLOTS = 16;
inline constexpr u32 POWER_ERROR_INVALID_VALUE = 0x800200D2;  // SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT
inline constexpr u32 POWER_ERROR_NO_SLOT = 0x80000020;
inline constexpr u32 POWER_ERROR_SLOT_FREE = 0x80000025;

inline constexpr u32 SYSTEMPARAM_ERROR_FAIL = 0x80110103;
// What a dialog's InitStart gives: the kernel's "unsupported" code.
inline constexpr u32 UTILITY_ERROR_DIALOG_NOT_BUILT = 0x80020325;

// The clocks at power-on, in MHz.
inline constexpr u32 POWER_CPU_MHZ = 222;
inline constexpr u32 POWER_BUS_MHZ = 111;

// The parameter ids of sceUtilityGetSystemParamInt / String.
enum : u32 {
    SYSTEMPARAM_NICKNAME = 1,
    SYSTEMPARAM_ADHOC_CHANNEL = 2,
    SYSTEMPARAM_WLAN_POWERSAVE = 3,
    SYSTEMPARAM_DATE_FORMAT = 4,
    SYSTEMPARAM_TIME_FORMAT = 5,
    SYSTEMPARAM_TIMEZONE = 6,
    SYSTEMPARAM_DAYLIGHT_SAVING = 7,
    SYSTEMPARAM_LANGUAGE = 8,
    SYSTEMPARAM_BUTTON_ASSIGN = 9,
};
inline constexpr u32 SYSTEMPARAM_LANGUAGE_ENGLISH = 1;
inline constexpr u32 SYSTEMPARAM_CROSS_CONFIRMS = 1;
inline constexpr const char* SYSTEMPARAM_NICKNAME_TEXT = "Oru";

// The host's offset from UTC in minutes and whether summer time is in force, now.
i32 host_utc_offset_minutes(i64 unix_seconds);
bool host_daylight_saving();

// Power-on values: part of every kernel reset.
void power_reset();

void install_power_utility_handlers();
