#pragma once

// Reports about faults of the guest: calls of system functions that have no handler,
// instruction fetches outside memory, loader entries that were skipped. A report
// changes nothing the guest sees. The front end decides where the lines go (the
// headless runner's --log prints them on stderr); with no sink they are dropped.

#include "core/types.h"

using guest_log_sink = void (*)(const char* line);

// Null until a front end sets it.
extern guest_log_sink guest_log_output;

inline bool guest_log_enabled() {
    return guest_log_output != nullptr;
}

// Formats one line (without its newline) and hands it to the sink; does nothing
// without one. Lines longer than 511 characters are cut.
void guest_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
