#include "gpu/texture_decoder.h"
#include "gpu/texture_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/guest_log.h"
#include "core/memory.h"

namespace {

constexpr u32 TEX = 0x08100000;   // a texture in RAM
constexpr u32 CLUT = 0x08200000;  // a palette in RAM

u32 rgba(u32 r, u32 g, u32 b, u32 a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

class texture_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem_alloc(), 1);
        mem_clear();
    }
    void TearDown() override { mem_clear(); }

    static void write16s(u32 address, const std::vector<u32>& values) {
        for (size_t i = 0; i < values.size(); ++i) mem_write16(address + 2 * i, values[i]);
    }
    static void write32s(u32 address, const std::vector<u32>& values) {
        for (size_t i = 0; i < values.size(); ++i) mem_write32(address + 4 * i, values[i]);
    }
    static std::vector<u32> decode(const texture_level& level, const texture_mode& mode = {},
                                   const gpu_palette& palette = {}) {
        std::vector<u32> out;
        EXPECT_TRUE(decode_texture_level(level, mode, palette, out));
        return out;
    }
};

// Each format's layout, with channels widened by repeating their top bits: a texture
// of full-intensity texels must stay full intensity, and red sits in the low bits.
TEST_F(texture_test, formats_decode_to_rgba8) {
    struct row {
        const char* what;
        u32 format;
        std::vector<u32> texels;  // 16- or 32-bit guest texels
        std::vector<u32> expect;
    };
    const std::vector<row> rows = {
        {"5-6-5",
         TEXTURE_5650,
         {0xF800, 0x001F, 0x07E0, 0x0841},
         {rgba(0, 0, 0xFF, 0xFF), rgba(0xFF, 0, 0, 0xFF), rgba(0, 0xFF, 0, 0xFF),
          rgba(0x08, 0x08, 0x08, 0xFF)}},
        {"5-5-5-1",
         TEXTURE_5551,
         {0x801F, 0x03E0, 0x7C00, 0x8421},
         {rgba(0xFF, 0, 0, 0xFF), rgba(0, 0xFF, 0, 0), rgba(0, 0, 0xFF, 0),
          rgba(0x08, 0x08, 0x08, 0xFF)}},
        {"4-4-4-4",
         TEXTURE_4444,
         {0xF00F, 0x00F0, 0x0F00, 0x4321},
         {rgba(0xFF, 0, 0, 0xFF), rgba(0, 0xFF, 0, 0), rgba(0, 0, 0xFF, 0),
          rgba(0x11, 0x22, 0x33, 0x44)}},
        {"8-8-8-8",
         TEXTURE_8888,
         {0x80FF0000, 0x12345678, 0xFFFFFFFF, 0x00000001},
         {rgba(0, 0, 0xFF, 0x80), rgba(0x78, 0x56, 0x34, 0x12), 0xFFFFFFFF, rgba(1, 0, 0, 0)}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        mem_clear();
        if (r.format == TEXTURE_8888) {
            write32s(TEX, r.texels);
        } else {
            write16s(TEX, r.texels);
        }
        EXPECT_EQ(decode({TEX, 4, 4, 1, r.format}), r.expect);
    }
}

// An indexed texture looks every texel up in the palette, read in the palette's own
// format, after the palette mode's shift, mask and offset.
TEST_F(texture_test, indexed_textures_read_the_palette) {
    gpu_palette palette;
    for (u32 i = 0; i < 256; ++i) mem_write32(CLUT + 4 * i, 0xFF000000 | i * 0x010101);
    ASSERT_EQ(load_clut(palette, CLUT, 32), 1024u);

    // A 4 x 4 8-bit texture whose bytes are all 3: sixteen copies of entry 3.
    for (u32 i = 0; i < 16; ++i) mem_write8(TEX + i, 3);
    EXPECT_EQ(decode({TEX, 4, 4, 4, TEXTURE_T8}, {}, palette), std::vector<u32>(16, 0xFF030303));

    struct row {
        const char* what;
        u32 format;
        texture_mode mode;
        std::vector<u32> bytes;
        std::vector<u32> expect;
    };
    const std::vector<row> rows = {
        {"8-bit",
         TEXTURE_T8,
         {},
         {0x00, 0x01, 0x7F, 0xFF},
         {0xFF000000, 0xFF010101, 0xFF7F7F7F, 0xFFFFFFFF}},
        {"8-bit, shift 4, mask 0x0F, offset 0x20",
         TEXTURE_T8,
         {.clut_shift = 4, .clut_mask = 0x0F, .clut_offset = 0x20},
         {0x10, 0xF3, 0x00, 0x57},
         {0xFF212121, 0xFF2F2F2F, 0xFF202020, 0xFF252525}},
        {"4-bit, low nibble first",
         TEXTURE_T4,
         {},
         {0x21, 0xF0},
         {0xFF010101, 0xFF020202, 0xFF000000, 0xFF0F0F0F}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (size_t i = 0; i < r.bytes.size(); ++i) mem_write8(TEX + i, r.bytes[i]);
        EXPECT_EQ(decode({TEX, 4, 4, 1, r.format}, r.mode, palette), r.expect);
    }

    // A 16-bit palette: the same bytes read as 5-6-5 entries.
    write16s(CLUT, {0x001F, 0xF800});
    ASSERT_EQ(load_clut(palette, CLUT, 1), 32u);
    write16s(TEX, {0x0100});
    EXPECT_EQ(decode({TEX, 2, 2, 1, TEXTURE_T8}, {.clut_format = TEXTURE_5650}, palette),
              (std::vector<u32>{rgba(0xFF, 0, 0, 0xFF), rgba(0, 0, 0xFF, 0xFF)}));
}

// Line y of a level starts buffer_width texels after line y - 1, in every format; what
// lies between the end of a line and the next line is never shown.
TEST_F(texture_test, buffer_width_is_the_line_stride_in_every_format) {
    gpu_palette palette;
    for (u32 i = 0; i < 256; ++i) mem_write32(CLUT + 4 * i, i);
    load_clut(palette, CLUT, 32);
    for (const u32 format : {TEXTURE_5650, TEXTURE_5551, TEXTURE_4444, TEXTURE_8888, TEXTURE_T8}) {
        SCOPED_TRACE(format);
        mem_clear();
        const u32 bytes = format == TEXTURE_8888 ? 4 : format == TEXTURE_T8 ? 1 : 2;
        const texture_level level{TEX, 8, 4, 3, format};  // 4 x 3 texels, 8 per line
        // Texel (x, y) holds y * 4 + x + 1, the gap texels (x 4-7) hold 0xFF.
        for (u32 y = 0; y < 3; ++y) {
            for (u32 x = 0; x < 8; ++x) {
                const u32 address = TEX + (y * 8 + x) * bytes;
                const u32 v = x < 4 ? y * 4 + x + 1 : 0xFF;
                if (bytes == 1) mem_write8(address, v);
                if (bytes == 2) mem_write16(address, v);
                if (bytes == 4) mem_write32(address, v);
            }
        }
        std::vector<u32> expect;
        for (u32 y = 0; y < 3; ++y) {
            for (u32 x = 0; x < 4; ++x) {
                std::vector<u32> one;
                const u32 v = y * 4 + x + 1;
                mem_write32(0x08300000, v);  // the same texel decoded on its own
                decode_texture_level({0x08300000, 1, 1, 1, format}, {}, palette, one);
                expect.push_back(one.at(0));
            }
        }
        EXPECT_EQ(decode(level, {}, palette), expect);
    }
}

// A 5-6-5 level of 256 x 256 texels in a buffer 512 texels wide: lines are 1,024 bytes
// apart, and the right half of the buffer is not part of the texture.
TEST_F(texture_test, wide_buffer_5650) {
    for (u32 y = 0; y < 256; ++y) {
        mem_write16(TEX + y * 1024, 0x001F);            // x = 0: red
        mem_write16(TEX + y * 1024 + 255 * 2, 0x07E0);  // x = 255: green
        mem_write16(TEX + y * 1024 + 256 * 2, 0xFFFF);  // x = 256: outside the texture
    }
    const std::vector<u32> out = decode({TEX, 512, 256, 256, TEXTURE_5650});
    ASSERT_EQ(out.size(), 256u * 256u);
    for (u32 y = 0; y < 256; y += 51) {
        EXPECT_EQ(out[y * 256], rgba(0xFF, 0, 0, 0xFF)) << y;
        EXPECT_EQ(out[y * 256 + 1], rgba(0, 0, 0, 0xFF)) << y;
        EXPECT_EQ(out[y * 256 + 255], rgba(0, 0xFF, 0, 0xFF)) << y;
    }
}

// Swizzled levels are stored in 16-byte x 8-line blocks. A 16-bit texture with buffer
// width 512 has 64 blocks per band, so texel (50, 10) lies 8,996 bytes in.
TEST_F(texture_test, swizzled_level) {
    mem_write16(TEX + 8996, 0x001F);
    mem_write16(TEX + 50 * 2 + 10 * 1024, 0x07E0);  // where a linear level keeps it
    const texture_level level{TEX, 512, 64, 16, TEXTURE_5650};
    EXPECT_EQ(decode(level, {.swizzled = true})[10 * 64 + 50], rgba(0xFF, 0, 0, 0xFF));
    EXPECT_EQ(decode(level)[10 * 64 + 50], rgba(0, 0xFF, 0, 0xFF));
}

// Every texel size reads swizzled blocks the same way: a level written in blocks
// decodes to what the same bytes laid out in lines give. Two blocks across and two
// bands down, so the block order across a band and the next band both count.
TEST_F(texture_test, swizzled_levels_of_each_texel_size) {
    constexpr u32 LINEAR = TEX + 0x10000;
    constexpr u32 PITCH = 32, LINES = 16;  // bytes per line; two bands of 8 lines
    gpu_palette palette;
    for (u32 i = 0; i < 256; ++i) mem_write32(CLUT + 4 * i, 0xFF000000 | (i * 0x9E3779B9u >> 8));
    load_clut(palette, CLUT, 32);
    for (u32 y = 0; y < LINES; ++y) {
        for (u32 x = 0; x < PITCH; ++x) {
            const u8 v = static_cast<u8>((x * 7 + y * 31) ^ (y << 4));
            mem_write8(LINEAR + y * PITCH + x, v);
            mem_write8(TEX + ((y >> 3) * (PITCH >> 4) + (x >> 4)) * 128 + (y & 7) * 16 + (x & 15),
                       v);
        }
    }
    const struct {
        u32 format, bits;
    } rows[] = {{TEXTURE_T4, 4},   {TEXTURE_T8, 8},    {TEXTURE_5650, 16},
                {TEXTURE_T16, 16}, {TEXTURE_8888, 32}, {TEXTURE_T32, 32}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.format);
        const u32 width = PITCH * 8 / r.bits;
        const std::vector<u32> linear =
            decode({LINEAR, width, width, LINES, r.format}, {}, palette);
        EXPECT_EQ(decode({TEX, width, width, LINES, r.format}, {.swizzled = true}, palette),
                  linear);
        // Not the identity: read as lines, the blocks give another picture.
        EXPECT_NE(decode({TEX, width, width, LINES, r.format}, {}, palette), linear);
    }
}

// 16- and 32-bit indices pass through the palette mode like 8-bit ones: shifted,
// masked and ORed with the start index; a 4-bit texture with a 5-5-5-1 palette and a
// start index reads entries from there.
TEST_F(texture_test, wide_indices_and_palette_start) {
    gpu_palette palette;
    for (u32 i = 0; i < 256; ++i) mem_write32(CLUT + 4 * i, 0xFF000000 | i * 0x010101);
    load_clut(palette, CLUT, 32);
    write16s(TEX, {0x0012, 0x1234, 0xFFFF, 0x0300});
    EXPECT_EQ(decode({TEX, 4, 4, 1, TEXTURE_T16}, {}, palette),
              (std::vector<u32>{0xFF121212, 0xFF343434, 0xFFFFFFFF, 0xFF000000}));
    EXPECT_EQ(decode({TEX, 4, 4, 1, TEXTURE_T16}, {.clut_shift = 8, .clut_mask = 0x0F}, palette),
              (std::vector<u32>{0xFF000000, 0xFF020202, 0xFF0F0F0F, 0xFF030303}));
    write32s(TEX, {0x00AB0000, 0x7F});
    EXPECT_EQ(decode({TEX, 2, 2, 1, TEXTURE_T32}, {.clut_shift = 16}, palette),
              (std::vector<u32>{0xFFABABAB, 0xFF000000}));
    EXPECT_EQ(decode({TEX, 2, 2, 1, TEXTURE_T32}, {.clut_offset = 0x80}, palette),
              (std::vector<u32>{0xFF808080, 0xFFFFFFFF}));

    // 5-5-5-1 entries 16-19: red, green, blue (transparent), white.
    write16s(CLUT + 32, {0x801F, 0x83E0, 0x7C00, 0xFFFF});
    load_clut(palette, CLUT, 4);
    mem_write8(TEX, 0x10);
    mem_write8(TEX + 1, 0x32);
    const texture_mode mode{.clut_format = TEXTURE_5551, .clut_offset = 0x10};
    EXPECT_EQ(decode({TEX, 4, 4, 1, TEXTURE_T4}, mode, palette),
              (std::vector<u32>{rgba(0xFF, 0, 0, 0xFF), rgba(0, 0xFF, 0, 0xFF), rgba(0, 0, 0xFF, 0),
                                rgba(0xFF, 0xFF, 0xFF, 0xFF)}));
}

// DXT blocks as the GE keeps them: the colour indices first, then the two 5-6-5
// colours; DXT3 and DXT5 add their alpha after the colour block.
TEST_F(texture_test, dxt_blocks) {
    // Texels 0-3 take indices 0-3, the rest 0. Colour 0 red, colour 1 blue.
    const u32 indices = 0b11100100;
    auto put_color_block = [&](u32 at, u32 c0, u32 c1) {
        mem_write32(at, indices);
        mem_write16(at + 4, c0);
        mem_write16(at + 6, c1);
    };
    put_color_block(TEX, 0xF800, 0x001F);
    std::vector<u32> out = decode({TEX, 4, 4, 4, TEXTURE_DXT1});
    EXPECT_EQ(
        std::vector<u32>(out.begin(), out.begin() + 5),
        (std::vector<u32>{rgba(0xFF, 0, 0, 0xFF), rgba(0, 0, 0xFF, 0xFF), rgba(0xAA, 0, 0x55, 0xFF),
                          rgba(0x55, 0, 0xAA, 0xFF), rgba(0xFF, 0, 0, 0xFF)}));
    // Colour 0 not above colour 1: the mean, then transparent black.
    put_color_block(TEX, 0x001F, 0xF800);
    out = decode({TEX, 4, 4, 4, TEXTURE_DXT1});
    EXPECT_EQ(out[2], rgba(0x7F, 0, 0x7F, 0xFF));
    EXPECT_EQ(out[3], 0u);

    // DXT3: 4-bit alphas from the low nibble of the first byte on.
    put_color_block(TEX, 0x001F, 0xF800);
    mem_write32(TEX + 8, 0x0000F840);
    mem_write32(TEX + 12, 0xF0000000);
    out = decode({TEX, 4, 4, 4, TEXTURE_DXT3});
    EXPECT_EQ(out[0], rgba(0, 0, 0xFF, 0));
    EXPECT_EQ(out[1] >> 24, 0x44u);
    EXPECT_EQ(out[2] >> 24, 0x88u);
    EXPECT_EQ(out[3] >> 24, 0xFFu);
    EXPECT_EQ(out[2] & 0xFFFFFF, rgba(0x55, 0, 0xAA, 0));  // four colours, never transparent
    EXPECT_EQ(out[15] >> 24, 0xFFu);

    // DXT5: alphas 0xFF and 0x00 with seven steps; indices 1, 2, 7 for texels 0-2.
    mem_write8(TEX + 8, 0xFF);
    mem_write8(TEX + 9, 0x00);
    const u64 alpha_bits = 1 | 2 << 3 | 7 << 6;
    for (u32 i = 0; i < 6; ++i) mem_write8(TEX + 10 + i, static_cast<u8>(alpha_bits >> (8 * i)));
    out = decode({TEX, 4, 4, 4, TEXTURE_DXT5});
    EXPECT_EQ(out[0] >> 24, 0x00u);
    EXPECT_EQ(out[1] >> 24, 0xDAu);  // (6 x 255 + 0) / 7
    EXPECT_EQ(out[2] >> 24, 0x24u);
    EXPECT_EQ(out[3] >> 24, 0xFFu);
    mem_write8(TEX + 8, 0x10);  // alpha 0 not above alpha 1: index 7 is 255, 6 is 0
    mem_write8(TEX + 9, 0x60);
    out = decode({TEX, 4, 4, 4, TEXTURE_DXT5});
    EXPECT_EQ(out[1] >> 24, 0x20u);
    EXPECT_EQ(out[2] >> 24, 0xFFu);

    // Blocks in rows of buffer width / 4; a level smaller than a block keeps its corner.
    put_color_block(TEX, 0xF800, 0xF800);
    put_color_block(TEX + 8, 0x07E0, 0x07E0);
    put_color_block(TEX + 16, 0x001F, 0x001F);
    out = decode({TEX, 8, 8, 8, TEXTURE_DXT1});
    EXPECT_EQ(out[4], rgba(0, 0xFF, 0, 0xFF));
    EXPECT_EQ(out[4 * 8], rgba(0, 0, 0xFF, 0xFF));
    EXPECT_EQ(decode({TEX, 4, 2, 2, TEXTURE_DXT1}), std::vector<u32>(4, rgba(0xFF, 0, 0, 0xFF)));
}

// Levels the decoder cannot make: the output is left alone and nothing is read.
TEST_F(texture_test, refused_levels) {
    struct row {
        const char* what;
        texture_level level;
    };
    const std::vector<row> rows = {
        {"width 0", {TEX, 4, 0, 4, TEXTURE_8888}},
        {"height 0", {TEX, 4, 4, 0, TEXTURE_8888}},
        {"wider than 512", {TEX, 1024, 1024, 4, TEXTURE_8888}},
        {"taller than 512", {TEX, 4, 4, 1u << 31, TEXTURE_8888}},
        {"format 11", {TEX, 4, 4, 4, 11}},
        {"a format above the table", {TEX, 4, 4, 4, 0xFFFFFF}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<u32> out{1, 2, 3};
        EXPECT_FALSE(decode_texture_level(r.level, {}, {}, out));
        EXPECT_EQ(out, (std::vector<u32>{1, 2, 3}));
    }
}

// Guest values are hostile: a texture or palette that runs off the end of RAM or VRAM,
// or into unmapped space, reads what the guest's own loads would (zeros past RAM, the
// VRAM mirror after VRAM) and never a host byte outside guest memory. The guard after
// RAM and the span after VRAM are poisoned under the sanitizer.
TEST_F(texture_test, levels_off_the_end_of_memory_read_zeros) {
    // 8-8-8-8, 4 x 4, starting two texels before the end of RAM, buffer width 4.
    mem_write32(MEM_RAM_END - 8, 0x11111111);
    mem_write32(MEM_RAM_END - 4, 0x22222222);
    std::vector<u32> expect(16, 0);
    expect[0] = 0x11111111;
    expect[1] = 0x22222222;
    EXPECT_EQ(decode({MEM_RAM_END - 8, 4, 4, 4, TEXTURE_8888}), expect);

    // Lines that start in RAM but lie past its end: a huge buffer width.
    mem_write16(MEM_RAM_END - 2, 0xFFFF);
    const std::vector<u32> wide = decode({MEM_RAM_END - 2, 0xFFFF, 512, 512, TEXTURE_5551});
    ASSERT_EQ(wide.size(), 512u * 512u);
    EXPECT_EQ(wide[0], 0xFFFFFFFF);
    for (size_t i = 1; i < wide.size(); ++i) ASSERT_EQ(wide[i], 0u) << i;
    mem_write32(MEM_RAM_END - 4, 0x22222222);

    // VRAM: a level running off its end continues at its start, as the mirror does.
    mem_write32(MEM_VRAM_BASE + MEM_VRAM_SIZE - 4, 0x33333333);
    mem_write32(MEM_VRAM_BASE, 0x44444444);
    EXPECT_EQ(decode({MEM_VRAM_BASE + MEM_VRAM_SIZE - 4, 2, 2, 1, TEXTURE_8888}),
              (std::vector<u32>{0x33333333, 0x44444444}));
    // The last VRAM mirror ends at 0x04FFFFFF; unmapped space follows.
    EXPECT_EQ(decode({0x04FFFFFC, 2, 2, 1, TEXTURE_8888}), (std::vector<u32>{0x33333333, 0}));
    // The cached-view bits select nothing; an address wrapping past 4 GiB reads zeros.
    EXPECT_EQ(decode({0x49FFFFF8, 4, 4, 1, TEXTURE_8888}),
              (std::vector<u32>{0x11111111, 0x22222222, 0, 0}));
    EXPECT_EQ(decode({0xFFFFFFFC, 4, 4, 1, TEXTURE_8888}), std::vector<u32>(4, 0));

    // A palette at the end of RAM: the entries past it read zero.
    gpu_palette palette;
    std::fill(std::begin(palette.bytes), std::end(palette.bytes), 0xAB);
    EXPECT_EQ(load_clut(palette, MEM_RAM_END - 4, 32), 1024u);
    u32 first;
    std::memcpy(&first, palette.bytes, 4);
    EXPECT_EQ(first, 0x22222222u);
    for (u32 i = 4; i < CLUT_BYTES; ++i) ASSERT_EQ(palette.bytes[i], 0) << i;
}

// The palette holds 256 32-bit entries (32 blocks); a larger load fills those and no
// more, and loads with address 0 or 0 blocks change nothing.
TEST_F(texture_test, palette_load_is_bounded) {
    for (u32 i = 0; i < 0x2000; i += 4) mem_write32(CLUT + i, 0xFFFFFFFF);
    gpu_palette palette;
    EXPECT_EQ(load_clut(palette, CLUT, 0xFFFFFF), 1024u);
    EXPECT_EQ(palette.generation, 1u);  // a byte past the entries would land here

    // Two blocks fill the first sixteen 32-bit entries only.
    gpu_palette two;
    EXPECT_EQ(load_clut(two, CLUT, 2), 64u);
    EXPECT_EQ(two.bytes[63], 0xFF);
    EXPECT_EQ(two.bytes[64], 0);

    EXPECT_EQ(load_clut(two, 0, 32), 0u);
    EXPECT_EQ(load_clut(two, CLUT, 0), 0u);
    EXPECT_EQ(two.generation, 1u);
}

// --- The cache, with the graphics calls recorded ---

struct gl_recorder {
    u32 next_name = 1;
    std::vector<std::string> calls;
    std::vector<std::vector<u32>> uploads;  // the pixels of each upload

    texture_gl_ops ops() {
        texture_gl_ops o;
        o.context = this;
        o.create = [](void* c) {
            auto* self = static_cast<gl_recorder*>(c);
            const u32 name = self->next_name++;
            self->calls.push_back("create " + std::to_string(name));
            return name;
        };
        o.bind = [](void* c, u32 name) {
            static_cast<gl_recorder*>(c)->calls.push_back("bind " + std::to_string(name));
        };
        o.upload = [](void* c, u32 level, u32 w, u32 h, const u32* pixels) {
            auto* self = static_cast<gl_recorder*>(c);
            self->calls.push_back("upload " + std::to_string(level) + " " + std::to_string(w) +
                                  "x" + std::to_string(h));
            self->uploads.emplace_back(pixels, pixels + static_cast<size_t>(w) * h);
        };
        o.set_last_level = [](void* c, u32 last) {
            static_cast<gl_recorder*>(c)->calls.push_back("last " + std::to_string(last));
        };
        o.destroy = [](void* c, u32 name) {
            static_cast<gl_recorder*>(c)->calls.push_back("destroy " + std::to_string(name));
        };
        return o;
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using calls = std::vector<std::string>;

class texture_cache_test : public texture_test {
protected:
    gl_recorder gl;
    texture_cache cache{gl.ops()};
    texture_level levels[TEXTURE_LEVELS] = {};
    texture_mode mode;
    gpu_palette palette;

    u32 draw() { return cache.use(levels, mode, palette); }
};

// A texture keeps its host texture while nothing it is made of changes; after
// memory_changed (a new pass) its bytes are hashed again and a change re-uploads it
// into the same name. A level, the swizzle flag or the chain that differs is another
// texture with a name of its own, so two textures drawn in turn are decoded once each.
TEST_F(texture_cache_test, data_and_mode_changes_are_seen) {
    mem_write16(TEX, 0x001F);
    levels[0] = {TEX, 4, 4, 4, TEXTURE_5650};
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(), (calls{"create 1", "bind 1", "upload 0 4x4", "last 0"}));
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(), calls{"bind 1"});

    mem_write16(TEX, 0x07E0);  // within a pass only the GE writes memory: not looked at
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(), calls{"bind 1"});
    cache.memory_changed();
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(), (calls{"bind 1", "upload 0 4x4", "last 0"}));
    EXPECT_EQ(gl.uploads.back()[0], rgba(0, 0xFF, 0, 0xFF));
    cache.memory_changed();  // checked again, unchanged: bound only
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(), calls{"bind 1"});

    // A byte the texture does not show (past its line in the buffer) changes nothing.
    levels[0].buffer_width = 8;
    EXPECT_EQ(draw(), 2u);
    gl.take();
    mem_write16(TEX + 8, 0xFFFF);
    cache.memory_changed();
    EXPECT_EQ(draw(), 2u);
    EXPECT_EQ(gl.take(), calls{"bind 2"});

    levels[0].width = 8;
    EXPECT_EQ(draw(), 3u);
    levels[0].format = TEXTURE_4444;
    EXPECT_EQ(draw(), 4u);
    mode.swizzled = true;  // the same bytes read as blocks
    EXPECT_EQ(draw(), 5u);
    gl.take();
    mode.swizzled = false;
    levels[0] = {TEX, 4, 4, 4, TEXTURE_5650};
    // The first texture again, under its name; the write above lies in its second
    // line, so it is uploaded again, once.
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(), (calls{"bind 1", "upload 0 4x4", "last 0"}));
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(), calls{"bind 1"});
    EXPECT_TRUE(cache.pending_deletes().empty());

    cache.reset();  // the GPU reset forgets every texture and deletes it after the pass
    EXPECT_EQ(cache.pending_deletes(), (std::vector<u32>{1, 2, 3, 4, 5}));
    cache.delete_pending();
    EXPECT_EQ(gl.take(), (calls{"destroy 1", "destroy 2", "destroy 3", "destroy 4", "destroy 5"}));
    EXPECT_EQ(draw(), 6u);
}

// The cache holds a bounded number of textures: the least recently used one goes, and
// its name is deleted after the pass.
TEST_F(texture_cache_test, least_recently_used_texture_is_evicted) {
    for (u32 i = 0; i < TEXTURE_CACHE_ENTRIES; ++i) {
        levels[0] = {TEX + 64 * i, 4, 4, 4, TEXTURE_5650};
        EXPECT_EQ(draw(), i + 1);
    }
    levels[0] = {TEX, 4, 4, 4, TEXTURE_5650};
    EXPECT_EQ(draw(), 1u);  // texture 1 is now the most recent; texture 2 the oldest
    levels[0] = {TEX + 0x10000, 4, 4, 4, TEXTURE_5650};
    EXPECT_EQ(draw(), TEXTURE_CACHE_ENTRIES + 1);
    EXPECT_EQ(cache.entries(), TEXTURE_CACHE_ENTRIES);
    EXPECT_EQ(cache.pending_deletes(), std::vector<u32>{2});
    levels[0] = {TEX + 64, 4, 4, 4, TEXTURE_5650};
    EXPECT_EQ(draw(), TEXTURE_CACHE_ENTRIES + 2);  // texture 2 decoded again
}

// An indexed texture is keyed by its palette's bytes and mode: a palette load with new
// colours decodes it again, a load of the same colours does not, and a direct-colour
// texture never depends on the palette.
TEST_F(texture_cache_test, palette_changes_redecode_indexed_textures) {
    mem_write32(CLUT + 4, 0xFF0000FF);
    load_clut(palette, CLUT, 1);
    for (u32 i = 0; i < 16; ++i) mem_write8(TEX + i, 1);
    levels[0] = {TEX, 4, 4, 4, TEXTURE_T8};
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.uploads.back()[0], 0xFF0000FFu);
    gl.take();

    load_clut(palette, CLUT, 1);  // the same colours again: the same texture
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(), calls{"bind 1"});

    mem_write32(CLUT + 4, 0xFF00FF00);
    load_clut(palette, CLUT, 1);
    EXPECT_EQ(draw(), 2u);
    EXPECT_EQ(gl.take(), (calls{"create 2", "bind 2", "upload 0 4x4", "last 0"}));
    EXPECT_EQ(gl.uploads.back()[0], 0xFF00FF00u);

    mode.clut_offset = 0x10;  // so does a new palette mode
    EXPECT_EQ(draw(), 3u);
    gl.take();

    levels[0] = {TEX, 4, 4, 4, TEXTURE_8888};
    EXPECT_EQ(draw(), 4u);
    mem_write32(CLUT + 4, 0xFFFFFFFF);
    load_clut(palette, CLUT, 1);
    mode.clut_offset = 0;
    gl.take();
    EXPECT_EQ(draw(), 4u);
    EXPECT_EQ(gl.take(), calls{"bind 4"});
}

// Level 0 is the texture and levels 1 to the maximum mipmap level its chain; the chain
// ends at the first level that is unset or does not halve the one before, and the host
// texture is told its last level, so no level of another texture is ever sampled.
TEST_F(texture_cache_test, mipmap_chain) {
    levels[0] = {TEX, 8, 8, 4, TEXTURE_8888};
    levels[1] = {TEX + 0x1000, 4, 4, 2, TEXTURE_5650};
    levels[2] = {TEX + 0x2000, 2, 2, 1, TEXTURE_8888};
    levels[3] = {TEX + 0x3000, 1, 1, 1, TEXTURE_8888};
    mode.max_level = 2;
    mem_write16(TEX + 0x1000, 0x001F);
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(), (calls{"create 1", "bind 1", "upload 0 8x4", "upload 1 4x2",
                                "upload 2 2x1", "last 2"}));
    EXPECT_EQ(gl.uploads[1][0], rgba(0xFF, 0, 0, 0xFF));

    mem_write32(TEX + 0x3000, 1);  // outside the chain: nothing to do
    cache.memory_changed();
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(), calls{"bind 1"});
    mem_write32(TEX + 0x2000, 1);  // inside it: the whole texture again
    cache.memory_changed();
    EXPECT_EQ(draw(), 1u);
    EXPECT_EQ(gl.take(),
              (calls{"bind 1", "upload 0 8x4", "upload 1 4x2", "upload 2 2x1", "last 2"}));

    struct row {
        const char* what;
        u32 max_level;
        texture_level level2;
        u32 last;
    };
    const std::vector<row> rows = {
        {"max level 0", 0, levels[2], 0},
        {"level 2 unset", 7, {0, 2, 2, 1, TEXTURE_8888}, 1},
        {"level 2 too tall", 7, {TEX + 0x2000, 2, 2, 2, TEXTURE_8888}, 1},
        {"level 2 too wide", 7, {TEX + 0x2000, 4, 4, 1, TEXTURE_8888}, 1},
        {"level 2 not decodable", 7, {TEX + 0x2000, 2, 2, 1, 11}, 1},
        {"up to level 3, 1 x 1", 7, levels[2], 3},
        {"max level above 7", 0xFF, levels[2], 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        mode.max_level = r.max_level;
        levels[2] = r.level2;
        cache.reset();  // each row uploads
        draw();
        calls c = gl.take();
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c.back(), "last " + std::to_string(r.last));
        EXPECT_EQ(c.size(), 3 + r.last + 1);  // create, bind, the uploads, last
        levels[2] = {TEX + 0x2000, 2, 2, 1, TEXTURE_8888};
    }
}

// Nothing usable: no texture is bound (texture 0), no name is made, and the same draw
// does not try again; a format that is not decoded is reported once through --log.
TEST_F(texture_cache_test, unusable_textures_bind_nothing) {
    static std::vector<std::string> log_lines;
    log_lines.clear();
    guest_log_output = [](const char* line) { log_lines.emplace_back(line); };

    levels[0] = {0, 4, 4, 4, TEXTURE_8888};  // level 0 unused
    EXPECT_EQ(draw(), 0u);
    EXPECT_EQ(gl.take(), calls{"bind 0"});

    levels[0] = {TEX, 4, 4, 4, 11};  // past the table: decoded never, reported once
    EXPECT_EQ(draw(), 0u);
    EXPECT_EQ(draw(), 0u);
    EXPECT_EQ(gl.take(), (calls{"bind 0", "bind 0"}));
    cache.memory_changed();
    EXPECT_EQ(draw(), 0u);
    levels[0].format = 0xFFFFFF;
    EXPECT_EQ(draw(), 0u);
    levels[0] = {TEX, 1024, 1024, 4, TEXTURE_8888};  // too wide: no name, no report
    EXPECT_EQ(draw(), 0u);
    EXPECT_TRUE(cache.pending_deletes().empty());
    guest_log_output = nullptr;
    EXPECT_EQ(log_lines,
              (std::vector<std::string>{"texture format 11 not decoded; drawn untextured",
                                        "texture format 16777215 not decoded; drawn untextured"}));
}

}  // namespace
