#include "gpu/ge_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/memory.h"
#include "gpu/ge_list_queue.h"
#include "gpu/ge_state.h"

namespace {

// Writes words from address on; returns the address just past the last one.
u32 put_words(u32 address, const std::vector<u32>& words) {
    for (u32 word : words) {
        mem_write32(address, word);
        address += 4;
    }
    return address;
}

constexpr u32 LIST = 0x08100000;
constexpr u32 END = 0x0C000000;
constexpr u32 ONE = 0x3F8000;   // 1.0 as a 24-bit float argument
constexpr u32 HALF = 0x3F0000;  // 0.5

u32 w(u32 cmd, u32 arg) {
    return (cmd << 24) | (arg & 0xFFFFFF);
}

// What the backend was handed at each draw and clear.
struct draw_call {
    u32 primitive, count, vertex_address, index_address;
    u8 position_format, index_format, through, clear_mode;
    float projection0;
};
std::vector<draw_call> draws;
std::vector<u32> clears;
std::vector<u32> transfers;

class ge_commands_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mem_alloc());
        mem_clear();
        ge_output = {};
        ge_reset();
        draws.clear();
        clears.clear();
        transfers.clear();
        ge_output.draw = [](ge_state& s, gpu_list& l, u32 primitive, u32 count) {
            draws.push_back({primitive, count, l.vertex_address, l.index_address,
                             l.format.position_format, l.format.index_format,
                             static_cast<u8>(l.format.through), s.clear_mode, s.projection[0]});
        };
        ge_output.clear = [](ge_state&, gpu_list&, u32 flags) { clears.push_back(flags); };
        ge_output.transfer = [](ge_state&, const ge_transfer&, u32 bpp) {
            transfers.push_back(bpp);
        };
    }
    void TearDown() override {
        ge_output = {};
        ge_reset();
    }
    // Writes the words and an end command at LIST and runs them as one list.
    ge_run_result run(std::initializer_list<u32> words, u32 stall = 0) {
        u32 a = LIST;
        for (u32 word : words) {
            mem_write32(a, word);
            a += 4;
        }
        mem_write32(a, END);
        list = gpu_list{};
        list.address = LIST;
        list.stall = stall;
        u32 budget = GE_COMMAND_LIMIT;
        return ge_run_list(list, budget);
    }
    gpu_list list{};
};

float color8(u32 v) {
    return static_cast<float>(v) / 255.0f;
}

// Each command group sets its fields; values outside the GE's tables leave the state
// as the previous command set it.
TEST_F(ge_commands_test, state_commands_set_their_fields) {
    struct row {
        const char* what;
        std::vector<u32> words;
        bool (*holds)(const ge_state&, const gpu_list&);
    };
    const row rows[] = {
        {"lighting and light enables",
         {w(0x17, 1), w(0x1A, 1), w(0x18, 1), w(0x18, 0)},
         [](const ge_state& s, const gpu_list&) { return s.light_enable == 0x80000004u; }},
        {"enables",
         {w(0x1D, 1), w(0x1E, 1), w(0x20, 1), w(0x21, 1), w(0x23, 1), w(0x24, 1), w(0x28, 1),
          w(0xE7, 1), w(0x50, 0), w(0x9B, 1)},
         [](const ge_state& s, const gpu_list&) {
             return s.cull_enable && s.texture_enable && s.dither_enable && s.blend_enable &&
                    s.depth_test_enable && s.stencil_test_enable && s.logic_op_enable &&
                    s.depth_write_off && !s.smooth_shading && s.front_face == 1;
         }},
        {"0x31 is a morph weight, not a blend enable",
         {w(0x31, 0x3F8000)},
         [](const ge_state& s, const gpu_list&) {
             return s.blend_enable == 0 && s.morph_weights[5] == 1.0f;
         }},
        {"bone matrix elements from the selected one on",
         {w(0x2A, 12 + 2), w(0x2B, 0x400000), w(0x2B, 0x404000)},
         [](const ge_state& s, const gpu_list&) {
             return s.bones[1][2] == 2.0f && s.bones[1][4] == 3.0f && s.bone_index == 16;
         }},
        {"depth function and logic operation",
         {w(0xDE, 4), w(0xE6, 6)},
         [](const ge_state& s, const gpu_list&) { return s.depth_func == 4 && s.logic_op == 6; }},
        {"stencil function, out-of-table function ignored",
         {w(0xDC, 0xFF0203), w(0xDC, 0x000108)},
         [](const ge_state& s, const gpu_list&) {
             return s.stencil_func == 3 && s.stencil_ref == 2 && s.stencil_mask == 0xFF;
         }},
        {"stencil operations, out-of-table operation ignored",
         {w(0xDD, 0x050201), w(0xDD, 0x000006), w(0xDD, 0x060000)},
         [](const ge_state& s, const gpu_list&) {
             return s.stencil_fail == 1 && s.stencil_zfail == 2 && s.stencil_zpass == 5;
         }},
        {"blend factors and equation, out-of-table values ignored",
         {w(0xDF, 0x1A2), w(0xDF, 0x0B2), w(0xDF, 0x632), w(0xDF, 0x03C)},
         [](const ge_state& s, const gpu_list&) {
             return s.blend_src == 2 && s.blend_dst == 10 && s.blend_op == 1;
         }},
        {"blend fixed colours",
         {w(0xE0, 0x0000FF), w(0xE1, 0xFF0000)},
         [](const ge_state& s, const gpu_list&) {
             return s.blend_fix_src[0] == 1.0f && s.blend_fix_src[2] == 0.0f &&
                    s.blend_fix_dst[2] == 1.0f && s.blend_fix_dst[3] == 1.0f;
         }},
        {"material colours, ambient alpha",
         {w(0x55, 0x336699), w(0x58, 0x80), w(0x56, 0x0000FF), w(0x57, 0x00FF00)},
         [](const ge_state& s, const gpu_list&) {
             return s.ambient[0] == color8(0x99) && s.ambient[1] == color8(0x66) &&
                    s.ambient[2] == color8(0x33) && s.ambient[3] == color8(0x80) &&
                    s.diffuse[0] == 1.0f && s.diffuse[3] == 1.0f && s.specular[1] == 1.0f &&
                    s.specular[3] == 1.0f;
         }},
        {"lights",
         {w(0x61, 0x0201), w(0x64, ONE), w(0x71, HALF), w(0x7E, ONE), w(0x80, HALF), w(0x82, ONE),
          w(0x88, ONE), w(0x8E, HALF), w(0x93, 0x00FF00), w(0x9A, 0xFF0000)},
         [](const ge_state& s, const gpu_list&) {
             return s.lights[2].kind == 1 && s.lights[2].type == 2 &&
                    s.lights[0].position[1] == 1.0f && s.lights[0].direction[2] == 0.5f &&
                    s.lights[1].constant_attenuation == 1.0f &&
                    s.lights[1].quadratic_attenuation == 0.5f &&
                    s.lights[2].linear_attenuation == 1.0f && s.lights[1].spot_exponent == 1.0f &&
                    s.lights[3].spot_cutoff == 0.5f && s.lights[1].diffuse[1] == 1.0f &&
                    s.lights[1].diffuse[3] == 1.0f && s.lights[3].specular[2] == 1.0f;
         }},
        {"texture level: address, buffer width, size with the format set before",
         {w(0xC3, 3), w(0xA2, 0x123456), w(0xAA, 0x0A0200), w(0xBA, 0x0809)},
         [](const ge_state& s, const gpu_list&) {
             const texture_level& l = s.levels[2];
             return l.address == 0x0A123456u && l.buffer_width == 0x200 && l.width == 512 &&
                    l.height == 256 && l.format == 3;
         }},
        {"texture mode, filter, wrap, function, environment colour, scale and offset",
         {w(0xC2, 0x030101), w(0xC6, 0x0105), w(0xC7, 0x0100), w(0xC9, 0x010103), w(0xC9, 5),
          w(0xCA, 0x00FF00), w(0x48, HALF), w(0x49, ONE), w(0x4A, HALF), w(0x4B, ONE)},
         [](const ge_state& s, const gpu_list&) {
             return s.tex_mode.swizzled && s.multi_clut == 1 && s.tex_mode.max_level == 3 &&
                    s.min_filter == 5 && s.mag_filter == 1 && !s.wrap_s_clamp && s.wrap_t_clamp &&
                    s.tex_function == 3 && s.tex_alpha == 1 && s.tex_color_double == 1 &&
                    s.tex_env_color[1] == 1.0f && s.tex_env_color[0] == 0.0f &&
                    s.tex_env_color[3] == 1.0f && s.tex_scale_u == 0.5f && s.tex_scale_v == 1.0f &&
                    s.tex_offset_u == 0.5f && s.tex_offset_v == 1.0f;
         }},
        {"palette address and mode",
         {w(0xB0, 0x123450), w(0xB1, 0x090000), w(0xC5, 3 | (5 << 2) | (0xFF << 8) | (2 << 16))},
         [](const ge_state& s, const gpu_list&) {
             return s.clut_address == 0x09123450u && s.tex_mode.clut_format == 3 &&
                    s.tex_mode.clut_shift == 5 && s.tex_mode.clut_mask == 0xFF &&
                    s.tex_mode.clut_offset == 32;
         }},
        {"transfer parameters",
         {w(0xB2, 0x100000), w(0xB3, 0x080200), w(0xB4, 0x000000), w(0xB5, 0x040100),
          w(0xEB, (3 << 10) | 5), w(0xEC, (7 << 10) | 9), w(0xEE, (271 << 10) | 479)},
         [](const ge_state& s, const gpu_list&) {
             const ge_transfer& t = s.transfer;
             return t.source_address == 0x08100000u && t.source_width == 0x200 &&
                    t.destination_address == 0x04000000u && t.destination_width == 0x100 &&
                    t.source_x == 5 && t.source_y == 3 && t.destination_x == 9 &&
                    t.destination_y == 7 && t.width_minus_1 == 479 && t.height_minus_1 == 271;
         }},
        {"base, vertex and index addresses",
         {w(0x10, 0x090000), w(0x01, 0x001000), w(0x02, 0x002000)},
         [](const ge_state&, const gpu_list& l) {
             return l.base == 0x09000000u && l.vertex_address == 0x09001000u &&
                    l.index_address == 0x09002000u;
         }},
        {"vertex type",
         {w(0x12, 0x80D39E)},
         [](const ge_state&, const gpu_list& l) {
             return l.format.word == 0x80D39Eu && l.format.tc_format == 2 &&
                    l.format.color_format == 7 && l.format.position_format == 3 &&
                    l.format.index_format == 2 && l.format.weight_count == 4 && l.format.through &&
                    l.format.size == vertex_size(0x80D39E);
         }},
    };
    for (const row& r : rows) {
        ge_reset();
        u32 a = LIST;
        for (u32 word : r.words) {
            mem_write32(a, word);
            a += 4;
        }
        mem_write32(a, END);
        list = gpu_list{};
        list.address = LIST;
        u32 budget = GE_COMMAND_LIMIT;
        EXPECT_EQ(ge_run_list(list, budget), ge_run_result::ended) << r.what;
        EXPECT_TRUE(r.holds(ge, list)) << r.what;
    }
}

// 12 data words of 1.0 after the world command: the GE's 4 x 3 matrix row by row
// becomes columns (1, 1, 1, 0) three times and (1, 1, 1, 1). The data words carry
// command bytes of their own (0x3B, here even 0x0C, an end) and are never run.
TEST_F(ge_commands_test, world_matrix_from_data_words) {
    const u32 d = 0x0C000000 | ONE;
    EXPECT_EQ(run({w(0x3A, 0), d, d, d, d, d, d, d, d, d, d, d, d, w(0x04, (3 << 16) | 1)}),
              ge_run_result::ended);
    const float expected[16] = {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ge.world[i], expected[i]) << i;
    EXPECT_EQ(draws.size(), 1u);
}

// The projection takes 16 values in order; view and texture matrices are 4 x 3 like
// the world matrix.
TEST_F(ge_commands_test, projection_view_and_texture_matrices) {
    std::vector<u32> words = {w(0x3E, 0)};
    for (int i = 0; i < 16; ++i) {
        const float f = static_cast<float>(i + 1);
        u32 bits;
        std::memcpy(&bits, &f, 4);
        words.push_back(w(0x3F, bits >> 8));
    }
    words.push_back(w(0x3C, 0));
    for (int i = 0; i < 12; ++i) words.push_back(w(0x3D, i == 3 ? HALF : 0));
    words.push_back(w(0x40, 0));
    for (int i = 0; i < 12; ++i) words.push_back(w(0x41, i == 10 ? ONE : 0));
    u32 a = put_words(LIST, words);
    mem_write32(a, END);
    list = gpu_list{};
    list.address = LIST;
    u32 budget = GE_COMMAND_LIMIT;
    ASSERT_EQ(ge_run_list(list, budget), ge_run_result::ended);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ge.projection[i], static_cast<float>(i + 1)) << i;
    EXPECT_EQ(ge.view[4], 0.5f);   // row 1, x: column 1
    EXPECT_EQ(ge.view[15], 1.0f);  // fourth row (0, 0, 0, 1)
    EXPECT_EQ(ge.texture_matrix[13], 1.0f);
}

// Matrices are GE state: a projection loaded by one list in one pass is the one a
// later list of a later pass draws with (the usual SDK sends only what changed).
TEST_F(ge_commands_test, matrices_last_across_lists_and_passes) {
    std::vector<u32> words = {w(0x3E, 0)};
    for (int i = 0; i < 16; ++i) words.push_back(w(0x3F, HALF));
    u32 a = put_words(LIST, words);
    mem_write32(a, END);
    const u32 second = a + 4;
    mem_write32(second, w(0x04, (3 << 16) | 3));
    mem_write32(second + 4, END);

    auto* first = new gpu_list{};
    first->address = LIST;
    ASSERT_EQ(enqueue_list(first), 1);
    run_lists();
    auto* later = new gpu_list{};
    later->address = second;
    ASSERT_EQ(enqueue_list(later), 1);
    run_lists();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].projection0, 0.5f);
}

// The stall address inside a matrix's data: the rest is not written yet, so the list
// stalls at the matrix command and loads the whole matrix when resumed.
TEST_F(ge_commands_test, stall_inside_matrix_data_waits_for_all_of_it) {
    std::vector<u32> words = {w(0x3A, 0)};
    for (int i = 0; i < 12; ++i) words.push_back(w(0x3B, HALF));
    u32 a = put_words(LIST, words);
    mem_write32(a, END);
    list = gpu_list{};
    list.address = LIST;
    list.stall = LIST + 4 * 7;
    u32 budget = GE_COMMAND_LIMIT;
    ASSERT_EQ(ge_run_list(list, budget), ge_run_result::stalled);
    EXPECT_EQ(list.address, LIST);
    EXPECT_EQ(ge.world[0], 1.0f);
    list.stall = a + 4;
    list.stalled = 0;
    ASSERT_EQ(ge_run_list(list, budget), ge_run_result::ended);
    EXPECT_EQ(ge.world[0], 0.5f);
    EXPECT_EQ(ge.world[14], 0.5f);
}

// The draw command hands the primitive type, the count and the list's vertex state
// to the backend; type 7 has no mapping and draws nothing.
TEST_F(ge_commands_test, primitive_hands_its_arguments_to_the_backend) {
    run({w(0x10, 0x080000), w(0x01, 0x200000), w(0x02, 0x300010), w(0x12, 0x800980),
         w(0x04, (4 << 16) | 0x1234), w(0x04, (7 << 16) | 5), w(0x04, (6 << 16) | 2)});
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].primitive, 4u);
    EXPECT_EQ(draws[0].count, 0x1234u);
    EXPECT_EQ(draws[0].vertex_address, 0x08200000u);
    EXPECT_EQ(draws[0].index_address, 0x08300010u);
    EXPECT_EQ(draws[0].position_format, 3);
    EXPECT_EQ(draws[0].index_format, 1);
    EXPECT_EQ(draws[0].through, 1);
    EXPECT_EQ(draws[1].primitive, 6u);
    EXPECT_EQ(draws[1].count, 2u);
    EXPECT_EQ(ge.drawn, 1);
}

// Clear mode: the draws between its start and end run as usual (with clear_mode set),
// and its end clears the buffers its start named.
TEST_F(ge_commands_test, clear_mode_clears_at_its_end) {
    run({w(0xD3, 0x501), w(0x04, (6 << 16) | 2), w(0xD3, 0)});
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].clear_mode, 1);
    EXPECT_EQ(clears, (std::vector<u32>{GE_CLEAR_COLOR | GE_CLEAR_DEPTH}));
    EXPECT_EQ(ge.clear_mode, 0);
}

// A 32-bit transfer of a 2 x 2 rectangle copies four whole words from their lines and
// positions; afterwards both addresses are 0.
TEST_F(ge_commands_test, block_transfer_32_bit) {
    constexpr u32 src = 0x08200000, dst = 0x04000000;
    for (u32 i = 0; i < 64; ++i) mem_write32(src + 4 * i, 0xA0000000 | i);
    run({w(0xB2, src), w(0xB3, ((src >> 8) & 0xFF0000) | 8), w(0xB4, dst & 0xFFFFFF),
         w(0xB5, ((dst >> 8) & 0xFF0000) | 16), w(0xEB, (1 << 10) | 2), w(0xEC, (3 << 10) | 4),
         w(0xEE, (1 << 10) | 1), w(0xEA, 1)});
    // source pixel (2 + x, 1 + y) of an 8-wide image to (4 + x, 3 + y) of a 16-wide one
    for (u32 y = 0; y < 2; ++y)
        for (u32 x = 0; x < 2; ++x)
            EXPECT_EQ(mem_read32(dst + ((3 + y) * 16 + 4 + x) * 4),
                      0xA0000000 | ((1 + y) * 8 + 2 + x));
    EXPECT_EQ(mem_read32(dst + (3 * 16 + 6) * 4), 0u);  // the third column is not copied
    EXPECT_EQ(ge.transfer.source_address, 0u);
    EXPECT_EQ(ge.transfer.destination_address, 0u);
    EXPECT_EQ(transfers, (std::vector<u32>{4}));
}

TEST_F(ge_commands_test, block_transfer_16_bit) {
    constexpr u32 src = 0x08200000, dst = 0x08300000;
    for (u32 i = 0; i < 8; ++i) mem_write16(src + 2 * i, 0x1100 + i);
    run({w(0xB2, src & 0xFFFFFF), w(0xB3, 0x080004), w(0xB4, dst & 0xFFFFFF), w(0xB5, 0x080004),
         w(0xEE, (1 << 10) | 2), w(0xEA, 0)});
    EXPECT_EQ(mem_read16(dst), 0x1100u);
    EXPECT_EQ(mem_read16(dst + 4), 0x1102u);
    EXPECT_EQ(mem_read16(dst + 6), 0u);  // column 3 of line 0 stays
    EXPECT_EQ(mem_read16(dst + 8), 0x1104u);
    EXPECT_EQ(transfers, (std::vector<u32>{2}));
}

// A hostile transfer, the largest the commands allow, reading past the end of RAM and
// writing past the end of VRAM: every pixel goes through the accessors, so reads past
// RAM give 0 and VRAM offsets wrap (the sanitizer build would report a host access
// outside the block).
TEST_F(ge_commands_test, block_transfer_stays_inside_guest_memory) {
    run({w(0xB2, 0xFFFFF0), w(0xB3, 0x09FFFF), w(0xB4, 0x1FFFFC), w(0xB5, 0x04FFFF),
         w(0xEB, 0x7FFFF), w(0xEC, 0x7FFFF), w(0xEE, 0x7FFFF), w(0xEA, 1)});
    EXPECT_EQ(transfers.size(), 1u);
}

// A palette load reads blocks of 32 bytes from the palette address into the palette
// and raises its generation; with the address 0 only the block count changes.
TEST_F(ge_commands_test, palette_load_reads_its_blocks) {
    constexpr u32 clut = 0x08400000;
    for (u32 i = 0; i < 256; ++i) mem_write32(clut + 4 * i, 0xAAAA0000 | i);
    run({w(0xB0, clut & 0xFFFFFF), w(0xB1, 0x080000), w(0xC5, 3), w(0xC4, 2)});
    u32 entry15, entry16;
    std::memcpy(&entry15, ge.palette.bytes + 60, 4);
    std::memcpy(&entry16, ge.palette.bytes + 64, 4);
    EXPECT_EQ(entry15, 0xAAAA000Fu);
    EXPECT_EQ(entry16, 0u);
    EXPECT_EQ(ge.clut_blocks, 2u);
    const u32 generation = ge.palette.generation;
    EXPECT_NE(generation, 0u);

    run({w(0xB0, 0), w(0xB1, 0), w(0xC4, 4)});
    EXPECT_EQ(ge.clut_blocks, 4u);
    EXPECT_EQ(ge.palette.generation, generation);
}

// An end right after a signal belongs to the signal and the list goes on; signal
// behaviour 0x11 calls the address split over the two words, 0x12 returns.
TEST_F(ge_commands_test, signal_and_its_end) {
    constexpr u32 sub = 0x08100400;
    mem_write32(sub, w(0x04, (3 << 16) | 2));
    mem_write32(sub + 4, w(0x0E, 0x120000));
    mem_write32(sub + 8, END);
    EXPECT_EQ(run({w(0x0E, 0x010005), END, w(0x04, (3 << 16) | 1), w(0x0E, 0x110810),
                   w(0x0C, 0x0400), w(0x04, (3 << 16) | 3), w(0x0F, 0)}),
              ge_run_result::ended);
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].count, 1u);
    EXPECT_EQ(draws[1].count, 2u);
    EXPECT_EQ(draws[2].count, 3u);
    EXPECT_EQ(list.done, 1);
}

// Unknown commands, and every number above 0xEE, are skipped without ending the list.
TEST_F(ge_commands_test, unknown_commands_are_skipped) {
    EXPECT_EQ(run({w(0xEF, 0), w(0xF5, 0x123456), w(0xFF, 0xFFFFFF), w(0x03, 0), w(0x04, 1)}),
              ge_run_result::ended);
    EXPECT_EQ(draws.size(), 1u);
}

// A list that runs past its budget is ended and marked done.
TEST_F(ge_commands_test, budget_ends_the_list) {
    mem_write32(LIST, w(0x08, LIST & 0xFFFFFF));
    list = gpu_list{};
    list.address = LIST;
    list.base = 0x08000000;
    u32 budget = 1000;
    EXPECT_EQ(ge_run_list(list, budget), ge_run_result::limit);
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(list.done, 1);
}

// Stall address 0 means none (the usual SDK sends its lists that way): reaching
// address 0 does not stall the list.
TEST_F(ge_commands_test, stall_address_zero_means_no_stall) {
    mem_write32(LIST, w(0x08, 0));  // jump to 0, where the word reads as a jump to 0
    list = gpu_list{};
    list.address = LIST;
    u32 budget = 100;
    EXPECT_EQ(ge_run_list(list, budget), ge_run_result::limit);
    EXPECT_EQ(list.stalled, 0);
}

}  // namespace
