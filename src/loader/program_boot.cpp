#include "loader/program_boot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/cpu.h"
#include "core/memory.h"
#include "foundation/lfile.h"
#include "kernel/guest_path.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"
#include "loader/image_reader.h"
#include "loader/module_loader.h"
#include "platform/host_path.h"

namespace {

constexpr i32 LOAD_MODULE_COST = 100;

u32 le32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

u64 align_up(u64 value, u64 align) {
    return (value + align - 1) / align * align;
}

// True when no recorded range shares a byte with [low, high).
bool range_free(psp_segment_list& segments, u64 low, u64 high) {
    for (LListNode* n = segments.head; n; n = n->next) {
        const auto* s = static_cast<const psp_segment*>(n->data);
        const u64 start = s->address;
        if (s->size != 0 && start < high && start + s->size > low) return false;
    }
    return true;
}

// Where sceKernelLoadModule puts an image. One with fixed addresses stays at them
// (base 0) when they lie free inside the managed range. A relocatable one takes the
// first free range, in address order, that is larger than its span once the base is
// rounded up to the image's alignment; everything is computed in 64 bits, so a size
// near 4 GiB cannot wrap into a small one. False when it fits nowhere.
bool find_module_base(psp_kernel& k, const image_extent& extent, bool relocatable, u32* base) {
    if (!relocatable) {
        *base = 0;
        if (extent.high == extent.low) return true;  // places nothing
        return extent.low >= MANAGED_START && extent.high <= MANAGED_END &&
               range_free(k.segments, extent.low, extent.high);
    }
    if (extent.align == 0) return false;
    psp_segment_list* gaps = free_gaps(k.segments);
    if (!gaps) return false;
    bool found = false;
    for (LListNode* n = gaps->head; n && !found; n = n->next) {
        const auto* g = static_cast<const psp_segment*>(n->data);
        const u64 start = std::max<u64>(g->address, MANAGED_START);
        const u64 end = std::min<u64>(static_cast<u64>(g->address) + g->size, MANAGED_END);
        if (start >= end) continue;
        // The lowest section lands at the range's start or just after it.
        const u64 b = align_up(start > extent.low ? start - extent.low : 0, extent.align);
        if (b + extent.high >= end) continue;
        if (!range_free(k.segments, b + extent.low, b + extent.high)) continue;
        *base = static_cast<u32>(b);
        found = true;
    }
    delete gaps;
    return found;
}

bool starts_as(const u8* bytes, u32 count, u32 magic) {
    if (count == 0) return false;
    for (u32 i = 0; i < count && i < 4; ++i)
        if (bytes[i] != static_cast<u8>(magic >> (8 * i))) return false;
    return true;
}

// Why a program file did not open: what the host says about the path.
load_failure open_failure(const char* path) {
    if (std::strlen(path) > static_cast<size_t>(LFile::kMaxName)) return load_failure::no_such_file;
    const std::string host = host_path(path);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0)
        return errno == EACCES ? load_failure::permission_denied : load_failure::no_such_file;
    if (S_ISDIR(st.st_mode)) return load_failure::directory;
    if (!S_ISREG(st.st_mode)) return load_failure::not_program_image;
    return load_failure::permission_denied;  // a regular file that would not open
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

const char* load_failure_text(load_failure cause) {
    switch (cause) {
        case load_failure::none: return "";
        case load_failure::no_such_file: return "no such file";
        case load_failure::directory: return "a directory";
        case load_failure::permission_denied: return "permission denied";
        case load_failure::not_program_image: return "not a program image";
        case load_failure::truncated: return "truncated";
    }
    return "";
}

int find_elf_image(image_reader& file, u32* image_offset, elf_header* header, load_failure* why) {
    u8 pbp[PBP_HEADER_SIZE] = {};
    const u32 pbp_got = file.read_at(0, pbp, sizeof pbp);
    const bool container = starts_as(pbp, pbp_got, PBP_MAGIC);
    const u32 offset =
        container && pbp_got == PBP_HEADER_SIZE ? le32(pbp + PBP_ELF_OFFSET_FIELD) : 0;
    if (!container || pbp_got == PBP_HEADER_SIZE) {
        if (read_elf_header(file, offset, header)) {
            *image_offset = offset;
            return 1;
        }
    }
    if (why) {
        // Truncated: what the file holds agrees with a container or an ELF header but
        // ends before the header does. Anything else is no program image.
        u8 elf[ELF_HEADER_SIZE] = {};
        const u32 got =
            container && pbp_got < PBP_HEADER_SIZE ? 0 : file.read_at(offset, elf, sizeof elf);
        if (container && (pbp_got < PBP_HEADER_SIZE || got == 0))
            *why = load_failure::truncated;
        else if (starts_as(elf, got, ELF_MAGIC) && got < ELF_HEADER_SIZE)
            *why = load_failure::truncated;
        else
            *why = load_failure::not_program_image;
    }
    return 0;
}

bool image_relocatable(const elf_header& header) {
    return header.entry <= RELOCATABLE_ENTRY_MAX || header.type == ELF_TYPE_PRX;
}

i64 load_program(psp_kernel& k, const char* path, u32* gp, load_failure* cause) {
    load_failure ignored;
    load_failure& why = cause ? *cause : ignored;
    why = load_failure::none;
    if (!path || !*path) {
        why = load_failure::no_such_file;
        return -1;
    }
    LFile file(path);
    if (!file.Open(GENERIC_READ, OPEN_EXISTING, 0)) {
        why = open_failure(path);
        return -1;
    }
    image_reader reader(file);
    u32 image_offset = 0;
    elf_header header;
    if (!find_elf_image(reader, &image_offset, &header, &why)) return -1;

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
    // The main thread runs on the reset values of sp and ra, its stack growing down
    // from the top of the managed range. Its context is saved at the first switch;
    // only gp is put there now.
    main->state = THREAD_READY;
    set_running_thread(main);
    cpu.gpr[28] = gp;
    main->priority = 0;
    cpu.pc = entry;
    main->context.gpr[28] = gp;
    // The stack it runs on lies inside the managed range: record it, or the first
    // large allocation (a heap set up from the largest free size) would hand it out.
    k.segments.add_range(CPU_RESET_SP - BOOT_STACK_SIZE, BOOT_STACK_SIZE);
}

i32 load_module(psp_kernel& k, u32 path_address) {
    std::string text, path;
    if (!read_guest_path(path_address, text) ||
        io_guest_path(text, k.io_cwd, io_program_folder(), path) != guest_path_result::ok ||
        path == ".")
        return -1;
    LFile file(path.c_str(), LFile::kBeneathCurrentDirectory);
    if (!file.Open(GENERIC_READ, OPEN_EXISTING, 0)) return -1;
    image_reader reader(file);
    u32 image_offset = 0;
    elf_header header;
    if (!find_elf_image(reader, &image_offset, &header)) return -1;

    const image_extent extent = placed_extent(read_section_headers(reader, image_offset, header));
    const bool relocatable = image_relocatable(header);
    u32 base = 0;
    if (!find_module_base(k, extent, relocatable, &base)) return -1;
    u32 unused_gp = 0;
    load_image(k, file, image_offset, base, relocatable, &unused_gp);

    psp_module* module = new_record<psp_module>();
    if (!module) return -1;
    module->base = base;
    module->low = static_cast<u32>(base + extent.low);
    module->high = static_cast<u32>(base + extent.high);
    const i32 uid = add_object(k.modules, module);
    if (uid < 0) free_record(module);
    return uid;
}

void install_module_handlers() {
    syscall_set_handler("sceKernelLoadModule", sce_kernel_load_module);
    syscall_set_handler("sceKernelStartModule", sce_kernel_start_module);
}
