#pragma once

// The rest of the pad library: the sampling cycle and mode (kept and read back; the
// records carry the stick in either mode, as the positive reads always have), the
// negative reads (button bits inverted) and the latch (the bits that went down and up
// since the last ReadLatch).

#include "core/types.h"

inline constexpr u32 PAD_MODE_DIGITAL = 0;
inline constexpr u32 PAD_MODE_ANALOG = 1;
inline constexpr u32 PAD_ERROR_INVALID_VALUE = 0x80000107;  // a cycle or mode out of range

// Power-on state: part of every kernel reset.
void pad_services_reset();

void install_pad_services();
