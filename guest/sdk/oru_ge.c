/* The display-list builder and matrix arithmetic of oru_ge.h. */

#include "oru_ge.h"

/* ---- Building a list ---- */

/* The upper 24 bits of a single-precision float: the GE drops the low 8 mantissa bits. */
static u32 float_argument(float value) {
    union {
        float f;
        u32 u;
    } bits;
    bits.f = value;
    return bits.u >> 8;
}

/* Address commands carry the low 24 bits; the base command carries bits 24-27. */
static void base_for(ge_list* list, const void* address) {
    ge_cmd(list, GE_CMD_BASE, ((u32)address >> 8) & 0x0F0000);
}

void ge_list_begin(ge_list* list, u32* words, u32 count) {
    list->start = words;
    list->next = words;
    list->limit = words + (count >= 2 ? count - 2 : 0);
    list->overflow = count < 2;
}

void ge_cmd(ge_list* list, u32 command, u32 argument) {
    if (list->next >= list->limit) {
        list->overflow = 1;
        return;
    }
    *list->next++ = command << 24 | (argument & 0xFFFFFF);
}

void ge_cmd_float(ge_list* list, u32 command, float value) {
    ge_cmd(list, command, float_argument(value));
}

void* ge_list_alloc(ge_list* list, u32 bytes) {
    /* base, jump, then the block at the next 16-byte boundary; the jump lands after it. */
    u32 data = ((u32)(list->next + 2) + 15) & ~15u;
    u32 end = (data + bytes + 3) & ~3u;
    if (end < data || end > (u32)list->limit) {
        list->overflow = 1;
        return 0;
    }
    ge_cmd(list, GE_CMD_BASE, (end >> 8) & 0x0F0000);
    ge_cmd(list, GE_CMD_JUMP, end);
    list->next = (u32*)end;
    return (void*)data;
}

void ge_list_finish(ge_list* list) {
    /* ge_list_begin kept two words for these. */
    *list->next++ = GE_CMD_FINISH << 24;
    *list->next++ = GE_CMD_END << 24;
}

u32 ge_list_size(const ge_list* list) {
    return (u32)((u8*)list->next - (u8*)list->start);
}

int ge_list_send(const ge_list* list) {
    sceKernelDcacheWritebackAll();
    return sceGeListEnQueue(list->start, 0, -1, 0);
}

int ge_list_run(const ge_list* list) {
    int id = ge_list_send(list);
    if (id >= 0) sceGeDrawSync(0);
    return id;
}

/* ---- State ---- */

void ge_draw_buffer(ge_list* list, u32 pixel_format, u32 vram_offset, u32 line_width) {
    ge_cmd(list, 0xD2, pixel_format);
    ge_cmd(list, 0x9C, vram_offset);
    ge_cmd(list, 0x9D, ((vram_offset & 0xFF000000) >> 8) | line_width);
}

void ge_depth_buffer(ge_list* list, u32 vram_offset, u32 line_width) {
    ge_cmd(list, 0x9E, vram_offset);
    ge_cmd(list, 0x9F, ((vram_offset & 0xFF000000) >> 8) | line_width);
}

void ge_viewport(ge_list* list, u32 width, u32 height) {
    /* Screen coordinates are offsets into a 4096 x 4096 space (12.4 fixed point). */
    ge_cmd(list, 0x4C, (2048 - width / 2) << 4);
    ge_cmd(list, 0x4D, (2048 - height / 2) << 4);
    /* Scale and centre: y grows downwards on the screen. */
    ge_cmd_float(list, 0x42, (float)(width / 2));
    ge_cmd_float(list, 0x43, -(float)(height / 2));
    ge_cmd_float(list, 0x45, 2048.0f);
    ge_cmd_float(list, 0x46, 2048.0f);
    /* Depth: the near plane at 65535, the far plane at 0. */
    ge_cmd_float(list, 0x44, -32768.0f);
    ge_cmd_float(list, 0x47, 32767.0f);
    ge_cmd(list, 0xD6, 0);
    ge_cmd(list, 0xD7, 65535);
    /* Drawing region and scissor: the screen. */
    ge_cmd(list, 0x15, 0);
    ge_cmd(list, 0x16, (height - 1) << 10 | (width - 1));
    ge_cmd(list, 0xD4, 0);
    ge_cmd(list, 0xD5, (height - 1) << 10 | (width - 1));
}

void ge_enable(ge_list* list, u32 which, int on) {
    ge_cmd(list, which, on ? 1 : 0);
}

void ge_depth_func(ge_list* list, u32 func) {
    ge_cmd(list, GE_CMD_DEPTH_FUNC, func);
}

typedef struct clear_vertex {
    u32 color;
    u16 x, y, z, pad;
} clear_vertex;

void ge_clear(ge_list* list, u32 width, u32 height, u32 color, u16 depth, u32 flags) {
    /* In clear mode a sprite writes its colour (the stencil in its alpha) and depth
     * straight into the chosen buffers, whatever the other state says. */
    clear_vertex* v = ge_list_alloc(list, 2 * sizeof(clear_vertex));
    if (!v) return;
    v[0] = (clear_vertex){color, 0, 0, depth, 0};
    v[1] = (clear_vertex){color, (u16)width, (u16)height, depth, 0};
    ge_cmd(list, 0xD3, (flags & 7) << 8 | 1);
    ge_draw(list, GE_SPRITES, GE_COLOR_8888 | GE_VERTEX_16BIT | GE_THROUGH, 2, 0, v);
    ge_cmd(list, 0xD3, 0);
}

static u32 log2_of(u32 n) {
    u32 k = 0;
    while (k < 9 && (1u << k) < n) ++k;
    return k;
}

void ge_texture(ge_list* list, u32 pixel_format, const void* pixels, u32 width, u32 height,
                u32 buffer_width) {
    u32 address = (u32)pixels;
    ge_cmd(list, 0xC2, 0); /* not swizzled, no mipmap levels */
    ge_cmd(list, 0xC3, pixel_format);
    ge_cmd(list, 0xA0, address);
    ge_cmd(list, 0xA8, ((address >> 8) & 0x0F0000) | buffer_width);
    ge_cmd(list, 0xB8, log2_of(height) << 8 | log2_of(width));
    ge_cmd(list, 0xCB, 0); /* the texture cache forgets what it held */
}

void ge_texture_swizzled(ge_list* list, int swizzled) {
    ge_cmd(list, 0xC2, swizzled ? 1 : 0);
}

void ge_palette(ge_list* list, u32 pixel_format, const void* entries, u32 count, u32 shift,
                u32 mask, u32 start) {
    const u32 address = (u32)entries;
    const u32 entry_bytes = pixel_format == PIXEL_8888 ? 4 : 2;
    ge_cmd(list, 0xC5,
           pixel_format | (shift & 31) << 2 | (mask & 0xFF) << 8 | ((start >> 4) & 0xF) << 16);
    ge_cmd(list, 0xB0, address);
    ge_cmd(list, 0xB1, (address >> 8) & 0xF0000);
    ge_cmd(list, 0xC4, (count * entry_bytes + 31) / 32); /* blocks of 32 bytes */
}

void ge_alpha_test(ge_list* list, u32 func, u32 ref) {
    ge_cmd(list, 0xDB, func | (ref & 0xFF) << 8 | 0xFF << 16);
    ge_cmd(list, GE_ALPHA_TEST, 1);
}

void ge_color_key(ge_list* list, u32 func, u32 ref, u32 mask) {
    ge_cmd(list, 0xD8, func & 3);
    ge_cmd(list, 0xD9, ref);
    ge_cmd(list, 0xDA, mask);
    ge_cmd(list, GE_COLOR_TEST, 1);
}

void ge_scissor(ge_list* list, u32 x1, u32 y1, u32 x2, u32 y2) {
    ge_cmd(list, 0xD4, y1 << 10 | x1);
    ge_cmd(list, 0xD5, y2 << 10 | x2);
}

void ge_fog(ge_list* list, float near_z, float far_z, u32 color) {
    const float span = far_z - near_z;
    ge_cmd_float(list, 0xCD, far_z);
    ge_cmd_float(list, 0xCE, span != 0.0f ? 1.0f / span : 0.0f);
    ge_cmd(list, 0xCF, color);
    ge_cmd(list, GE_FOG, 1);
}

void ge_pixel_mask(ge_list* list, u32 rgb_mask, u32 alpha_mask) {
    ge_cmd(list, 0xE8, rgb_mask);
    ge_cmd(list, 0xE9, alpha_mask);
}

void ge_signal(ge_list* list, u32 behaviour, u32 id) {
    ge_cmd(list, 0x0E, (behaviour & 0xFF) << 16 | (id & 0xFFFF));
    ge_cmd(list, GE_CMD_END, 0);
}

void ge_texture_func(ge_list* list, u32 func, int use_alpha) {
    ge_cmd(list, 0xC9, func | (use_alpha ? 1u : 0u) << 8);
}

void ge_texture_filter(ge_list* list, u32 minify, u32 magnify) {
    ge_cmd(list, 0xC6, minify | magnify << 8);
}

void ge_texture_wrap(ge_list* list, u32 u, u32 v) {
    ge_cmd(list, 0xC7, u | v << 8);
}

void ge_material(ge_list* list, u32 ambient, u32 diffuse, u32 specular) {
    ge_cmd(list, 0x53, 0); /* every material colour from these commands, none from vertices */
    ge_cmd(list, 0x55, ambient);
    ge_cmd(list, 0x58, ambient >> 24);
    ge_cmd(list, 0x56, diffuse);
    ge_cmd(list, 0x57, specular);
}

void ge_ambient_light(ge_list* list, u32 color) {
    ge_cmd(list, 0x5C, color);
    ge_cmd(list, 0x5D, color >> 24);
}

void ge_light(ge_list* list, u32 n, u32 type, float x, float y, float z, u32 ambient, u32 diffuse) {
    n &= 3;
    ge_cmd(list, 0x5F + n, type << 8); /* components: ambient and diffuse */
    ge_cmd_float(list, 0x63 + 3 * n, x);
    ge_cmd_float(list, 0x64 + 3 * n, y);
    ge_cmd_float(list, 0x65 + 3 * n, z);
    ge_cmd_float(list, 0x7B + 3 * n, 1.0f); /* constant attenuation: none with distance */
    ge_cmd_float(list, 0x7C + 3 * n, 0.0f);
    ge_cmd_float(list, 0x7D + 3 * n, 0.0f);
    ge_cmd(list, 0x8F + 3 * n, ambient);
    ge_cmd(list, 0x90 + 3 * n, diffuse);
    ge_cmd(list, 0x91 + 3 * n, 0);
}

/* ---- Drawing ---- */

void ge_draw(ge_list* list, u32 primitive, u32 vertex_type, u32 count, const void* indices,
             const void* vertices) {
    ge_cmd(list, GE_CMD_VERTEX_TYPE, vertex_type);
    base_for(list, vertices);
    ge_cmd(list, GE_CMD_VERTEX_ADDRESS, (u32)vertices);
    if (indices) {
        base_for(list, indices);
        ge_cmd(list, GE_CMD_INDEX_ADDRESS, (u32)indices);
    }
    ge_cmd(list, GE_CMD_PRIMITIVE, primitive << 16 | (count & 0xFFFF));
}

/* ---- Matrices ---- */

void ge_matrix_identity(ge_matrix* out) {
    for (int i = 0; i < 16; ++i) out->m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void ge_matrix_multiply(ge_matrix* out, const ge_matrix* a, const ge_matrix* b) {
    ge_matrix r;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a->m[4 * k + row] * b->m[4 * column + k];
            r.m[4 * column + row] = sum;
        }
    *out = r;
}

void ge_matrix_translation(ge_matrix* out, float x, float y, float z) {
    ge_matrix_identity(out);
    out->m[12] = x;
    out->m[13] = y;
    out->m[14] = z;
}

void ge_matrix_rotation_x(ge_matrix* out, float radians) {
    float s = ge_sin(radians), c = ge_cos(radians);
    ge_matrix_identity(out);
    out->m[5] = c;
    out->m[6] = s;
    out->m[9] = -s;
    out->m[10] = c;
}

void ge_matrix_rotation_y(ge_matrix* out, float radians) {
    float s = ge_sin(radians), c = ge_cos(radians);
    ge_matrix_identity(out);
    out->m[0] = c;
    out->m[2] = -s;
    out->m[8] = s;
    out->m[10] = c;
}

void ge_matrix_perspective(ge_matrix* out, float fov_y_radians, float aspect, float near_z,
                           float far_z) {
    float f = ge_cos(fov_y_radians / 2) / ge_sin(fov_y_radians / 2);
    for (int i = 0; i < 16; ++i) out->m[i] = 0.0f;
    out->m[0] = f / aspect;
    out->m[5] = f;
    out->m[10] = (far_z + near_z) / (near_z - far_z);
    out->m[11] = -1.0f;
    out->m[14] = 2.0f * far_z * near_z / (near_z - far_z);
}

void ge_set_matrix(ge_list* list, u32 which, const ge_matrix* m) {
    /* The command selects the first element (0); its data words follow, each under the
     * next command number. The 4 x 3 matrices send the top three rows of each column. */
    ge_cmd(list, which, 0);
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            if (row < 3 || which == GE_CMD_PROJECTION_MATRIX)
                ge_cmd_float(list, which + 1, m->m[4 * column + row]);
}

#define GE_PI 3.14159265f

float ge_sin(float x) {
    /* Into -pi..pi, then -pi/2..pi/2 (sin(pi - x) = sin x), then a Taylor series whose
     * first left-out term is below 6e-8 there. */
    float turns = x / (2.0f * GE_PI);
    int whole = (int)(turns + (turns >= 0.0f ? 0.5f : -0.5f));
    x -= (float)whole * (2.0f * GE_PI);
    if (x > GE_PI / 2) x = GE_PI - x;
    if (x < -GE_PI / 2) x = -GE_PI - x;
    float x2 = x * x;
    return x * (1.0f -
                x2 / 6.0f *
                    (1.0f - x2 / 20.0f *
                                (1.0f - x2 / 42.0f * (1.0f - x2 / 72.0f * (1.0f - x2 / 110.0f)))));
}

float ge_cos(float x) {
    return ge_sin(x + GE_PI / 2);
}
