/*
 * Formats text in a stack buffer and passes it to a stream in one Write.
 */
#include "foundation/lstream.h"

#include <cstdarg>
#include <cstdio>

namespace {
constexpr int kPrintfBuffer = 2000;
constexpr int kPrintfLimit = 1024;
}  // namespace

void StreamPrintf(LStream* stream, const char* format, ...) {
    if (!stream || !format) return;
    char buffer[kPrintfBuffer];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n <= 0) return;
    // vsnprintf returns the untruncated length, so n can exceed the buffer: 3000 becomes 1024.
    if (n > kPrintfLimit) n = kPrintfLimit;
    stream->Write(buffer, static_cast<std::uint32_t>(n));
}
