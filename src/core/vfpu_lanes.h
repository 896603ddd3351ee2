#pragma once

// Element access shared by the VFPU executors. Registers are floats, but moves, loads,
// stores and the sign-bit operations copy bit patterns, so those go through memcpy
// and never through a float value.

#include <cstring>
#include <limits>

#include "core/cpu.h"

namespace vfpu_detail {

inline u32 load_bits(u32 index) {
    u32 bits;
    std::memcpy(&bits, &cpu.vpr[index], 4);
    return bits;
}

inline void store_bits(u32 index, u32 bits) {
    std::memcpy(&cpu.vpr[index], &bits, 4);
}

inline u32 float_bits(float f) {
    u32 bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// double -> float with round-to-nearest. A finite double beyond float's range is
// undefined behaviour for a plain cast, so overflow is turned into the infinity that
// IEEE rounding gives: at FLT_MAX plus half an ulp and above.
inline float round_to_float(double d) {
    constexpr double overflow = 0x1.ffffffp127;
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (d >= overflow) return inf;
    if (d <= -overflow) return -inf;
    return static_cast<float>(d);
}

// One step of the dot-product accumulation: the product is exact in double, the
// running sum is rounded to float after each lane.
inline float accumulate(float sum, float a, float b) {
    return round_to_float(static_cast<double>(sum) +
                          static_cast<double>(a) * static_cast<double>(b));
}

inline constexpr i32 op_cost = 12;

}  // namespace vfpu_detail
