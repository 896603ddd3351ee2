#include "kernel/module_services.h"

#include <bitset>

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"

namespace {

u32& reg(int i) {
    return cpu.gpr[i];
}

psp_module* module_at(u32 address) {
    LListNode* pos = nullptr;
    for (void* p = kernel.modules.First(pos); p; p = kernel.modules.Next(&pos)) {
        auto* m = static_cast<psp_module*>(p);
        if (address >= m->low && address < m->high) return m;
    }
    return nullptr;
}

// Gives the module's memory back (every used range inside its image) and drops its
// record and UID.
void unload(psp_module* m) {
    for (LListNode* n = kernel.segments.head; n;) {
        LListNode* next = n->next;
        const auto* s = static_cast<const psp_segment*>(n->data);
        if (s->address >= m->low && s->address < m->high) kernel.segments.RemoveNode(n, 1);
        n = next;
    }
    kernel.modules.RemoveAt(static_cast<u32>(kernel.modules.IndexOf(m)), 1);
}

i32 sce_unload_module() {
    psp_module* m = static_cast<psp_module*>(kernel.modules.get_object(reg(4)));
    if (!m) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MODULE;
        return 200;
    }
    unload(m);
    reg(2) = 0;
    return 200;
}

// (modid, argsize, argp, status, option): no stop entry is run; *status gets 0.
i32 sce_stop_module() {
    psp_module* m = static_cast<psp_module*>(kernel.modules.get_object(reg(4)));
    if (!m) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MODULE;
        return 200;
    }
    m->stopped = 1;
    const u32 status = reg(7);
    if (status && mem_ram_range_ok(status, 4)) mem_write32(status, 0);
    reg(2) = 0;
    return 200;
}

i32 sce_get_module_id_by_address() {
    psp_module* m = module_at(reg(4));
    reg(2) = m ? m->uid : KERNEL_ERROR_UNKNOWN_MODULE;
    return 100;
}

// The calling module stops and goes. The program's own module ends the run as
// sceKernelExitGame does; a module the guest loaded ends the calling thread and is
// unloaded.
i32 self_unload(u32 status) {
    const u32 caller = reg(31);
    if (psp_module* m = module_at(caller)) {
        unload(m);
        reg(4) = status;
        return call_by_index(static_cast<u32>(find_name("sceKernelExitDeleteThread")));
    }
    reg(4) = status;
    return sce_kernel_exit_game_with_status();
}

i32 sce_self_stop_unload_module() {
    return self_unload(0);
}

i32 sce_stop_unload_self_module_with_status() {
    return self_unload(reg(4));
}

// ---- the system's modules, by number ------------------------------------------

// Module numbers: 0x100-0x106 network, 0x200-0x203 USB, 0x300-0x307 audio and
// video, 0x400-0x402 np, 0x500 np DRM, 0x600 IrDA.
bool known_module(u32 id) {
    const u32 group = id >> 8, index = id & 0xFF;
    constexpr u32 counts[7] = {0, 7, 4, 8, 3, 1, 1};
    return id <= 0x6FF && group >= 1 && index < counts[group];
}

std::bitset<0x700> loaded;

u32 load_system(u32 id) {
    if (!known_module(id)) return UTILITY_ERROR_BAD_MODULE;
    if (loaded[id]) return UTILITY_ERROR_MODULE_LOADED;
    loaded[id] = true;
    return 0;
}

u32 unload_system(u32 id, u32 not_loaded) {
    if (!known_module(id)) return UTILITY_ERROR_BAD_MODULE;
    if (!loaded[id]) return not_loaded;
    loaded[id] = false;
    return 0;
}

// The older forms number each family from its own list: audio/video 0-7 (0x300 on),
// network 1-7 (0x100 on, 1 = common) and USB 1-5 (1 = the PSP comms module).
u32 av_id(u32 n) {
    return n <= 7 ? 0x300 + n : 0;
}
u32 net_id(u32 n) {
    return n >= 1 && n <= 7 ? 0x100 + n - 1 : 0;
}
u32 usb_id(u32 n) {
    return n >= 1 && n <= 4 ? 0x200 + n - 1 : 0;
}

i32 sce_utility_load_module() {
    reg(2) = load_system(reg(4));
    return 1000;
}
i32 sce_utility_unload_module() {
    reg(2) = unload_system(reg(4), UTILITY_ERROR_MODULE_NOT_LOADED);
    return 1000;
}
i32 sce_utility_load_av_module() {
    reg(2) = load_system(av_id(reg(4)));
    return 1000;
}
i32 sce_utility_unload_av_module() {
    reg(2) = unload_system(av_id(reg(4)), UTILITY_ERROR_MODULE_NOT_LOADED);
    return 1000;
}
i32 sce_utility_load_net_module() {
    reg(2) = load_system(net_id(reg(4)));
    return 1000;
}
i32 sce_utility_unload_net_module() {
    reg(2) = unload_system(net_id(reg(4)), NET_ERROR_MODULE_NOT_LOADED);
    return 1000;
}
i32 sce_utility_load_usb_module() {
    reg(2) = load_system(usb_id(reg(4)));
    return 1000;
}
i32 sce_utility_unload_usb_module() {
    reg(2) = unload_system(usb_id(reg(4)), UTILITY_ERROR_MODULE_NOT_LOADED);
    return 1000;
}

}  // namespace

void system_modules_reset() {
    loaded.reset();
}

void install_module_services() {
    syscall_set_handler("sceKernelUnloadModule", sce_unload_module);
    syscall_set_handler("sceKernelStopModule", sce_stop_module);
    syscall_set_handler("sceKernelGetModuleIdByAddress", sce_get_module_id_by_address);
    syscall_set_handler("sceKernelSelfStopUnloadModule", sce_self_stop_unload_module);
    syscall_set_handler("sceKernelStopUnloadSelfModule", sce_self_stop_unload_module);
    syscall_set_handler("sceKernelStopUnloadSelfModuleWithStatus",
                        sce_stop_unload_self_module_with_status);
    syscall_set_handler("sceUtilityLoadModule", sce_utility_load_module);
    syscall_set_handler("sceUtilityUnloadModule", sce_utility_unload_module);
    syscall_set_handler("sceUtilityLoadAvModule", sce_utility_load_av_module);
    syscall_set_handler("sceUtilityUnloadAvModule", sce_utility_unload_av_module);
    syscall_set_handler("sceUtilityLoadNetModule", sce_utility_load_net_module);
    syscall_set_handler("sceUtilityUnloadNetModule", sce_utility_unload_net_module);
    syscall_set_handler("sceUtilityLoadUsbModule", sce_utility_load_usb_module);
    syscall_set_handler("sceUtilityUnloadUsbModule", sce_utility_unload_usb_module);
}
