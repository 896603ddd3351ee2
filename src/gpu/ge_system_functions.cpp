#include "gpu/ge_system_functions.h"

#include "core/cpu.h"
#include "gpu/display_output.h"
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

}  // namespace

void install_gpu_handlers() {
    syscall_set_handler("sceGeEdramGetAddr", sce_ge_edram_get_addr);
    syscall_set_handler("sceGeEdramGetSize", sce_ge_edram_get_size);
    install_display_handlers();
}
