#include "loader/program_boot.h"

#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "foundation/lfile.h"
#include "kernel/guest_path.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"
#include "loader/image_reader.h"
#include "loader/module_loader.h"

namespace {

constexpr i32 LOAD_MODULE_COST = 100;

u32 le32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

// Bytes the module's data and no-bits sections take, summed as the handheld's loader
// does (32-bit).
u32 module_size(image_reader& file, u32 image_offset, const elf_header& header) {
    u32 total = 0;
    for (const elf_section& s : read_section_headers(file, image_offset, header))
        if ((s.flags & SHF_ALLOC) && (s.type == SHT_PROGBITS || s.type == SHT_NOBITS))
            total += s.size;
    return total;
}

// First fit over the free ranges in address order: the start of the first range that
// is larger than size. False when none is.
bool find_module_base(psp_kernel& k, u32 size, u32* base) {
    psp_segment_list* gaps = free_gaps(k.segments);
    if (!gaps) return false;
    bool found = false;
    LListNode* pos = nullptr;
    for (void* p = gaps->First(pos); p; p = gaps->Next(&pos)) {
        const auto* g = static_cast<const psp_segment*>(p);
        if (g->size > size) {
            *base = g->address;
            found = true;
            break;
        }
    }
    delete gaps;
    return found;
}

i32 sce_kernel_load_module() {
    cpu.gpr[2] = static_cast<u32>(load_module(kernel, cpu.gpr[4]));
    return LOAD_MODULE_COST;
}

// The module's entry never runs; v0 stays as the guest had it.
i32 sce_kernel_start_module() {
    return 0;
}

}  // namespace

int find_elf_image(image_reader& file, u32* image_offset, elf_header* header) {
    u8 pbp[PBP_HEADER_SIZE] = {};
    file.read_at(0, pbp, sizeof pbp);
    const u32 offset = le32(pbp) == PBP_MAGIC ? le32(pbp + PBP_ELF_OFFSET_FIELD) : 0;
    if (!read_elf_header(file, offset, header)) return 0;
    *image_offset = offset;
    return 1;
}

bool image_relocatable(const elf_header& header) {
    return header.entry <= RELOCATABLE_ENTRY_MAX || header.type == ELF_TYPE_PRX;
}

i64 load_program(psp_kernel& k, const char* path, u32* gp) {
    if (!path || !*path) return -1;
    LFile file(path);
    if (!file.Open(GENERIC_READ, OPEN_EXISTING, 0)) return -1;
    image_reader reader(file);
    u32 image_offset = 0;
    elf_header header;
    if (!find_elf_image(reader, &image_offset, &header)) return -1;

    const bool relocatable = image_relocatable(header);
    const u32 base = relocatable ? PROGRAM_BASE : 0;
    u32 module_gp = 0;
    const u32 entry = load_image(k, file, image_offset, base, relocatable, &module_gp);
    mem_write32(EXIT_STUB_ADDRESS, EXIT_STUB);
    if (gp) *gp = module_gp;
    return entry;
}

void boot_threads(psp_kernel& k, u32 entry, u32 gp) {
    create_thread(k.threads, "oru_empty", 0, BOOT_STACK_SIZE, BOOT_PRIORITY);
    const i32 main_uid =
        create_thread(k.threads, "oru_main", entry, BOOT_STACK_SIZE, BOOT_PRIORITY);
    psp_thread* main = main_uid < 0 ? nullptr : k.threads.thread(static_cast<u32>(main_uid));
    if (!main) return;
    k.threads.current = main;
    k.threads.current_index = k.threads.IndexOf(main) - 1;
    // No stack block: the main thread runs on the reset values of sp and ra, its stack
    // growing down from the top of the managed range. Its context is saved at the
    // first switch; only gp is put there now.
    main->state = THREAD_READY;
    set_running_thread(main);
    cpu.gpr[28] = gp;
    main->priority = 0;
    cpu.pc = entry;
    main->context.gpr[28] = gp;
}

i32 load_module(psp_kernel& k, u32 path_address) {
    std::string path;
    if (!read_guest_path(path_address, path) || path.empty() || path.size() > GUEST_PATH_MAX ||
        !guest_path_confined(path.c_str()))
        return -1;
    LFile file(path.c_str(), LFile::kBeneathCurrentDirectory);
    if (!file.Open(GENERIC_READ, OPEN_EXISTING, 0)) return -1;
    image_reader reader(file);
    u32 image_offset = 0;
    elf_header header;
    if (!find_elf_image(reader, &image_offset, &header)) return -1;

    u32 base = 0;
    if (!find_module_base(k, module_size(reader, image_offset, header), &base)) return -1;
    u32 unused_gp = 0;
    load_image(k, file, image_offset, base, image_relocatable(header), &unused_gp);

    psp_module* module = new_record<psp_module>();
    if (!module) return -1;
    module->base = base;
    const i32 uid = add_object(k.modules, module);
    if (uid < 0) free_record(module);
    return uid;
}

void install_module_handlers() {
    syscall_set_handler("sceKernelLoadModule", sce_kernel_load_module);
    syscall_set_handler("sceKernelStartModule", sce_kernel_start_module);
}
