#pragma once

/* A small display-list builder for the GE, the handheld's graphics engine, and the
 * matrix arithmetic its 3-D drawing needs. A display list is an array of 32-bit
 * command words (command in bits 24-31, argument in bits 0-23) in guest memory; the
 * GE runs it after sceGeListEnQueue, and sceGeDrawSync waits until it has run.
 *
 *     ge_list list;
 *     ge_list_begin(&list, words, WORD_COUNT);
 *     ge_clear(&list, 0xFF000000, GE_CLEAR_COLOR);      (opaque black)
 *     ...state and draws...
 *     ge_list_finish(&list);
 *     ge_list_run(&list);                               (queue it and wait)
 *
 * Programs that use it add sdk/oru_ge.c to their sources. Colours are 0xAABBGGRR
 * words (red in the low byte), as the GE and the 8-8-8-8 frame buffer store them. */

#include "oru_guest.h"

/* ---- Command numbers (the top byte of a command word) ---- */

enum {
    GE_CMD_VERTEX_ADDRESS = 0x01,
    GE_CMD_INDEX_ADDRESS = 0x02,
    GE_CMD_PRIMITIVE = 0x04,
    GE_CMD_JUMP = 0x08,
    GE_CMD_END = 0x0C,
    GE_CMD_FINISH = 0x0F,
    GE_CMD_BASE = 0x10,
    GE_CMD_VERTEX_TYPE = 0x12,
    GE_CMD_WORLD_MATRIX = 0x3A,
    GE_CMD_VIEW_MATRIX = 0x3C,
    GE_CMD_PROJECTION_MATRIX = 0x3E,
    GE_CMD_SHADE_MODEL = 0x50,
    GE_CMD_DEPTH_FUNC = 0xDE,
};

/* Switches for ge_enable: each is the command that turns its feature on (1) or off (0). */
enum {
    GE_LIGHTING = 0x17,
    GE_LIGHT0 = 0x18, /* GE_LIGHT0 + n for lights 0-3 */
    GE_CULL_FACE = 0x1D,
    GE_TEXTURE_2D = 0x1E,
    GE_BLEND = 0x21,
    GE_DEPTH_TEST = 0x23,
};

/* Primitive types of ge_draw. A sprite is an axis-aligned rectangle from a pair of
 * vertices (two opposite corners); it takes the second vertex's colour. */
enum {
    GE_POINTS = 0,
    GE_LINES = 1,
    GE_LINE_STRIP = 2,
    GE_TRIANGLES = 3,
    GE_TRIANGLE_STRIP = 4,
    GE_TRIANGLE_FAN = 5,
    GE_SPRITES = 6,
};

/* Vertex type: one choice per member, ORed together. Members lie in memory in the
 * order weights, texture coordinates, colour, normal, position; each at a multiple of
 * its own size, and the vertex size is a multiple of its largest member. */
enum {
    GE_TEXTURE_16BIT = 2 << 0,
    GE_TEXTURE_FLOAT = 3 << 0,
    GE_COLOR_8888 = 7 << 2,
    GE_NORMAL_FLOAT = 3 << 5,
    GE_VERTEX_16BIT = 2 << 7,
    GE_VERTEX_FLOAT = 3 << 7,
    GE_INDEX_8BIT = 1 << 11,
    GE_INDEX_16BIT = 2 << 11,
    /* Positions are screen pixels (x right, y down) and texture coordinates texels;
     * no matrix and no lighting applies. */
    GE_THROUGH = 1 << 23,
};

/* Buffers a clear writes. */
enum { GE_CLEAR_COLOR = 1, GE_CLEAR_STENCIL = 2, GE_CLEAR_DEPTH = 4 };

/* Comparisons of the depth test: a fragment passes when its depth compares so with the
 * stored one. With ge_viewport's depth range, near is 65535 and far 0. */
enum {
    GE_NEVER = 0,
    GE_ALWAYS = 1,
    GE_EQUAL = 2,
    GE_NOTEQUAL = 3,
    GE_LESS = 4,
    GE_LEQUAL = 5,
    GE_GREATER = 6,
    GE_GEQUAL = 7,
};

/* Texture functions: how a texel combines with the fragment's colour. */
enum {
    GE_TFX_MODULATE = 0,
    GE_TFX_DECAL = 1,
    GE_TFX_BLEND = 2,
    GE_TFX_REPLACE = 3,
    GE_TFX_ADD = 4
};
enum { GE_NEAREST = 0, GE_LINEAR = 1 };
enum { GE_REPEAT = 0, GE_CLAMP = 1 };

/* Light types. */
enum { GE_DIRECTIONAL = 0, GE_POINT_LIGHT = 1, GE_SPOT_LIGHT = 2 };

/* ---- Building a list ---- */

typedef struct ge_list {
    u32* start;
    u32* next;
    u32* limit;   /* two words before the end: room for ge_list_finish */
    int overflow; /* set when a word or a block did not fit (it was left out) */
} ge_list;

/* Starts an empty list in words[0 .. count) (count >= 2; 16-byte alignment keeps the
 * inline blocks of ge_list_alloc aligned for any vertex layout). */
void ge_list_begin(ge_list* list, u32* words, u32 count);
/* Appends one command word. */
void ge_cmd(ge_list* list, u32 command, u32 argument);
/* Appends a command whose argument is a float (its top 24 bits, as the GE reads them). */
void ge_cmd_float(ge_list* list, u32 command, float value);
/* Reserves bytes inside the list (the GE jumps over them) for data drawn by this list,
 * such as the vertices of one frame; 16-byte aligned. Returns 0 when it does not fit. */
void* ge_list_alloc(ge_list* list, u32 bytes);
/* Ends the list (finish, then end). */
void ge_list_finish(ge_list* list);
/* The list's size in bytes. */
u32 ge_list_size(const ge_list* list);
/* Writes the data cache back (the GE reads memory, not the cache), queues the list
 * without a stall address and returns its id; ge_list_run then waits until it ran. */
int ge_list_send(const ge_list* list);
int ge_list_run(const ge_list* list);

/* ---- State ---- */

/* Where the GE draws: a frame buffer at vram_offset bytes into VRAM with line_width
 * pixels per line (512 for the screen), in the given PIXEL_* format. */
void ge_draw_buffer(ge_list* list, u32 pixel_format, u32 vram_offset, u32 line_width);
/* The 16-bit depth buffer at vram_offset bytes into VRAM. */
void ge_depth_buffer(ge_list* list, u32 vram_offset, u32 line_width);
/* Maps the 3-D picture onto the whole width x height screen (the usual set-up: the
 * screen centred in the GE's 4096 x 4096 drawing space, depth 65535 near to 0 far) and
 * limits drawing to the screen. */
void ge_viewport(ge_list* list, u32 width, u32 height);
/* Turns a GE_* switch on (1) or off (0). */
void ge_enable(ge_list* list, u32 which, int on);
void ge_depth_func(ge_list* list, u32 func);
/* Fills the screen (width x height pixels) with colour and the depth buffer with depth
 * (0 is far), the buffers chosen by GE_CLEAR_* flags. */
void ge_clear(ge_list* list, u32 width, u32 height, u32 color, u16 depth, u32 flags);

/* Level 0 of the texture: width x height texels (powers of two, at most 512) at
 * pixels, buffer_width texels per line, in a PIXEL_* format. */
void ge_texture(ge_list* list, u32 pixel_format, const void* pixels, u32 width, u32 height,
                u32 buffer_width);
/* Texture formats beyond the PIXEL_* ones: palette indices and compressed blocks. */
enum {
    TEXTURE_T4 = 4,
    TEXTURE_T8 = 5,
    TEXTURE_T16 = 6,
    TEXTURE_T32 = 7,
    TEXTURE_DXT1 = 8,
    TEXTURE_DXT3 = 9,
    TEXTURE_DXT5 = 10,
};
/* Swizzled storage (16-byte x 8-line blocks) for the texture set next; send it after
 * ge_texture, which resets it. */
void ge_texture_swizzled(ge_list* list, int swizzled);
/* Loads `entries` palette entries (a multiple of 8 for 32-bit entries, of 16 for
 * 16-bit ones) in a PIXEL_* format; index = ((texel >> shift) & mask) | start, start
 * a multiple of 16. */
void ge_palette(ge_list* list, u32 pixel_format, const void* entries, u32 count, u32 shift,
                u32 mask, u32 start);
/* func: GE_TFX_*; use_alpha: the texel's alpha counts. */
void ge_texture_func(ge_list* list, u32 func, int use_alpha);
void ge_texture_filter(ge_list* list, u32 minify, u32 magnify);
void ge_texture_wrap(ge_list* list, u32 u, u32 v);

/* Per-pixel tests. Alpha: the fragment's alpha against ref (GE_* function). Colour
 * key: the fragment's colour under mask against ref (GE_NEVER, GE_ALWAYS, GE_EQUAL or
 * GE_NOTEQUAL). Both are turned on by the call and off with ge_enable. */
enum { GE_ALPHA_TEST = 0x22, GE_COLOR_TEST = 0x27, GE_FOG = 0x1F };
void ge_alpha_test(ge_list* list, u32 func, u32 ref);
void ge_color_key(ge_list* list, u32 func, u32 ref, u32 mask);
/* Drawing limited to the inclusive rectangle x1..x2, y1..y2. */
void ge_scissor(ge_list* list, u32 x1, u32 y1, u32 x2, u32 y2);
/* Linear fog from near (none) to far (all colour) in eye distance; turned on. */
void ge_fog(ge_list* list, float near_z, float far_z, u32 color);
/* Channels kept as they are (1-bits of rgb_mask, 0xBBGGRR). */
void ge_pixel_mask(ge_list* list, u32 rgb_mask, u32 alpha_mask);

/* A signal (behaviour 1 wait, 2 no wait) whose handler gets id, and a finish with its
 * id; ge_list_finish sends a finish with id 0. The handlers come from
 * sceGeSetCallback, the list must be enqueued with its identifier. */
void ge_signal(ge_list* list, u32 behaviour, u32 id);

/* The surface colours that lighting uses (alpha from the ambient colour). */
void ge_material(ge_list* list, u32 ambient, u32 diffuse, u32 specular);
/* The light that reaches every surface, added to each light's own ambient part. */
void ge_ambient_light(ge_list* list, u32 color);
/* Light n (0-3) of a type (GE_DIRECTIONAL: x, y, z point towards the light; the
 * others: x, y, z is its position) with its ambient and diffuse colours. Enable it
 * with ge_enable(GE_LIGHT0 + n) and GE_LIGHTING. */
void ge_light(ge_list* list, u32 n, u32 type, float x, float y, float z, u32 ambient, u32 diffuse);

/* ---- Drawing ---- */

/* Draws count vertices of vertex_type (GE_* members ORed) from vertices, in the order
 * of indices (8- or 16-bit, by the GE_INDEX_* member) when the type has an index. */
void ge_draw(ge_list* list, u32 primitive, u32 vertex_type, u32 count, const void* indices,
             const void* vertices);

/* ---- Matrices ---- */

/* A 4 x 4 matrix in columns: m[4 * column + row]; the translation is column 3.
 * Points are column vectors, so a * b applies b first. */
typedef struct ge_matrix {
    float m[16];
} ge_matrix;

void ge_matrix_identity(ge_matrix* out);
void ge_matrix_multiply(ge_matrix* out, const ge_matrix* a, const ge_matrix* b);
void ge_matrix_translation(ge_matrix* out, float x, float y, float z);
void ge_matrix_rotation_x(ge_matrix* out, float radians);
void ge_matrix_rotation_y(ge_matrix* out, float radians);
/* A perspective projection: vertical field of view, width / height, and the distances
 * of the near and far planes (> 0). The camera looks along -z. */
void ge_matrix_perspective(ge_matrix* out, float fov_y_radians, float aspect, float near_z,
                           float far_z);
/* Loads the world or view matrix (GE_CMD_WORLD_MATRIX, GE_CMD_VIEW_MATRIX: the GE keeps
 * their top three rows) or the projection (GE_CMD_PROJECTION_MATRIX: all 16). */
void ge_set_matrix(ge_list* list, u32 which, const ge_matrix* m);

/* Sine and cosine (single precision, any argument). */
float ge_sin(float radians);
float ge_cos(float radians);
