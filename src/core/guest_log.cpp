/*
 * Formats a report into a stack buffer and lends it to the sink, which must copy what it keeps.
 */
#include "core/guest_log.h"

#include <cstdarg>
#include <cstdio>

guest_log_sink guest_log_output = nullptr;

void guest_log(const char* format, ...) {
    if (!guest_log_output) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    guest_log_output(line);
}
