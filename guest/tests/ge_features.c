/* Draws with the GE in the ways programs use beyond the everyday 2-D path, then checks
 * from the CPU what reached VRAM and marks the results on the screen:
 *   - a swizzled 4-bit palette texture with a 5-5-5-1 palette starting at entry 16
 *     (left half red, right half green) at (16, 16)-(144, 48),
 *   - the alpha test (greater than 0x80: the left texel is dropped) at (16, 64)-(48, 80),
 *   - a colour key (not magenta: the left texel is dropped, the right is blue) at
 *     (64, 64)-(96, 80),
 *   - a yellow sprite over (160, 16)-(240, 80) inside the scissor (180, 20)-(219, 59),
 *   - a DXT1 block of green at (260, 16)-(276, 32),
 *   - a signal and a finish whose handlers record their ids,
 * then, in a second list, a sprite drawn into a 64 x 64 buffer in VRAM that is then
 * used as a texture at (300, 100)-(364, 164) (red top-left quarter, blue elsewhere).
 * Markers in the top-right corner, green for right and red for wrong, one 10 x 10 box
 * each from y 0 down: the handlers ran with their ids; the frame buffer read back
 * holds the first sprite's red and green; the render target holds its red. A white
 * 10 x 10 box the CPU writes at (400, 200) between the lists must stay. */

#include "oru_ge.h"
#include "oru_guest.h"

int sceGeSetCallback(void* callback_data);

enum { LINE = 512, TARGET_OFFSET = 0x100000, TARGET_SIZE = 64 };

#define RED 0xFF0000FFu
#define GREEN 0xFF00FF00u
#define BLUE 0xFFFF0000u
#define WHITE 0xFFFFFFFFu

static u32 list_words[4096] __attribute__((aligned(16)));

/* 64 x 8 texels of 4 bits: 32 bytes a line, stored as two 16-byte x 8-line blocks. */
static u8 swizzled[256] __attribute__((aligned(16)));
static u16 palette[32] __attribute__((aligned(16)));
static u32 alpha_texels[4] __attribute__((aligned(16))) = {0x40FFFFFF, 0xC0FFFFFF};
static u32 key_texels[4] __attribute__((aligned(16))) = {0xFFFF00FF, BLUE};
static u32 dxt1_block[2] __attribute__((aligned(16))) = {0, 0x07E007E0}; /* green */

static volatile u32 signal_id, signal_calls, finish_id, finish_calls;

static void on_signal(int id, void* arg) {
    (void)arg;
    signal_id = (u32)id;
    ++signal_calls;
}

static void on_finish(int id, void* arg) {
    (void)arg;
    finish_id = (u32)id;
    ++finish_calls;
}

typedef struct sprite_vertex {
    u16 u, v;
    u32 color;
    s16 x, y, z, pad;
} sprite_vertex;

enum { SPRITE_TYPE = GE_TEXTURE_16BIT | GE_COLOR_8888 | GE_VERTEX_16BIT | GE_THROUGH };

static void sprite(ge_list* list, u32 u1, u32 v1, int x0, int y0, int x1, int y1, u32 color) {
    sprite_vertex* v = ge_list_alloc(list, 2 * sizeof(sprite_vertex));
    if (!v) return;
    v[0] = (sprite_vertex){0, 0, color, (s16)x0, (s16)y0, 0, 0};
    v[1] = (sprite_vertex){(u16)u1, (u16)v1, color, (s16)x1, (s16)y1, 0, 0};
    ge_draw(list, GE_SPRITES, SPRITE_TYPE, 2, 0, v);
}

static void box(volatile u32* fb, int x0, int y0, u32 color) {
    for (int y = y0; y < y0 + 10; ++y)
        for (int x = x0; x < x0 + 10; ++x) fb[y * LINE + x] = color;
}

static void make_textures(void) {
    /* Texel indices 1 (left 32) and 2 (right 32); byte column c of line y lies in
     * block c / 16 at line y, 16 bytes a line. */
    for (int y = 0; y < 8; ++y)
        for (int c = 0; c < 32; ++c)
            swizzled[(c / 16) * 128 + y * 16 + c % 16] = c < 16 ? 0x11 : 0x22;
    palette[16 + 1] = 0x801F; /* red, opaque */
    palette[16 + 2] = 0x83E0; /* green */
}

int main(void) {
    u8* vram = sceGeEdramGetAddr();
    volatile u32* fb = (volatile u32*)vram;
    make_textures();
    const u32 callbacks[4] = {(u32)on_signal, 0, (u32)on_finish, 0};
    const int cbid = sceGeSetCallback((void*)callbacks);

    ge_list list;
    ge_list_begin(&list, list_words, sizeof list_words / 4);
    ge_draw_buffer(&list, PIXEL_8888, 0, LINE);
    ge_viewport(&list, 480, 272);
    ge_clear(&list, 480, 272, 0xFF000000, 0, GE_CLEAR_COLOR | GE_CLEAR_DEPTH);
    ge_enable(&list, GE_TEXTURE_2D, 1);
    ge_texture_func(&list, GE_TFX_REPLACE, 1);
    ge_texture_filter(&list, GE_NEAREST, GE_NEAREST);

    ge_palette(&list, PIXEL_5551, palette, 32, 0, 0x0F, 16);
    ge_texture(&list, TEXTURE_T4, swizzled, 64, 8, 64);
    ge_texture_swizzled(&list, 1);
    sprite(&list, 64, 8, 16, 16, 144, 48, WHITE);

    ge_texture(&list, PIXEL_8888, alpha_texels, 2, 1, 4);
    ge_alpha_test(&list, GE_GREATER, 0x80);
    sprite(&list, 2, 1, 16, 64, 48, 80, WHITE);
    ge_enable(&list, GE_ALPHA_TEST, 0);

    ge_texture(&list, PIXEL_8888, key_texels, 2, 1, 4);
    ge_color_key(&list, GE_NOTEQUAL, 0xFF00FF, 0xFFFFFF);
    sprite(&list, 2, 1, 64, 64, 96, 80, WHITE);
    ge_enable(&list, GE_COLOR_TEST, 0);

    ge_texture(&list, TEXTURE_DXT1, dxt1_block, 4, 4, 4);
    sprite(&list, 4, 4, 260, 16, 276, 32, WHITE);

    ge_enable(&list, GE_TEXTURE_2D, 0);
    ge_scissor(&list, 180, 20, 219, 59);
    sprite(&list, 0, 0, 160, 16, 240, 80, 0xFF00FFFF);
    ge_scissor(&list, 0, 0, 479, 271);

    ge_signal(&list, 2, 0x42);
    ge_cmd(&list, GE_CMD_FINISH, 0x77);
    ge_cmd(&list, GE_CMD_END, 0);
    sceKernelDcacheWritebackAll();
    const int id = sceGeListEnQueue(list_words, 0, cbid, 0);
    sceGeListSync(id, 0);

    const int handlers_ok =
        signal_calls == 1 && signal_id == 0x42 && finish_calls == 1 && finish_id == 0x77;
    const int read_back_ok = (fb[20 * LINE + 20] & 0xFFFFFF) == (RED & 0xFFFFFF) &&
                             (fb[20 * LINE + 140] & 0xFFFFFF) == (GREEN & 0xFFFFFF);
    box(fb, 400, 200, WHITE);

    /* Render to texture: a red quarter in a blue 64 x 64 buffer, then that buffer as
     * the texture of a sprite on the screen. */
    ge_list_begin(&list, list_words, sizeof list_words / 4);
    ge_draw_buffer(&list, PIXEL_8888, TARGET_OFFSET, TARGET_SIZE);
    ge_clear(&list, TARGET_SIZE, TARGET_SIZE, BLUE, 0, GE_CLEAR_COLOR);
    sprite(&list, 0, 0, 0, 0, 32, 32, RED);
    ge_draw_buffer(&list, PIXEL_8888, 0, LINE);
    ge_enable(&list, GE_TEXTURE_2D, 1);
    ge_texture(&list, PIXEL_8888, vram + TARGET_OFFSET, TARGET_SIZE, TARGET_SIZE, TARGET_SIZE);
    sprite(&list, TARGET_SIZE, TARGET_SIZE, 300, 100, 364, 164, WHITE);
    ge_list_finish(&list);
    ge_list_run(&list);

    const volatile u32* target = (const volatile u32*)(vram + TARGET_OFFSET);
    /* Colour only: the alpha byte of a frame buffer is the GE's stencil. */
    const int target_ok = (target[5 * TARGET_SIZE + 5] & 0xFFFFFF) == (RED & 0xFFFFFF) &&
                          (target[40 * TARGET_SIZE + 40] & 0xFFFFFF) == (BLUE & 0xFFFFFF);

    box(fb, 470, 0, handlers_ok ? GREEN : RED);
    box(fb, 470, 12, read_back_ok ? GREEN : RED);
    box(fb, 470, 24, target_ok ? GREEN : RED);
    sceDisplaySetMode(0, 480, 272);
    sceDisplaySetFrameBuf(vram, LINE, PIXEL_8888, 1);
    for (;;) sceDisplayWaitVblankStart();
    return 0;
}
