/*
 * Answers the guest's calls about power, the battery, system settings and system dialogs. Handlers
 * take their arguments from a0 on, put the result in v0 (the float forms in f0) and return 100 as
 * the call's cost. Callback slots and clock values live in one shared record, which the register
 * and set calls change, the get calls read back and power_reset restores. The battery answers are
 * constants, while the time zone and summer time come from the host's clock.
 * install_power_utility_handlers ties the handlers to the call names, with several names often
 * sharing one handler.
 */
#include "kernel/power_utility.h"

#include <cstring>
#include <ctime>
#include <initializer_list>

#include "core/cpu.h"
#include "core/guest_log.h"
#include "core/memory.h"
#include "kernel/syscall_table.h"

namespace {

struct power_state {
    u32 cpu_mhz = POWER_CPU_MHZ;
    u32 bus_mhz = POWER_BUS_MHZ;
    u32 pll_mhz = POWER_CPU_MHZ;
    u32 callbacks[POWER_CALLBACK_SLOTS] = {};  // callback UIDs; 0 for a free slot
};
power_state power;

u32& reg(int i) {
    return cpu.gpr[i];
}

i32 answer(u32 value) {
    reg(2) = value;
    return 100;
}

// (slot, cbid): slot -1 takes the first free one; the slot, or an error.
i32 sce_power_register_callback() {
    i32 slot = static_cast<i32>(reg(4));
    const u32 cb = reg(5);
    if (slot == -1) {
        // The loop ends as soon as slot is no longer -1, so the lowest free index wins: with slots
        // 0 and 1 taken, the call gets 2. With all 16 taken, slot is still -1 afterwards and the
        // call fails.
        for (u32 i = 0; i < POWER_CALLBACK_SLOTS && slot == -1; ++i)
            if (!power.callbacks[i]) slot = static_cast<i32>(i);
        if (slot == -1) return answer(POWER_ERROR_NO_SLOT);
    }
    if (slot < 0 || slot >= static_cast<i32>(POWER_CALLBACK_SLOTS))
        return answer(POWER_ERROR_INVALID_VALUE);
    if (power.callbacks[slot]) return answer(POWER_ERROR_NO_SLOT);
    // A zero entry marks a free slot, so a callback UID of 0 is stored as 0xFFFFFFFF. Stored as 0,
    // the slot would be handed out again and could not be unregistered.
    power.callbacks[slot] = cb ? cb : 0xFFFFFFFF;
    // No power event ever happens, so the callback is only listed.
    return answer(static_cast<u32>(slot));
}

i32 sce_power_unregister_callback() {
    const u32 slot = reg(4);
    if (slot >= POWER_CALLBACK_SLOTS) return answer(POWER_ERROR_INVALID_VALUE);
    if (!power.callbacks[slot]) return answer(POWER_ERROR_SLOT_FREE);
    power.callbacks[slot] = 0;
    return answer(0);
}

bool frequency_ok(u32 mhz, u32 top) {
    return mhz >= 1 && mhz <= top;
}

// (pll, cpu, bus)
i32 sce_power_set_clock_frequency() {
    const u32 pll = reg(4), cpu_mhz = reg(5), bus = reg(6);
    // All three values are checked before the first is stored, so a refused call leaves the clocks
    // as they were: (333, 333, 167) changes nothing.
    if (!frequency_ok(pll, 333) || !frequency_ok(cpu_mhz, 333) || !frequency_ok(bus, 166))
        return answer(POWER_ERROR_INVALID_VALUE);
    power.pll_mhz = pll;
    power.cpu_mhz = cpu_mhz;
    power.bus_mhz = bus;
    return answer(0);
}

i32 sce_power_set_cpu_clock_frequency() {
    if (!frequency_ok(reg(4), 333)) return answer(POWER_ERROR_INVALID_VALUE);
    power.cpu_mhz = reg(4);
    return answer(0);
}

i32 sce_power_set_bus_clock_frequency() {
    if (!frequency_ok(reg(4), 166)) return answer(POWER_ERROR_INVALID_VALUE);
    power.bus_mhz = reg(4);
    return answer(0);
}

i32 sce_power_get_cpu() {
    return answer(power.cpu_mhz);
}
i32 sce_power_get_bus() {
    return answer(power.bus_mhz);
}

// The float forms return in f0.
i32 float_answer(u32 mhz) {
    const float f = static_cast<float>(mhz);
    // Copies the float's bits as they are, so 222 arrives in f0 as 222.0f; v0 is left untouched.
    std::memcpy(&cpu.fpr[0], &f, 4);
    return 100;
}
i32 sce_power_get_cpu_float() {
    return float_answer(power.cpu_mhz);
}
i32 sce_power_get_bus_float() {
    return float_answer(power.bus_mhz);
}

// A full battery that is present, on AC power and not charging.
constexpr u32 BATTERY_CAPACITY_MAH = 1800;
constexpr u32 BATTERY_LIFE_MINUTES = 300;
constexpr u32 BATTERY_TEMPERATURE_C = 28;
constexpr u32 BATTERY_VOLTAGE_MV = 4150;

i32 sce_one() {
    return answer(1);
}
i32 sce_zero() {
    return answer(0);
}
i32 sce_battery_capacity() {
    return answer(BATTERY_CAPACITY_MAH);
}
i32 sce_battery_percent() {
    return answer(100);
}
i32 sce_battery_life_time() {
    return answer(BATTERY_LIFE_MINUTES);
}
i32 sce_battery_temperature() {
    return answer(BATTERY_TEMPERATURE_C);
}
i32 sce_battery_voltage() {
    return answer(BATTERY_VOLTAGE_MV);
}

// ---- system parameters ------------------------------------------------------------

i32 sce_get_system_param_int() {
    const u32 id = reg(4), out = reg(5);
    u32 value;
    switch (id) {
        case SYSTEMPARAM_ADHOC_CHANNEL: value = 0; break;  // automatic
        case SYSTEMPARAM_WLAN_POWERSAVE: value = 0; break;
        case SYSTEMPARAM_DATE_FORMAT: value = 0; break;  // YYYYMMDD
        case SYSTEMPARAM_TIME_FORMAT: value = 0; break;  // 24-hour
        case SYSTEMPARAM_TIMEZONE:
            // Minutes east of UTC, negative to the west: -300 goes out as 0xFFFFFED4, which is
            // -300 again when read as signed.
            value = static_cast<u32>(host_utc_offset_minutes(std::time(nullptr)));
            break;
        case SYSTEMPARAM_DAYLIGHT_SAVING: value = host_daylight_saving() ? 1 : 0; break;
        case SYSTEMPARAM_LANGUAGE: value = SYSTEMPARAM_LANGUAGE_ENGLISH; break;
        case SYSTEMPARAM_BUTTON_ASSIGN: value = SYSTEMPARAM_CROSS_CONFIRMS; break;
        default: return answer(SYSTEMPARAM_ERROR_FAIL);
    }
    if (!mem_ram_range_ok(out, 4)) return answer(SYSTEMPARAM_ERROR_FAIL);
    mem_write32(out, value);
    return answer(0);
}

// (id, buffer, length): the text cut to length - 1 bytes and its terminator.
i32 sce_get_system_param_string() {
    const u32 id = reg(4), out = reg(5), length = reg(6);
    // A length of 0 must be refused before length - 1 is formed, as that would wrap to 4294967295
    // and let the whole text through.
    if (id != SYSTEMPARAM_NICKNAME || length == 0) return answer(SYSTEMPARAM_ERROR_FAIL);
    const u32 n = static_cast<u32>(std::strlen(SYSTEMPARAM_NICKNAME_TEXT));
    // Only the kept bytes and the terminator are checked and written, not the whole length. With
    // the three-letter text, a length of 3 keeps 2 bytes and writes 3, and a length of 16 keeps 3
    // and writes 4.
    const u32 kept = n < length - 1 ? n : length - 1;
    if (!mem_ram_range_ok(out, kept + 1)) return answer(SYSTEMPARAM_ERROR_FAIL);
    std::memcpy(mem_ram_ptr(out), SYSTEMPARAM_NICKNAME_TEXT, kept);
    mem_write8(out + kept, 0);
    return answer(0);
}

// ---- dialogs ----------------------------------------------------------------------

template <const char* Name>
i32 dialog_not_built() {
    guest_log("%s: the system's dialogs are not built; the call fails", Name);
    return answer(UTILITY_ERROR_DIALOG_NOT_BUILT);
}

// Named arrays, since a string literal can't be a template argument. Handlers take no parameters,
// so each name is built into its own instance of dialog_not_built, for the log.
constexpr char kSavedata[] = "sceUtilitySavedataInitStart";
constexpr char kMsgDialog[] = "sceUtilityMsgDialogInitStart";
constexpr char kOsk[] = "sceUtilityOskInitStart";
constexpr char kNetconf[] = "sceUtilityNetconfInitStart";
constexpr char kGameSharing[] = "sceUtilityGameSharingInitStart";

}  // namespace

// The offset is the one in force at the given moment, summer time included, as tm_gmtoff counts
// it: 19800 seconds gives 330 minutes. A time that localtime_r can't convert gets 0, the same as
// UTC.
i32 host_utc_offset_minutes(i64 unix_seconds) {
    const time_t t = static_cast<time_t>(unix_seconds);
    tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return static_cast<i32>(local.tm_gmtoff / 60);
}

bool host_daylight_saving() {
    const time_t t = std::time(nullptr);
    tm local{};
    // tm_isdst is negative when the host doesn't know, and that counts as no summer time, as does
    // a failed conversion.
    return localtime_r(&t, &local) && local.tm_isdst > 0;
}

void power_reset() {
    power = power_state{};
}

void install_power_utility_handlers() {
    syscall_set_handler("scePowerRegisterCallback", sce_power_register_callback);
    syscall_set_handler("scePowerUnregisterCallback", sce_power_unregister_callback);
    // The misspelt name is a second name for the same handler; a program that imports it depends
    // on this entry.
    syscall_set_handler("scePowerUnregitserCallback", sce_power_unregister_callback);
    syscall_set_handler("scePowerSetClockFrequency", sce_power_set_clock_frequency);
    syscall_set_handler("scePowerSetCpuClockFrequency", sce_power_set_cpu_clock_frequency);
    syscall_set_handler("scePowerSetBusClockFrequency", sce_power_set_bus_clock_frequency);
    syscall_set_handler("scePowerGetCpuClockFrequency", sce_power_get_cpu);
    syscall_set_handler("scePowerGetCpuClockFrequencyInt", sce_power_get_cpu);
    syscall_set_handler("scePowerGetCpuClockFrequencyFloat", sce_power_get_cpu_float);
    syscall_set_handler("scePowerGetBusClockFrequency", sce_power_get_bus);
    syscall_set_handler("scePowerGetBusClockFrequencyInt", sce_power_get_bus);
    syscall_set_handler("scePowerGetBusClockFrequencyFloat", sce_power_get_bus_float);
    for (const char* name : {"scePowerIsPowerOnline", "scePowerIsBatteryExist"})
        syscall_set_handler(name, sce_one);
    // For the queries 0 means no or none, for the others success; these calls store nothing.
    for (const char* name :
         {"scePowerIsBatteryCharging", "scePowerGetBatteryChargingStatus", "scePowerIsLowBattery",
          "scePowerIsSuspendRequired", "scePowerGetBatteryElec", "scePowerBatteryUpdateInfo",
          "scePowerTick", "scePowerGetIdleTimer", "scePowerIdleTimerEnable",
          "scePowerIdleTimerDisable", "scePowerLock", "scePowerUnlock", "scePowerRequestStandby",
          "scePowerRequestSuspend"})
        syscall_set_handler(name, sce_zero);
    syscall_set_handler("scePowerGetBatteryRemainCapacity", sce_battery_capacity);
    syscall_set_handler("scePowerGetBatteryFullCapacity", sce_battery_capacity);
    syscall_set_handler("scePowerGetBatteryLifePercent", sce_battery_percent);
    syscall_set_handler("scePowerGetBatteryLifeTime", sce_battery_life_time);
    syscall_set_handler("scePowerGetBatteryTemp", sce_battery_temperature);
    syscall_set_handler("scePowerGetBatteryVolt", sce_battery_voltage);

    syscall_set_handler("sceUtilityGetSystemParamInt", sce_get_system_param_int);
    syscall_set_handler("sceUtilityGetSystemParamString", sce_get_system_param_string);
    syscall_set_handler(kSavedata, dialog_not_built<kSavedata>);
    syscall_set_handler(kMsgDialog, dialog_not_built<kMsgDialog>);
    syscall_set_handler(kOsk, dialog_not_built<kOsk>);
    syscall_set_handler(kNetconf, dialog_not_built<kNetconf>);
    syscall_set_handler(kGameSharing, dialog_not_built<kGameSharing>);
    // With no dialog running, its status is 0 (none).
    for (const char* name :
         {"sceUtilitySavedataGetStatus", "sceUtilityMsgDialogGetStatus", "sceUtilityOskGetStatus",
          "sceUtilityNetconfGetStatus", "sceUtilityGameSharingGetStatus"})
        syscall_set_handler(name, sce_zero);
}
