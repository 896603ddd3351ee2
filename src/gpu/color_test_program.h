#pragma once

// The GE's colour test on OpenGL. Fixed-function OpenGL has no test of the fragment's
// colour, so a draw with the colour test on runs one GLSL fragment program that does
// what the fixed stages do for it (the texture function with its RGB or RGBA choice
// and doubling, fog) and the test: the fragment's 8-bit channels under the mask
// (0xDA) against the reference (0xD9), with never, always, equal or not equal.
// Vertex processing (transformation, lighting) stays fixed-function. Draws without
// the test use no program.

#include "gpu/ge_state.h"

// Before a draw: uses the program when the colour test is on (compiled at its first
// use), no program otherwise. Returns false, with no program in use, when the test is
// on but the program could not be made (reported once through the guest log).
bool apply_color_test(const ge_state& s, bool textured, bool fog);

// The context went away or was reset: the program is made again at its next use.
void color_test_forget();
