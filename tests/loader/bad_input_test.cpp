// Hostile executables: truncated and garbled PBP and ELF files, made from valid
// fixtures. Each must either fail to load (-1) or load; neither may read or write
// outside host buffers (run under the sanitizer build), and none may hang. A loaded
// program always ends with the exit stub in place.

#include <gtest/gtest.h>

#include <random>

#include "loader/loader_fixture.h"

using namespace elf_test;

namespace {

constexpr u32 PATH_AT = 0x08010000;

// A relocatable module with every part the loader walks: data, no-bits, relocations
// of both kinds (one pair split across them), debugging relocations, an import table
// and the module information.
elf_image module_fixture() {
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0x10;
    const int text = img.add_data(
        ".text", 0x0,
        words({0x03E00008, 0, 0x03E00008, 0, 0x3C010000, 0x24210100, 0x0C000010, 0x00000040}));
    img.add_bss(".bss", 0x100, 0x80);
    std::vector<u8> entry(20, 0);
    put16(entry, 10, 2);
    put32(entry, 12, 0x60);
    put32(entry, 16, 0x00);
    const int lib = img.add_data(".lib.stub", 0x40, entry, 0x2);
    img.add_data(".rodata.sceNid", 0x60, words({0x9ACE131E, 0x12345678}), 0x2);
    img.add_module_info(0x8000, 0x40, 0x54, 0x80);
    img.add_relocs(".rel.text", 9, text, {{0x10, 5}, {0x18, 4}, {0x1C, 2}});
    img.add_relocs(".rel.lib.stub", 9, lib, {{0x4C, 2}, {0x50, 2}});
    img.add_relocs(".rel.sce", 0x700000A0, 0, {{0x14, 6}, {0x1C, 0x00010102}});
    const int debug = img.add_data(".debug_info", 0, words({1, 2, 3, 4}), 0);
    img.add_relocs(".rel.debug_info", 9, debug, {{0x0, 2}, {0x4, 2}});
    return img;
}

// An absolute executable in a PBP container.
elf_image program_fixture() {
    elf_image img;
    img.strtab_first = true;
    img.add_data(".text", 0x08804000, words({0x03E00008, 0, 0x27BDFFF0, 0x03E00008}));
    std::vector<u8> entry(20, 0);
    put16(entry, 10, 1);
    put32(entry, 12, 0x08804200);
    put32(entry, 16, 0x08804000);
    img.add_data(".lib.stub", 0x08804100, entry, 0x2);
    img.add_data(".rodata.sceNid", 0x08804200, words({0x9ACE131E}), 0x2);
    img.add_module_info(0x08808000, 0x08804100, 0x08804114, 0x08804300);
    img.add_bss(".bss", 0x08805000, 0x1000);
    return img;
}

// Every interesting garbling of one header field: offset and the values to try.
struct field_garble {
    size_t offset;
    std::vector<u32> values;
    int width;  // 2 or 4
};

class bad_input_test : public loader_test {
protected:
    // Loads the bytes both ways, on a fresh machine each time, and counts outcomes.
    void try_load(const std::vector<u8>& bytes, const std::string& what) {
        SCOPED_TRACE(what);
        reset();
        write_file("case.bin", bytes);
        u32 gp = 0;
        const i64 entry = load_program(kernel, "case.bin", &gp);
        if (entry == -1) {
            ++failed;
        } else {
            ++loaded;
            EXPECT_GE(entry, 0);
            EXPECT_EQ(mem_read32(0x08000000), EXIT_STUB);
            boot_threads(kernel, static_cast<u32>(entry), gp);
            EXPECT_EQ(kernel.threads.Count(), 2);
        }
        reset();
        const i32 uid = load_module(kernel, guest_string(PATH_AT, "case.bin"));
        EXPECT_TRUE(uid == -1 || uid == 1);
    }

    // One load per field value, each on an unchanged copy of the file.
    void run_garbles(const std::vector<u8>& file, const std::vector<field_garble>& garbles,
                     const std::string& what) {
        for (const field_garble& g : garbles) {
            for (u32 v : g.values) {
                std::vector<u8> bad = file;
                if (g.width == 2)
                    put16(bad, g.offset, v);
                else
                    put32(bad, g.offset, v);
                try_load(bad, what + " @" + std::to_string(g.offset) + "=" + std::to_string(v));
            }
        }
    }

    // Guest memory keeps what earlier cases left: no load may depend on it.
    static void reset() {
        kernel_reset(kernel);
        cpu_reset();
    }

    int loaded = 0;
    int failed = 0;
};

std::vector<field_garble> header_garbles(size_t file_size) {
    const u32 size = static_cast<u32>(file_size);
    return {
        {E_SHOFF, {0, 1, size - 20, size, 0x7FFFFFFF, 0xFFFFFFFF}, 4},
        {E_SHNUM, {0, 1, 0xFFFF}, 2},
        {E_SHENTSIZE, {0, 1, 39, 0xFFFF}, 2},
        {E_SHSTRNDX, {0, 1, 0xFFFF}, 2},
        {E_ENTRY, {0, 0x08000000, 0xFFFFFFFF}, 4},
        {E_TYPE, {0, 0xFFA0, 0xFFFF}, 2},
    };
}

std::vector<field_garble> section_garbles(size_t header, size_t index, size_t file_size) {
    const u32 size = static_cast<u32>(file_size);
    return {
        {header + SH_SIZE, {0xFFFFFFFF, 0x80000000, 0x02000001, size}, 4},
        {header + SH_OFFSET, {0xFFFFFFFF, 0x7FFFFFF0, size, size - 4}, 4},
        {header + SH_ADDR, {0xFFFFFFF0, 0x09FFFFF0, 0x04000000, 0x0A000000}, 4},
        {header + SH_TYPE, {1, 3, 8, 9, 0x700000A0}, 4},
        {header + SH_FLAGS, {0, 0xFFFFFFFF}, 4},
        {header + SH_INFO, {0xFFFFFFFF, static_cast<u32>(index)}, 4},
        {header + SH_NAME, {0xFFFFFFFF, 0, 1}, 4},
        {header + SH_ADDRALIGN, {3, 0x80000000, 0xFFFFFFFF}, 4},
    };
}

TEST_F(bad_input_test, TruncatedFiles) {
    const std::vector<u8> module = module_fixture().build();
    const std::vector<u8> program = make_pbp(program_fixture().build(), 0x80);
    for (const std::vector<u8>* file : {&module, &program}) {
        for (size_t len = 0; len < file->size(); len += len < 160 ? 1 : 7)
            try_load(std::vector<u8>(file->begin(), file->begin() + len),
                     "cut at " + std::to_string(len));
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(loaded, 0);
}

TEST_F(bad_input_test, GarbledHeaderFields) {
    elf_image m = module_fixture();
    const std::vector<u8> module = m.build();
    run_garbles(module, header_garbles(module.size()), "module header");

    elf_image p = program_fixture();
    const std::vector<u8> elf = p.build();
    const std::vector<u8> program = make_pbp(elf, 0x80);
    std::vector<field_garble> in_container = header_garbles(elf.size());
    for (field_garble& g : in_container) g.offset += 0x80;
    in_container.push_back({32, {0, 0x7F, 0x81, 0xFFFFFFFF, static_cast<u32>(program.size())}, 4});
    run_garbles(program, in_container, "container");
}

TEST_F(bad_input_test, GarbledSectionHeaders) {
    for (bool relocatable : {true, false}) {
        elf_image img = relocatable ? module_fixture() : program_fixture();
        const std::vector<u8> file = img.build();
        size_t index = 0;
        for (const auto& [name, header] : img.header_at)
            run_garbles(file, section_garbles(header, ++index, file.size()), "section " + name);
    }
}

TEST_F(bad_input_test, RelocationsAndImportsPointingAnywhere) {
    elf_image img = module_fixture();
    const std::vector<u8> file = img.build();
    const size_t rel = img.data_at.at(".rel.text");
    const size_t psp_rel = img.data_at.at(".rel.sce");
    const size_t info = img.data_at.at(".rodata.sceModuleInfo");
    const size_t entry = img.data_at.at(".lib.stub");
    const std::vector<u32> anywhere = {0x0,        0x01700000, 0x016FFFFE, 0x04000000,
                                       0x7FFFFFFC, 0xF7700000, 0xFB700000, 0xFFFFFFFC};
    std::vector<field_garble> garbles = {
        {rel + 0, anywhere, 4},                 // a high part's target
        {rel + 8, anywhere, 4},                 // a jump's target
        {psp_rel + 0, anywhere, 4},             // the low part's target
        {psp_rel + 12, {0xFFFFFF02, 0xFF}, 4},  // segment bytes and a made-up type
        {info + 44, anywhere, 4},               // import table start
        {info + 48, anywhere, 4},               // import table end
        {entry + 10, {0xFFFF, 0x8000}, 2},      // function count
        {entry + 12, anywhere, 4},              // NID array
        {entry + 16, anywhere, 4},              // stubs
    };
    run_garbles(file, garbles, "payload");

    // The relocation words that point the entry at its arrays are gone: the count and
    // the raw addresses then come from whatever lies there.
    std::vector<u8> raw = file;
    put32(raw, img.header_at.at(".rel.lib.stub") + SH_TYPE, 0);
    put16(raw, entry + 10, 0xFFFF);
    try_load(raw, "unrelocated import entry");
}

TEST_F(bad_input_test, NameTableMissingOrWrong) {
    elf_image img = program_fixture();
    const std::vector<u8> file = img.build();
    std::vector<u8> no_tables = file;
    for (const char* name : {".shstrtab", ".strtab"})
        put32(no_tables, img.header_at.at(name) + SH_TYPE, 1);
    try_load(no_tables, "no string table");
    u32 gp = 1;
    reset();
    ASSERT_NE(load_bytes(no_tables, &gp), -1);
    EXPECT_EQ(gp, 0u);  // no module information: gp = base

    std::vector<u8> huge_names = file;
    put32(huge_names, img.header_at.at(".shstrtab") + SH_SIZE, 0xFFFFFFFF);
    try_load(huge_names, "name table larger than the file");
}

TEST_F(bad_input_test, RandomlyGarbledBytes) {
    const std::vector<u8> module = module_fixture().build();
    const std::vector<u8> program = make_pbp(program_fixture().build(), 0x80);
    std::mt19937 rng(20240611);
    for (const std::vector<u8>* file : {&module, &program}) {
        for (int round = 0; round < 150; ++round) {
            std::vector<u8> bad = *file;
            const int changes = 1 + static_cast<int>(rng() % 8);
            for (int c = 0; c < changes; ++c) {
                // Headers are at both ends of the file; garble them more often.
                size_t at = rng() % bad.size();
                if (rng() % 2) at = rng() % 2 ? rng() % 0xC0 : bad.size() - 1 - rng() % 0x200;
                if (at + 4 <= bad.size() && rng() % 2)
                    put32(bad, at, static_cast<u32>(rng()));
                else
                    bad[at] = static_cast<u8>(rng());
            }
            try_load(bad, "round " + std::to_string(round));
        }
    }
}

// Files built to make a careless loader spin: every section header the same (entry
// size 0) with the largest count, sizes and counts at their limits.
TEST_F(bad_input_test, PathologicalCountsAndSizesAreBounded) {
    try_load(repeated_header_image(8, 2, 0x08800000), "zero fill x 65535");
    try_load(repeated_header_image(1, 2, 0x08800000), "copy x 65535");
    try_load(repeated_header_image(0x700000A0, 0, 0), "relocations x 65535");
    // The segment list must not be rebuilt per section.
    const std::vector<u8> many = many_sections_image();
    try_load(many, "65535 sections");
    reset();
    ASSERT_NE(load_bytes(many), -1);
    EXPECT_EQ(kernel.segments.Count(), 65535);
}

}  // namespace
