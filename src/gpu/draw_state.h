#pragma once

// The GE's draw state on OpenGL: the translation tables from GE values to OpenGL
// constants and the sequence that applies the whole state before every draw (fragment
// tests and blending, lighting, transformation, texture, material). Every draw sets it
// all again, except the texture environment, whose calls are skipped while it holds
// what the draw needs. A GE value without a table entry
// leaves the OpenGL state it would set as it was.
//
// Depth: the GE's depth grows towards the viewer (the usual SDK maps the near plane to
// 65535 and the far plane to 0, and tests with GEQUAL), OpenGL's shrinks towards it.
// Both the depth-function table and the through-mode projection turn the GE's depth
// around, so a GE comparison keeps its meaning.

#include <GL/gl.h>

#include "core/types.h"
#include "gpu/ge_list_queue.h"
#include "gpu/ge_state.h"
#include "gpu/texture_cache.h"
#include "gpu/vertex_decoder.h"

// Table lookups; each returns false when the GE value has no entry.
bool gl_depth_func(u32 ge_func, GLenum* out);    // test functions 0-7, depth turned around
bool gl_stencil_func(u32 ge_func, GLenum* out);  // test functions 0-7
bool gl_stencil_op(u32 ge_op, GLenum* out);      // 0-5
bool gl_logic_op(u32 ge_op, GLenum* out);        // 0-15
bool gl_blend_equation(u32 ge_op, GLenum* out);  // 0-5
bool gl_primitive(prim_mode mode, GLenum* out);

// Blending as the GE defines it: factor 0/1 names the other operand's colour (the
// destination's in the source slot and the other way round), 10 the slot's fixed
// colour (0xE0 for the source, 0xE1 for the destination).
struct gl_blend {
    GLenum src, dst;
    GLenum equation;
    bool uses_constant;  // constant_color is the blend colour
    float constant_color[4];
};
bool gl_blend_state(const ge_state& s, gl_blend* out);

// The colour channels written (the GE's pixel masks, 0xE8 and 0xE9).
struct gl_color_mask {
    bool r, g, b, a;
};
gl_color_mask gl_color_mask_of(const ge_state& s);

// The scissor as glScissor takes it (rows from the bottom of the 272-line surface).
struct gl_rect {
    i32 x, y, width, height;
};
gl_rect gl_scissor_rect(const ge_state& s);

// The matrix before the projection outside through mode: the GE's viewport (scale,
// centre and offset) and depth mapping onto OpenGL's 480 x 272 viewport. Column-major.
void gl_viewport_matrix(const ge_state& s, float* m);

// The two eye planes that keep depths inside min_z-max_z; false when the range is the
// whole 0-65535 and no plane is needed.
bool gl_depth_range_planes(const ge_state& s, double (*planes)[4]);

// GE depth (0-65535, larger is nearer) as OpenGL's window depth (0.0 near, 1.0 far).
float gl_depth_of_ge_z(float z);

// OpenGL's state may have been changed behind the draw state's back (a new context, a
// reset): the next draw sets everything again.
void draw_state_forget();

// Applies the draw state for one draw of `mode` with the list's vertex format, binding
// the texture through `cache` when texturing is on. Returns true when a texture is
// bound and enabled for the draw.
bool apply_draw_state(ge_state& s, const gpu_list& list, prim_mode mode, texture_cache& cache);
