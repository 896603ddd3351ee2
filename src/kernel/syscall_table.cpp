// Dispatch into the system-function table. The rows themselves are generated from
// syscall_table.tsv (syscall_table_data.cpp in the build tree).

#include "kernel/syscall_table.h"

#include <cstring>

#include "kernel/file_services.h"
#include "kernel/memory_partitions.h"
#include "kernel/message_boxes.h"
#include "kernel/module_services.h"
#include "kernel/mutexes.h"
#include "kernel/pad_services.h"
#include "kernel/power_utility.h"
#include "kernel/rtc.h"
#include "kernel/sync_objects.h"
#include "kernel/sysclib.h"
#include "kernel/system_info.h"
#include "kernel/system_services.h"
#include "kernel/threads.h"

// Generated with the table: the first slot of each code from 0x2000 to 0x2215, -1
// for codes no slot has.
extern const i16 syscall_code_slot[SYSCALL_CODE_LAST - SYSCALL_CODE_FIRST + 1];

i32 find_code(u32 code) {
    if (code < SYSCALL_CODE_FIRST || code > SYSCALL_CODE_LAST) return -1;
    return syscall_code_slot[code - SYSCALL_CODE_FIRST];
}

i32 call_by_code(u32 code) {
    const i32 slot = find_code(code);
    if (slot < 0) return 0;
    const syscall_handler h = syscall_table[slot].handler;
    return h ? h() : call_unimplemented_code(slot);
}

i32 find_nid(u32 nid) {
    for (u32 slot = 0; slot < SYSCALL_SLOTS; ++slot) {
        const syscall_entry& e = syscall_table[slot];
        // A listed row (code set) with NID 0 has no known NID and is never linked.
        if (e.nid == nid && (nid != 0 || e.code == 0)) return static_cast<i32>(slot);
    }
    return -1;
}

i32 find_name(const char* name) {
    if (!name || !*name) return -1;
    for (u32 slot = 0; slot < SYSCALL_SLOTS; ++slot)
        if (std::strcmp(syscall_table[slot].name, name) == 0) return static_cast<i32>(slot);
    return -1;
}

const char* syscall_name(u32 slot) {
    return slot < SYSCALL_SLOTS ? syscall_table[slot].name : "";
}

bool syscall_set_handler(const char* name, syscall_handler handler) {
    if (!name || !*name) return false;
    bool found = false;
    for (syscall_entry& e : syscall_table) {
        if (std::strcmp(e.name, name) == 0) {
            e.handler = handler;
            found = true;
        }
    }
    return found;
}

void syscall_clear_handlers() {
    for (syscall_entry& e : syscall_table) e.handler = nullptr;
}

void kernel_install_handlers() {
    install_thread_handlers();
    install_sync_handlers();
    install_mutex_handlers();
    install_message_box_handlers();
    install_partition_handlers();
    install_file_handlers();
    install_system_services();
    install_system_info_handlers();
    install_sysclib_handlers();
    install_module_services();
    install_power_utility_handlers();
    install_pad_services();
    install_rtc_handlers();  // after the system services: the clock is the host's wall clock
    // Each further subsystem adds its installer call below.
}
