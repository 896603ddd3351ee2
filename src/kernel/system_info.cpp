#include "kernel/system_info.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstring>
#include <initializer_list>

#include "core/code_cache.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/syscall_table.h"

namespace {

u32 sdk_version = 0;

u32& reg(int i) {
    return cpu.gpr[i];
}

i32 sce_devkit_version() {
    reg(2) = FIRMWARE_VERSION;
    return 100;
}

// Every SetCompiledSdkVersion form and the compiler-version call: recorded, 0.
i32 sce_set_compiled_sdk_version() {
    sdk_version = reg(4);
    reg(2) = 0;
    return 100;
}

i32 sce_set_compiler_version() {
    reg(2) = 0;
    return 100;
}

i32 sce_get_compiled_sdk_version() {
    reg(2) = sdk_version;
    return 100;
}

i32 sce_total_mem_size() {
    reg(2) = USER_MEMORY_SIZE;
    return 100;
}

// The data cache is not modelled: guest memory is always what the last store left.
i32 sce_dcache_nothing() {
    reg(2) = 0;
    return 100;
}

i32 sce_icache_invalidate_all() {
    icache_invalidate(0, 0xFFFFFFFF);
    reg(2) = 0;
    return 100;
}

i32 sce_icache_invalidate_range() {
    icache_invalidate(reg(4), reg(5));
    reg(2) = 0;
    return 100;
}

// The digest of size guest bytes at data into the record at out: 0, or -1 when
// either range is not wholly in RAM. Hashing costs 1 cycle for every 16 bytes.
template <class Ctx, void (*Init)(Ctx*), void (*Update)(Ctx*, size_t, const u8*),
          void (*Digest)(Ctx*, size_t, u8*), u32 Size>
i32 digest() {
    const u32 data = reg(4), size = reg(5), out = reg(6);
    if ((size && !mem_ram_range_ok(data, size)) || !mem_ram_range_ok(out, Size)) {
        reg(2) = 0xFFFFFFFF;
        return 100;
    }
    Ctx ctx;
    Init(&ctx);
    if (size) Update(&ctx, size, mem_ram_ptr(data));
    Digest(&ctx, Size, mem_ram_ptr(out));
    reg(2) = 0;
    return 100 + static_cast<i32>(size / 16);
}

i32 sce_md5_digest() {
    return digest<md5_ctx, nettle_md5_init, nettle_md5_update, nettle_md5_digest,
                  MD5_DIGEST_SIZE>();
}

i32 sce_sha1_digest() {
    return digest<sha1_ctx, nettle_sha1_init, nettle_sha1_update, nettle_sha1_digest,
                  SHA1_DIGEST_SIZE>();
}

i32 sce_kernel_stdin() {
    reg(2) = IO_STDIN_HANDLE;
    return 100;
}

// sceDmacMemcpy(dst, src, n): n bytes inside RAM, overlapping ranges as memmove
// copies them; 0, or the invalid-argument code when either range leaves RAM or n is
// 0. Costs 1 cycle for every 64 bytes, as a read does.
i32 sce_dmac_memcpy() {
    const u32 dst = reg(4), src = reg(5), n = reg(6);
    if (n == 0 || !mem_ram_range_ok(dst, n) || !mem_ram_range_ok(src, n)) {
        reg(2) = DMAC_ERROR_INVALID_ARGUMENT;
        return 100;
    }
    std::memmove(mem_ram_ptr(dst), mem_ram_ptr(src), n);
    reg(2) = 0;
    return 100 + static_cast<i32>(n / 64);
}

}  // namespace

void icache_invalidate(u32 address, u32 size) {
    code_cache_invalidate(address, size);
}

u32 compiled_sdk_version() {
    return sdk_version;
}

void system_info_reset() {
    sdk_version = 0;
}

void install_system_info_handlers() {
    syscall_set_handler("sceKernelDevkitVersion", sce_devkit_version);
    for (const char* name :
         {"sceKernelSetCompiledSdkVersion", "sceKernelSetCompiledSdkVersion370",
          "sceKernelSetCompiledSdkVersion380_390", "sceKernelSetCompiledSdkVersion395",
          "sceKernelSetCompiledSdkVersion401_402", "sceKernelSetCompiledSdkVersion500_505",
          "sceKernelSetCompiledSdkVersion507", "sceKernelSetCompiledSdkVersion600_602",
          "sceKernelSetCompiledSdkVersion603_605", "sceKernelSetCompiledSdkVersion606"})
        syscall_set_handler(name, sce_set_compiled_sdk_version);
    syscall_set_handler("sceKernelSetCompilerVersion", sce_set_compiler_version);
    syscall_set_handler("sceKernelGetCompiledSdkVersion", sce_get_compiled_sdk_version);
    syscall_set_handler("sceKernelTotalMemSize", sce_total_mem_size);
    for (const char* name :
         {"sceKernelDcacheWritebackInvalidateAll", "sceKernelDcacheWritebackRange",
          "sceKernelDcacheWritebackInvalidateRange", "sceKernelDcacheInvalidateRange",
          "sceKernelDcacheProbe", "sceKernelDcacheReadTag", "sceKernelIcacheProbe",
          "sceKernelIcacheReadTag"})
        syscall_set_handler(name, sce_dcache_nothing);
    syscall_set_handler("sceKernelIcacheInvalidateAll", sce_icache_invalidate_all);
    syscall_set_handler("sceKernelIcacheInvalidateRange", sce_icache_invalidate_range);
    syscall_set_handler("sceKernelUtilsMd5Digest", sce_md5_digest);
    syscall_set_handler("sceKernelUtilsSha1Digest", sce_sha1_digest);
    syscall_set_handler("sceKernelStdin", sce_kernel_stdin);
    syscall_set_handler("sceDmacMemcpy", sce_dmac_memcpy);
    syscall_set_handler("sceDmacTryMemcpy", sce_dmac_memcpy);
}
