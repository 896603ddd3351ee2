/*
 * Formats and logs the first report of each kind, then drops repeats until the flags are cleared.
 */
#include "gpu/ge_unhandled.h"

#include <cstdarg>
#include <cstdio>

#include "core/guest_log.h"

namespace {
bool reported[static_cast<u32>(ge_unhandled::count)];
}

void ge_report_unhandled(ge_unhandled what, const char* format, ...) {
    const u32 i = static_cast<u32>(what);
    // While the log is off no flag is set, so the kind can still be reported later.
    if (i >= static_cast<u32>(ge_unhandled::count) || reported[i] || !guest_log_enabled()) return;
    reported[i] = true;
    char line[256];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 255 characters.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    guest_log("%s", line);
}

void ge_unhandled_reset() {
    for (bool& r : reported) r = false;
}
