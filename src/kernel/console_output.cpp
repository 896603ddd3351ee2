#include "kernel/console_output.h"

#include <cstdio>

#include "kernel/file_services.h"

bool console_passthrough = false;

i32 console_write(u32 handle, const u8* data, u32 len) {
    std::FILE* out = handle == IO_STDOUT_HANDLE   ? stdout
                     : handle == IO_STDERR_HANDLE ? stderr
                                                  : nullptr;
    if (!out || len > 0x7FFFFFFF || (len && !data)) return -1;
    // Flushed at once, so that guest output and the runner's own lines keep their order.
    if (std::fwrite(data, 1, len, out) != len || std::fflush(out) != 0) return -1;
    return static_cast<i32>(len);
}
