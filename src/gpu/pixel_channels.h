#pragma once

// The GE's 16-bit pixels keep 5, 6 or 4 bits per channel. Widened to 8 bits by
// repeating the top bits below them, full scale stays full scale (0x1F -> 0xFF) and
// zero stays zero, so white textures and frame buffers show as white.

#include "core/types.h"

constexpr u32 widen5(u32 v) {
    return (v << 3) | (v >> 2);
}
constexpr u32 widen6(u32 v) {
    return (v << 2) | (v >> 4);
}
constexpr u32 widen4(u32 v) {
    return v * 0x11;
}
