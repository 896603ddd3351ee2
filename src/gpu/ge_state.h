#pragma once

// The GE's register state as the command processor keeps it. Every field holds the
// GE's own value (table indices, flags, addresses, colours as 0.0-1.0 floats); the
// OpenGL side translates them when it applies the state at a draw, so nothing here
// depends on OpenGL. Values outside the GE's tables never reach this record: the
// command that carries one is skipped and the previous state stays.
//
// The state lasts across lists and passes until the program sets it again or the
// machine is reset (ge_reset), as the GE's registers do. The usual SDK sends only the
// state that changed, so a projection set once must survive later lists.

#include "core/types.h"
#include "gpu/texture_decoder.h"

inline constexpr u32 GE_LIGHTS = 4;

struct ge_light {
    u32 kind;            // 0x5F+n bits 0-1: 0 diffuse, 1 diffuse and specular, 2 powered diffuse
    u32 type;            // 0x5F+n bits 8-9: 0 directional, 1 point, 2 spot
    float position[4];   // x, y, z from 0x63+3n..0x65+3n; w 0
    float direction[4];  // x, y, z from 0x6F+3n..0x71+3n; fourth 0
    float ambient[4];    // RGB from 0x8F+3n, alpha 1
    float diffuse[4];    // 0x90+3n
    float specular[4];   // 0x91+3n
    float constant_attenuation;   // 0x7B+3n
    float linear_attenuation;     // 0x7C+3n
    float quadratic_attenuation;  // 0x7D+3n
    float spot_exponent;          // 0x87+n
    float spot_cutoff;            // 0x8B+n (the cosine of the cone's half angle)
};

// Block transfer parameters (0xB2-0xB5, 0xEB, 0xEC, 0xEE; started by 0xEA).
struct ge_transfer {
    u32 source_address;
    u32 destination_address;
    u32 source_width;  // pixels per line
    u32 destination_width;
    u32 width_minus_1;  // 0-1023
    u32 height_minus_1;
    u32 destination_x, destination_y;
    u32 source_x, source_y;
};

// Bits of the clear-mode flags (0xD3 bits 8-10) and of the clear the backend gets.
inline constexpr u32 GE_CLEAR_COLOR = 1;
inline constexpr u32 GE_CLEAR_STENCIL = 2;
inline constexpr u32 GE_CLEAR_DEPTH = 4;

struct ge_state {
    // Matrices, column-major as OpenGL takes them. The GE's 4 x 3 matrices arrive row
    // by row and fill columns 0-2 of each column with the fourth row (0, 0, 0, 1).
    float world[16];
    float view[16];
    float projection[16];
    float texture_matrix[16];
    // Bone matrices 0-7 for skinning, 4 x 3 like the world matrix: 0x2A selects element
    // n (matrix n / 12), each 0x2B writes one and moves to the next.
    float bones[8][16];
    u32 bone_index;
    float morph_weights[8];  // 0x2C-0x33

    // Patches: 0x36 divisions in u (bits 0-7) and v (bits 8-15), 0x37 the primitive
    // (0 triangles, 1 lines, 2 points), 0x38 the front face.
    u32 patch_div_u, patch_div_v;
    u8 patch_prim;
    u8 patch_face;

    // Textures: the levels, the texture and palette modes and the palette in the
    // texture decoder's own records, which its cache reads at a draw.
    texture_level levels[TEXTURE_LEVELS];  // 0xA0-0xAF address and width, 0xB8-0xBF size
    texture_mode tex_mode;                 // 0xC2 swizzle and maximum level; 0xC5 palette mode
    u8 multi_clut;                         // 0xC2 bit 8; stored only
    u32 texture_format;                    // 0xC3; copied into a level by its size command
    float tex_scale_u, tex_scale_v, tex_offset_u, tex_offset_v;  // 0x48-0x4B
    // 0xC0: how coordinates are made outside through mode: bits 0-1 0 from the vertex
    // (scaled and offset), 1 through the texture matrix, 2 environment mapping; bits
    // 8-9 what the texture matrix takes: 0 the position, 1 the texture coordinates,
    // 2 the normalised normal, 3 the normal. 0xC1: the lights whose positions give the
    // environment map's u (bits 8-9) and v (bits 0-1).
    u8 tex_map_mode, tex_proj_mode;
    u8 env_light_u, env_light_v;
    float tex_env_color[4];  // 0xCA sets RGB; alpha stays 1
    u8 tex_function;         // 0xC9 bits 0-2: 0 modulate, 1 decal, 2 blend, 3 replace, 4 add
    u8 tex_alpha;            // 0xC9 bit 8: the texture's alpha is used
    u8 tex_color_double;     // 0xC9 bit 16
    u8 wrap_s_clamp;         // 0xC7 bits 0-7 non-zero: clamp, else repeat
    u8 wrap_t_clamp;         // 0xC7 bits 8-15
    u8 min_filter;  // 0xC6 bits 0-2: bit 0 linear, bit 1 linear across levels, bit 2 mipmapped
    u8 mag_filter;  // 0xC6 bits 8-10

    // Lighting and material.
    ge_light lights[GE_LIGHTS];
    u32 light_enable;         // bit 31 lighting on (0x17); bits 0-3 lights 0-3 (0x18-0x1B)
    float ambient[4];         // material ambient: RGB 0x55, alpha 0x58
    float diffuse[4];         // 0x56, alpha 1
    float specular[4];        // 0x57, alpha 1
    float emissive[4];        // 0x54, alpha 1
    float global_ambient[4];  // the ambient light: RGB 0x5C, alpha 0x5D
    float shininess;          // 0x5B: the specular exponent
    u8 material_mode;         // 0x53 bits 0-2: the vertex colour stands for 1 ambient,
                              // 2 diffuse, 4 specular
    u8 separate_specular;     // 0x5E bit 0
    u8 smooth_shading;        // 0x50

    // Rasteriser and fragment state.
    u8 cull_enable;          // 0x1D
    u8 front_face;           // 0x9B bit 0 (the SDK sends 1 for clockwise)
    u8 texture_enable;       // 0x1E
    u8 dither_enable;        // 0x20
    u8 blend_enable;         // 0x21
    u8 depth_test_enable;    // 0x23
    u8 stencil_test_enable;  // 0x24
    u8 logic_op_enable;      // 0x28
    u8 depth_func;           // 0xDE bits 0-2 (GE test functions 0-7)
    u8 depth_write_off;      // 0xE7: 1 = depth writes disabled
    u8 stencil_func;         // 0xDC bits 0-7 (0-7)
    u8 stencil_ref;          // 0xDC bits 8-15
    u8 stencil_mask;         // 0xDC bits 16-23
    u8 stencil_fail;         // 0xDD bits 0-7 (stencil operations 0-5)
    u8 stencil_zfail;        // 0xDD bits 8-15
    u8 stencil_zpass;        // 0xDD bits 16-23
    u8 blend_src;            // 0xDF bits 0-3 (blend factors 0-10)
    u8 blend_dst;            // 0xDF bits 4-7
    u8 blend_op;             // 0xDF bits 8-10 (0 add, 1 subtract, 2 reverse, 3 min, 4 max, 5 abs)
    u8 logic_op;             // 0xE6 bits 0-3
    float blend_fix_src[4];  // 0xE0 RGB, alpha 1: the source's fixed factor
    float blend_fix_dst[4];  // 0xE1

    // Per-pixel tests and masks.
    u8 alpha_test_enable;  // 0x22
    u8 alpha_func;         // 0xDB bits 0-2 (test functions 0-7)
    u8 alpha_ref;          // 0xDB bits 8-15
    u8 alpha_mask;         // 0xDB bits 16-23
    u8 color_test_enable;  // 0x27
    u8 color_func;         // 0xD8 bits 0-1: 0 never, 1 always, 2 equal, 3 not equal
    u32 color_ref;         // 0xD9, 0xBBGGRR
    u32 color_mask;        // 0xDA
    u32 pixel_mask_rgb;    // 0xE8: 1-bits are not written
    u8 pixel_mask_alpha;   // 0xE9 bits 0-7 (the stencil's bits)
    // Scissor, inclusive pixel corners (0xD4 start, 0xD5 end: x bits 0-9, y bits 10-19).
    u32 scissor_x1, scissor_y1, scissor_x2, scissor_y2;
    // Fog: 0x1F enable, 0xCD the far distance, 0xCE 1 / (far - near), 0xCF the colour.
    u8 fog_enable;
    float fog_far, fog_slope;
    float fog_color[4];

    // The viewport outside through mode: screen = ndc x scale + centre - offset, in
    // pixels with y downwards (0x42/0x45 x, 0x43/0x46 y), and the GE depth
    // z x 0x44 + 0x47 (0-65535, larger is nearer with the SDK's range); depths outside
    // min_z-max_z (0xD6, 0xD7) are not drawn. The offset (0x4C, 0x4D) is in pixels.
    float viewport_scale[3];
    float viewport_center[3];
    float offset_x, offset_y;
    u32 min_z, max_z;

    // The frame buffer the GE draws into: a VRAM offset (0x9C low 24 bits, 0x9D bits
    // 16-23 as bits 24-31), its line width in pixels (0x9D bits 0-15) and its pixel
    // format (0xD2, 0-3). The depth buffer's (0x9E, 0x9F) is kept only.
    u32 fb_address;
    u32 fb_width;
    u32 fb_format;
    u32 zb_address;
    u32 zb_width;

    // Clear mode (0xD3): on while a clear is being drawn; flags GE_CLEAR_*.
    u8 clear_mode;
    u8 clear_flags;

    // Palette: address (0xB0, 0xB1), the block count of the last load (0xC4) and the
    // palette it loaded, raw guest bytes with a generation each load raises.
    u32 clut_address;
    u32 clut_blocks;
    gpu_palette palette;

    ge_transfer transfer;

    // Something was drawn or cleared since the last read-back of the OpenGL picture.
    u8 drawn;
};

extern ge_state ge;
