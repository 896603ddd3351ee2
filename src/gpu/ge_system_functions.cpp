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

// sceGeListEnQueue(list, stall, cbid, arg): queues the list; it runs in sceGeDrawSync.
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
    cpu.gpr[2] = static_cast<u32>(id);
    return 100;
}

// sceGeListUpdateStallAddr(id, stall): an unknown identifier is ignored.
i32 sce_ge_list_update_stall_addr() {
    if (auto* list = static_cast<gpu_list*>(gpu_lists.GetAt(cpu.gpr[4]))) {
        list->stalled = 0;
        list->stall = cpu.gpr[5];
    }
    cpu.gpr[2] = 0;
    return 50;
}

// Lists run synchronously in sceGeDrawSync, so a list is never found half drawn.
i32 sce_ge_list_sync() {
    cpu.gpr[2] = 0;
    return 100;
}

i32 sce_ge_draw_sync() {
    run_lists();
    cpu.gpr[2] = 0;
    return 100;
}

// sceGeSetCallback(cbdata): the four words are kept; the callbacks are never run.
i32 sce_ge_set_callback() {
    const u32 data = cpu.gpr[4];
    for (u32 i = 0; i < 4; ++i) ge.ge_callbacks[i] = mem_read32(data + 4 * i);
    cpu.gpr[2] = 1;
    return 100;
}

i32 sce_ge_unset_callback() {
    cpu.gpr[2] = 1;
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
