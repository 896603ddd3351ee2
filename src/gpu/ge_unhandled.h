#pragma once

// Modes of the GE that the drawing side cannot draw as the GE does, each reported
// once per reset through the guest log (oru-run --log) when a draw first uses it.

#include "core/types.h"

enum class ge_unhandled : u32 {
    alpha_test_mask,     // an alpha-test mask other than 0xFF
    pixel_mask_partial,  // a pixel mask that blocks only some bits of a channel
    blend_doubled,       // blend factors 6-9 (twice the alpha)
    blend_absolute,      // blend equation 5 (absolute difference)
    color_test_program,  // no fragment program for the colour test
    texture_map_mode,    // a texture-map or projection mode outside the GE's tables
    patch_primitive,     // a patch primitive other than triangles
    powered_diffuse,     // light kind 2
    patch_too_large,     // a patch that would make more than PATCH_MAX_VERTICES
    material_specular,   // a material mode with the specular and another colour
    count,
};

// Reports `what` with the formatted line unless it was reported since the last reset.
void ge_report_unhandled(ge_unhandled what, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Called by the GE state's reset: everything may be reported again.
void ge_unhandled_reset();
