#pragma once

// SysclibForKernel: the C library functions the system exports and homebrew imports
// (memset, memcpy, strlen, strtol, sprintf, ...). They work on guest memory through
// the bounded accessors: a byte outside RAM and VRAM reads as 0 and takes no store.
// No call touches more than SYSCLIB_MAX_BYTES bytes, so a pointer passed as a length
// costs the host at most a fraction of a second; the guest pays 1 cycle for every
// 16 bytes.

#include "core/types.h"

inline constexpr u32 SYSCLIB_MAX_BYTES = 0x02000000;  // as much as RAM holds

void install_sysclib_handlers();
