/* The demo: a guest program that draws with the GE, the handheld's graphics engine.
 * Every frame it builds a display list in memory and hands it to the GE, which
 *   - clears the screen and the depth buffer (dark blue),
 *   - draws a lit orange cube, turning, through the world, view and projection
 *     matrices, with the depth test,
 *   - draws a sprite: a 16 x 16 checkerboard texture stretched over 128 x 128 pixels
 *     and tinted by its vertex colour, in through mode (screen pixels).
 * The pad moves the sprite (on the host: numeric keypad 8/4/6/2 or the arrow keys).
 * It runs until stopped; headless:
 *     oru-run --frames 60 --screenshot demo.png demo.elf */

#include "oru_ge.h"
#include "oru_guest.h"
#include "oru_util.h"

enum {
    SCREEN_WIDTH = 480,
    SCREEN_HEIGHT = 272,
    LINE = 512, /* pixels per frame-buffer line */
    /* VRAM: two 8-8-8-8 frame buffers (one shown while the GE draws the other), then
     * the 16-bit depth buffer. */
    FRAME_BYTES = LINE * SCREEN_HEIGHT * 4,
    DEPTH_OFFSET = 2 * FRAME_BYTES,
};

/* Colours are 0xAABBGGRR. */
#define BACKGROUND 0xFF503020u   /* red 0x20, green 0x30, blue 0x50 */
#define CUBE_AMBIENT 0xFF041020u /* what the cube reflects of ambient light */
#define CUBE_DIFFUSE 0xFF2080FFu /* orange where the light falls */
#define SPRITE_TINT 0xFF80FFFFu  /* halves the texels' blue */
#define CHECK_LIGHT 0xFFFFFFFFu  /* the checkerboard's two texel colours */
#define CHECK_DARK 0xFFFFA040u

/* ---- The sprite's texture ---- */

enum { TEXTURE_SIZE = 16, CHECK = 4, SPRITE_SIZE = 128 };

static u32 checkerboard[TEXTURE_SIZE * TEXTURE_SIZE] __attribute__((aligned(16)));

static void make_checkerboard(void) {
    for (int y = 0; y < TEXTURE_SIZE; ++y)
        for (int x = 0; x < TEXTURE_SIZE; ++x)
            checkerboard[y * TEXTURE_SIZE + x] =
                ((x / CHECK + y / CHECK) & 1) ? CHECK_DARK : CHECK_LIGHT;
}

/* Texture coordinates, colour, position: GE_TEXTURE_16BIT | GE_COLOR_8888 |
 * GE_VERTEX_16BIT, 16 bytes. */
typedef struct sprite_vertex {
    u16 u, v;
    u32 color;
    s16 x, y, z, pad;
} sprite_vertex;

static void draw_sprite(ge_list* list, int x, int y) {
    /* The vertices live in the list itself: they change every frame. */
    sprite_vertex* v = ge_list_alloc(list, 2 * sizeof(sprite_vertex));
    if (!v) return;
    v[0] = (sprite_vertex){0, 0, SPRITE_TINT, (s16)x, (s16)y, 0, 0};
    v[1] = (sprite_vertex){TEXTURE_SIZE,
                           TEXTURE_SIZE,
                           SPRITE_TINT,
                           (s16)(x + SPRITE_SIZE),
                           (s16)(y + SPRITE_SIZE),
                           0,
                           0};

    ge_enable(list, GE_LIGHTING, 0);
    ge_enable(list, GE_DEPTH_TEST, 0);
    ge_enable(list, GE_TEXTURE_2D, 1);
    ge_texture(list, PIXEL_8888, checkerboard, TEXTURE_SIZE, TEXTURE_SIZE, TEXTURE_SIZE);
    ge_texture_func(list, GE_TFX_MODULATE, 1); /* texel x vertex colour */
    ge_texture_filter(list, GE_NEAREST, GE_NEAREST);
    ge_texture_wrap(list, GE_CLAMP, GE_CLAMP);
    ge_draw(list, GE_SPRITES, GE_TEXTURE_16BIT | GE_COLOR_8888 | GE_VERTEX_16BIT | GE_THROUGH, 2, 0,
            v);
}

/* ---- The cube ---- */

/* Normal, position: GE_NORMAL_FLOAT | GE_VERTEX_FLOAT, 24 bytes. */
typedef struct cube_vertex {
    float nx, ny, nz;
    float x, y, z;
} cube_vertex;

enum { CUBE_FACES = 6 };
#define CUBE_HALF 0.5f

static cube_vertex cube_vertices[CUBE_FACES * 4] __attribute__((aligned(16)));
static u8 cube_indices[CUBE_FACES * 6] __attribute__((aligned(16)));

/* Each face: its normal n and two edge directions u, v with u x v = n, so that the
 * corners -u-v, u-v, u+v, -u+v go anticlockwise seen from outside. */
static const s8 faces[CUBE_FACES][3][3] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
};

static void make_cube(void) {
    static const s8 corner_signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int f = 0; f < CUBE_FACES; ++f) {
        const s8* n = faces[f][0];
        const s8* u = faces[f][1];
        const s8* v = faces[f][2];
        for (int c = 0; c < 4; ++c) {
            float su = corner_signs[c][0], sv = corner_signs[c][1];
            cube_vertex* out = &cube_vertices[4 * f + c];
            out->nx = n[0];
            out->ny = n[1];
            out->nz = n[2];
            out->x = CUBE_HALF * (n[0] + su * u[0] + sv * v[0]);
            out->y = CUBE_HALF * (n[1] + su * u[1] + sv * v[1]);
            out->z = CUBE_HALF * (n[2] + su * u[2] + sv * v[2]);
        }
        /* Two triangles per face, through an 8-bit index buffer. */
        static const u8 corners[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) cube_indices[6 * f + i] = (u8)(4 * f + corners[i]);
    }
}

static void draw_cube(ge_list* list, int frame) {
    /* The camera sits 3.5 units in front of the origin; the cube turns right of it. */
    ge_matrix projection, view, world, turn_y, turn_x, place;
    ge_matrix_perspective(&projection, 1.0472f /* 60 degrees */,
                          (float)SCREEN_WIDTH / SCREEN_HEIGHT, 0.5f, 100.0f);
    ge_matrix_translation(&view, 0.0f, 0.0f, -3.5f);
    float angle = 0.04f * frame;
    ge_matrix_rotation_y(&turn_y, angle);
    ge_matrix_rotation_x(&turn_x, 0.6f * angle);
    ge_matrix_translation(&place, 1.1f, 0.0f, 0.0f);
    ge_matrix_multiply(&world, &turn_y, &turn_x);
    ge_matrix_multiply(&world, &place, &world);
    ge_set_matrix(list, GE_CMD_PROJECTION_MATRIX, &projection);
    ge_set_matrix(list, GE_CMD_VIEW_MATRIX, &view);
    ge_set_matrix(list, GE_CMD_WORLD_MATRIX, &world);

    /* One white light from the upper left, behind the camera (a unit vector). */
    ge_enable(list, GE_LIGHTING, 1);
    ge_enable(list, GE_LIGHT0, 1);
    ge_ambient_light(list, 0xFF202020u);
    ge_light(list, 0, GE_DIRECTIONAL, -0.188f, 0.282f, 0.941f, 0xFF000000u, 0xFFFFFFFFu);
    ge_material(list, CUBE_AMBIENT, CUBE_DIFFUSE, 0);
    ge_cmd(list, GE_CMD_SHADE_MODEL, 1); /* smooth */

    ge_enable(list, GE_TEXTURE_2D, 0);
    ge_enable(list, GE_DEPTH_TEST, 1);
    ge_depth_func(list, GE_GEQUAL); /* near is 65535: the larger depth is in front */
    ge_draw(list, GE_TRIANGLES, GE_NORMAL_FLOAT | GE_VERTEX_FLOAT | GE_INDEX_8BIT, CUBE_FACES * 6,
            cube_indices, cube_vertices);
}

/* ---- The pad ---- */

/* The direction buttons move 2 pixels a frame; the analog stick up to 4, past a dead
 * zone around its centre (128). */
static int pad_step(u32 buttons, u32 minus, u32 plus, int analog) {
    int step = 0;
    if (buttons & minus) step -= 2;
    if (buttons & plus) step += 2;
    if (analog < 128 - 40 || analog > 128 + 40) step += (analog - 128) / 32;
    return step;
}

static int clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

/* ---- The frame loop ---- */

static u32 list_words[2048] __attribute__((aligned(16)));

int main(void) {
    oru_print(sceKernelStdout(),
              "Oru demo: a lit cube and a textured sprite drawn by the GE. The pad (numeric "
              "keypad 8/4/6/2, arrow keys) moves the sprite.\n");

    make_checkerboard();
    make_cube();
    sceCtrlSetSamplingCycle(0);
    sceCtrlSetSamplingMode(1); /* with the analog stick */

    u8* vram = sceGeEdramGetAddr();
    u32 shown = 0, drawn = FRAME_BYTES; /* the GE draws into the buffer not shown */
    sceDisplaySetMode(0, SCREEN_WIDTH, SCREEN_HEIGHT);
    sceDisplaySetFrameBuf(vram + shown, LINE, PIXEL_8888, 1);

    int sprite_x = 40, sprite_y = 72;
    for (int frame = 0;; ++frame) {
        /* Waits for the pad's next sample, taken at the vertical blank. */
        pad_data pad;
        sceCtrlReadBufferPositive(&pad, 1);
        sprite_x += pad_step(pad.buttons, PAD_LEFT, PAD_RIGHT, pad.analog_x);
        sprite_y += pad_step(pad.buttons, PAD_UP, PAD_DOWN, pad.analog_y);
        sprite_x = clamp(sprite_x, 0, SCREEN_WIDTH - SPRITE_SIZE);
        sprite_y = clamp(sprite_y, 0, SCREEN_HEIGHT - SPRITE_SIZE);

        ge_list list;
        ge_list_begin(&list, list_words, sizeof list_words / sizeof list_words[0]);
        ge_draw_buffer(&list, PIXEL_8888, drawn, LINE);
        ge_depth_buffer(&list, DEPTH_OFFSET, LINE);
        ge_viewport(&list, SCREEN_WIDTH, SCREEN_HEIGHT);
        ge_clear(&list, SCREEN_WIDTH, SCREEN_HEIGHT, BACKGROUND, 0,
                 GE_CLEAR_COLOR | GE_CLEAR_DEPTH);
        draw_cube(&list, frame);
        draw_sprite(&list, sprite_x, sprite_y);
        ge_list_finish(&list);
        ge_list_run(&list); /* queue the list and wait until the GE has drawn it */

        /* Show the new picture from the next vertical blank on. */
        sceDisplayWaitVblankStart();
        sceDisplaySetFrameBuf(vram + drawn, LINE, PIXEL_8888, 1);
        u32 previous = shown;
        shown = drawn;
        drawn = previous;
    }
    return 0;
}
