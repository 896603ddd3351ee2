#include "gpu/ge_system_functions.h"

#include <new>

#include "core/cpu.h"
#include "core/memory.h"
#include "gpu/display_output.h"
#include "gpu/ge_commands.h"
#include "gpu/ge_list_queue.h"
#include "gpu/ge_state.h"
#include "kernel/syscall_table.h"

namespace {

i32 sce_ge_edram_get_addr() {
    cpu.gpr[2] = GE_EDRAM_ADDRESS;
    return 20;
}

i32 sce_ge_edram_get_size() {
    cpu.gpr[2] = GE_EDRAM_SIZE;
    return 20;
}

// sceGeListEnQueue(list, stall, cbid, arg): queues the list and starts the GE on it.
i32 sce_ge_list_enqueue() {
    gpu_list* list = new (std::nothrow) gpu_list{};
    i32 id = -1;
    if (list) {
        list->address = cpu.gpr[4];
        list->stall = cpu.gpr[5];
        list->callback_id = static_cast<i32>(cpu.gpr[6]);
        list->arg = cpu.gpr[7];
        list->format = decode_vertex_type(0);
        id = enqueue_list(list);
        if (id < 0) delete list;
    }
    if (id > 0) run_lists();
    cpu.gpr[2] = static_cast<u32>(id);
    return 100;
}

// sceGeListUpdateStallAddr(id, stall): the list goes on up to the new stall address.
// An unknown identifier is ignored.
i32 sce_ge_list_update_stall_addr() {
    if (auto* list = static_cast<gpu_list*>(gpu_lists.GetAt(cpu.gpr[4]))) {
        list->stalled = 0;
        list->stall = cpu.gpr[5];
        run_lists();
    }
    cpu.gpr[2] = 0;
    return 50;
}

// sceGeListSync(id, mode) and sceGeDrawSync(mode): mode 0 waits, which here means the
// queue runs as far as it can; mode 1 only looks. The result is the list's state (0
// done, 1 queued, 3 stopped at its stall address); for sceGeDrawSync the state of
// the queue's first list still running.
i32 sce_ge_list_sync() {
    if (cpu.gpr[5] == 0) run_lists();
    cpu.gpr[2] = static_cast<u32>(ge_list_state(cpu.gpr[4]));
    return 100;
}

i32 sce_ge_draw_sync() {
    if (cpu.gpr[4] == 0) run_lists();
    i32 state = 0;
    for (i32 id = 1; id <= gpu_lists.Count() && state == 0; ++id)
        state = ge_list_state(static_cast<u32>(id));
    cpu.gpr[2] = static_cast<u32>(state);
    return 100;
}

// sceGeSetCallback(cbdata): the signal and finish handlers with their arguments, in a
// free slot; returns the identifier lists are enqueued with (slot + 1), or -1 when
// every slot is taken.
i32 sce_ge_set_callback() {
    const u32 data = cpu.gpr[4];
    i32 id = -1;
    for (u32 i = 0; i < GE_CALLBACK_SLOTS; ++i) {
        if (ge_callbacks[i].used) continue;
        ge_callbacks[i] = {1, mem_read32(data), mem_read32(data + 4), mem_read32(data + 8),
                           mem_read32(data + 12)};
        id = static_cast<i32>(i + 1);
        break;
    }
    cpu.gpr[2] = static_cast<u32>(id);
    return 100;
}

// sceGeUnsetCallback(id): the slot is free again; 0, or -1 for an unknown identifier.
i32 sce_ge_unset_callback() {
    const u32 slot = cpu.gpr[4] - 1;
    i32 result = -1;
    if (slot < GE_CALLBACK_SLOTS && ge_callbacks[slot].used) {
        ge_callbacks[slot] = ge_callback{};
        result = 0;
    }
    cpu.gpr[2] = static_cast<u32>(result);
    return 100;
}

}  // namespace

void install_gpu_handlers() {
    syscall_set_handler("sceGeEdramGetAddr", sce_ge_edram_get_addr);
    syscall_set_handler("sceGeEdramGetSize", sce_ge_edram_get_size);
    syscall_set_handler("sceGeListEnQueue", sce_ge_list_enqueue);
    syscall_set_handler("sceGeListUpdateStallAddr", sce_ge_list_update_stall_addr);
    syscall_set_handler("sceGeListSync", sce_ge_list_sync);
    syscall_set_handler("sceGeDrawSync", sce_ge_draw_sync);
    syscall_set_handler("sceGeSetCallback", sce_ge_set_callback);
    syscall_set_handler("sceGeUnsetCallback", sce_ge_unset_callback);
    install_display_handlers();
    // reset_gpu resets the GE state and empties the queue; a pass that drew reads the
    // OpenGL picture back for the display.
    gpu_reset_ge_state = ge_reset_state;
    gpu_reset_list_queue = ge_clear_queue;
    ge_output.read_back = [](ge_state&) { display_read_back(); };
}
