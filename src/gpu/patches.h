#pragma once

// Bezier and spline patches (commands 0x05 and 0x06) tessellated on the CPU into
// triangles of host vertices. The control points are read in the draw's vertex format,
// ucount to a row and vcount rows (u fastest); each output vertex interpolates every
// member of its control points (position, texture coordinates, colour, normal).
// Without texture coordinates in the format, a vertex takes its patch parameters
// (u and v counted in patches from the first) as its texture coordinates.

#include <vector>

#include "core/types.h"
#include "gpu/vertex_decoder.h"

// Output vertices one patch command may make (a third of them triangles): the counts
// and divisions are guest values (up to 255 each), and without a bound a spline of
// 255 x 255 points divided 255 times would ask for about 4 x 10^9 vertices. A patch
// that would make more draws nothing.
inline constexpr u32 PATCH_MAX_VERTICES = 6u << 20;

// Bezier: (ucount - 1) / 3 x (vcount - 1) / 3 patches of 4 x 4 points that share their
// edges; each is divided udiv x vdiv times (at least 1). Empty when a count is below 4.
void tessellate_bezier(const decoded_vertex* points, u32 ucount, u32 vcount, u32 udiv, u32 vdiv,
                       bool uv_from_parameters, std::vector<decoded_vertex>& out);

// Cubic B-spline over ucount x vcount points (at least 4 each): ucount - 3 spans across
// u, each divided udiv times. Edge bits per direction (0x06 bits 16-17 for u, 18-19
// for v): bit 0 the start and bit 1 the end is open; a closed (filled) edge repeats its
// end knot so the surface reaches its corner points, an open one keeps the knots
// uniform.
void tessellate_spline(const decoded_vertex* points, u32 ucount, u32 vcount, u32 uedges, u32 vedges,
                       u32 udiv, u32 vdiv, bool uv_from_parameters,
                       std::vector<decoded_vertex>& out);
