// Image placement, relocation, module information and import linking.

#include <gtest/gtest.h>

#include "kernel/syscall_table.h"
#include "loader/loader_fixture.h"

using namespace elf_test;

namespace {

constexpr u32 BASE = 0x08900000;

// Opcode fields for the words relocations patch.
constexpr u32 JAL = 0x0C000000;
u32 lui(u32 imm) {
    return 0x3C010000 | (imm & 0xFFFF);
}
u32 addiu(u32 imm) {
    return 0x24210000 | (imm & 0xFFFF);
}

// The address a lui/addiu pair builds.
u32 pair_value(u32 hi_word, u32 lo_word) {
    return (hi_word << 16) + static_cast<u32>(static_cast<i32>(static_cast<i16>(lo_word)));
}

class module_loader_test : public loader_test {};

// A relocatable module with the given text words and relocation entries against it.
std::vector<u8> module_with_relocs(const std::vector<u32>& text, const std::vector<reloc>& rel_text,
                                   const std::vector<reloc>& psp_rel = {}) {
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    std::vector<u8> code;
    for (u32 w : text) put32(code, code.size(), w);
    const int text_index = img.add_data(".text", 0, code);
    img.add_relocs(".rel.text", 9, text_index, rel_text);
    if (!psp_rel.empty()) img.add_relocs(".rel.sceStub", 0x700000A0, 0, psp_rel);
    return img.build();
}

TEST_F(module_loader_test, RelocationsOfEachTypeAtProgramBase) {
    // Word, jump, a high/low pair (rounded at bit 15), two highs sharing one low, an
    // unknown type and a none entry.
    const std::vector<u32> text = {0x00001234, lui(1),        addiu(0xFFF8), JAL | 0x000400, lui(1),
                                   lui(2),     addiu(0x8000), 0x11111111,    0x22222222};
    load_at(module_with_relocs(text, {{0x00, 2},
                                      {0x04, 5},
                                      {0x08, 6},
                                      {0x0C, 4},
                                      {0x10, 5},
                                      {0x14, 5},
                                      {0x18, 6},
                                      {0x1C, 3},
                                      {0x20, 0}}),
            BASE, 1);
    EXPECT_EQ(mem_read32(BASE + 0x00), 0x08901234u);
    EXPECT_EQ(mem_read32(BASE + 0x04), lui(0x0891));  // 0x0890FFF8 rounded up
    EXPECT_EQ(mem_read32(BASE + 0x08), addiu(0xFFF8));
    EXPECT_EQ(mem_read32(BASE + 0x0C), JAL | 0x2240400u);
    EXPECT_EQ(mem_read32(BASE + 0x10), lui(0x0891));  // 0x00018000 - 0x10000 + base
    EXPECT_EQ(mem_read32(BASE + 0x14), lui(0x0892));
    EXPECT_EQ(mem_read32(BASE + 0x18), addiu(0x8000));
    EXPECT_EQ(mem_read32(BASE + 0x1C), 0x11111111u);
    EXPECT_EQ(mem_read32(BASE + 0x20), 0x22222222u);
}

TEST_F(module_loader_test, PendingHighCarriesIntoNextRelocationSection) {
    const std::vector<u32> text = {lui(0x0001), addiu(0x0010)};
    load_at(module_with_relocs(text, {{0x00, 5}}, {{0x04, 6}}), BASE, 1);
    EXPECT_EQ(pair_value(mem_read32(BASE), mem_read32(BASE + 4)), 0x00010010u + BASE);
}

TEST_F(module_loader_test, LowHalfFollowsABaseThatIsNoMultipleOf64K) {
    // sceKernelLoadModule places modules at any address: both halves must move.
    constexpr u32 odd_base = 0x08904000;
    const std::vector<u32> text = {lui(0x0001), addiu(0x7FF0), addiu(0x7FF0)};
    load_at(module_with_relocs(text, {{0x00, 5}, {0x04, 6}, {0x08, 6}}), odd_base, 1);
    const u32 hi = mem_read32(odd_base);
    EXPECT_EQ(pair_value(hi, mem_read32(odd_base + 4)), 0x00017FF0u + odd_base);
    // A second low of the same high (a load and a store of one variable; nothing is
    // pending any more) moves by itself.
    EXPECT_EQ(pair_value(hi, mem_read32(odd_base + 8)), 0x00017FF0u + odd_base);
}

TEST_F(module_loader_test, JumpRelocationKeepsTheOpcode) {
    load_at(module_with_relocs({JAL | 0x3FFFFFF}, {{0, 4}}), BASE, 1);
    const u32 w = mem_read32(BASE);
    EXPECT_EQ(w & 0xFC000000, JAL);
    EXPECT_EQ(w & 0x03FFFFFF, ((BASE + 0xFFFFFFC) >> 2) & 0x03FFFFFF);
}

TEST_F(module_loader_test, RelocationsOfUnloadedSectionsAreSkipped) {
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    const int text = img.add_data(".text", 0, words({0x100, 0x200}));
    const int debug = img.add_data(".debug_info", 0, words({0x0, 0x0}), 0);
    img.add_relocs(".rel.debug_info", 9, debug, {{0, 2}});
    img.add_relocs(".rel.text", 9, text, {{4, 2}});
    img.add_relocs(".rel.bad", 9, 0xFFFF, {{0, 2}});  // names no section at all
    load_at(img.build(), BASE, 1);
    EXPECT_EQ(mem_read32(BASE), 0x100u);
    EXPECT_EQ(mem_read32(BASE + 4), 0x200u + BASE);
}

TEST_F(module_loader_test, RelocationTargetsOutsideRamAreRefused) {
    mem_write32(0x04000000, 5);  // VRAM, reachable through the accessors
    mem_write32(0x09FFFFFC, 7);  // last RAM word
    load_at(module_with_relocs({0x10}, {{0x04000000u - BASE, 2},
                                        {0x09FFFFFEu - BASE, 2},  // straddles the end of RAM
                                        {0x04000000u - BASE, 5},
                                        {0, 6}}),
            BASE, 1);
    EXPECT_EQ(mem_read32(0x04000000), 5u);
    EXPECT_EQ(mem_read32(0x09FFFFFC), 7u);
    EXPECT_EQ(mem_read32(BASE), 0x10u);  // a low with nothing pending: base is 64K-aligned
}

TEST_F(module_loader_test, RelocationsOutsideThePlacedSectionsAreSkippedAndReported) {
    // The word after the module's text belongs to someone else.
    const log_capture log;
    mem_write32(BASE + 0x1000, 0x1234);
    std::vector<reloc> rel = {{0x1000, 2}, {0x0, 2}, {0x1000, 5}, {0x4, 6}, {0x1000, 4}};
    for (u32 i = 0; i < 20; ++i) rel.push_back({0x2000 + 4 * i, 2});
    load_at(module_with_relocs({0x10, addiu(0x20)}, rel), BASE, 1);
    EXPECT_EQ(mem_read32(BASE + 0x1000), 0x1234u);
    EXPECT_EQ(mem_read32(BASE), BASE + 0x10);  // the one inside is applied
    EXPECT_EQ(log_capture::count("loader: relocation at 0x08901000 outside the module skipped"),
              3u);
    // A garbled table cannot flood the log: after 16 lines only the rest is counted.
    EXPECT_EQ(log_capture::count("loader: relocation at"), 16u);
    EXPECT_EQ(log_capture::count("loader: 7 more relocations outside the module skipped"), 1u);
}

TEST_F(module_loader_test, NoRelocationWithoutTheFlag) {
    load_at(module_with_relocs({0x1234}, {{0, 2}}), BASE, 0);
    EXPECT_EQ(mem_read32(BASE), 0x1234u);
}

TEST_F(module_loader_test, PlacementCopiesZeroesAndRecordsAllocatedSections) {
    for (u32 i = 0; i < 0x110; ++i) mem_write8(0x08A00000 + i, 0xAA);
    elf_image img;
    img.add_bss(".bss", 0x08A00000, 0x100);
    img.add_data(".text", 0x08804000, words({0xCAFEF00D, 0x0BADBEEF}));
    img.add_data(".comment", 0x08B00000, words({0x12345678}), 0);  // not allocated
    section note;  // allocated with contents of another type: placed like data
    note.name = ".note";
    note.type = 7;
    note.flags = 2;
    note.address = 0x08C00000;
    note.data = words({0x9999});
    img.add(note);
    load_at(img.build(), 0, 0);

    EXPECT_EQ(mem_read32(0x08804000), 0xCAFEF00Du);
    EXPECT_EQ(mem_read32(0x08804004), 0x0BADBEEFu);
    EXPECT_EQ(mem_read8(0x08A00000), 0u);
    EXPECT_EQ(mem_read8(0x08A000FF), 0u);
    EXPECT_EQ(mem_read8(0x08A00100), 0xAAu);
    EXPECT_EQ(mem_read32(0x08B00000), 0u);
    EXPECT_EQ(mem_read32(0x08C00000), 0x9999u);
    const std::vector<std::pair<u32, u32>> want = {
        {0x08804000, 8}, {0x08A00000, 0x100}, {0x08C00000, 4}};
    EXPECT_EQ(segments(), want);
}

TEST_F(module_loader_test, ConstructorTablesArePlacedAndRelocated) {
    // .init_array, .fini_array and .preinit_array (types 14-16) hold the pointers the
    // start-up code calls; each must land at its place with its relocation applied.
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    img.add_data(".text", 0x00, words({0x03E00008, 0, 0x03E00008, 0}));
    const u32 types[] = {14, 15, 16};
    std::vector<reloc> rel;
    for (u32 i = 0; i < 3; ++i) {
        section table;
        table.name = i == 0 ? ".init_array" : i == 1 ? ".fini_array" : ".preinit_array";
        table.type = types[i];
        table.flags = 0x3;
        table.address = 0x10 + 4 * i;
        table.data = words({0x8});  // the second function
        rel.push_back({0x10 + 4 * i, 2});
        img.add(table);
    }
    img.add_relocs(".rel.init", 9, 2, rel);
    load_at(img.build(), BASE, 1);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(mem_read32(BASE + 0x10 + 4 * i), BASE + 8) << types[i];
    const std::vector<std::pair<u32, u32>> want = {
        {BASE, 0x10}, {BASE + 0x10, 4}, {BASE + 0x14, 4}, {BASE + 0x18, 4}};
    EXPECT_EQ(segments(), want);
}

TEST_F(module_loader_test, WordRelocationAtAnUnalignedOffsetPatchesExactlyItsBytes) {
    // A pointer inside a packed structure: the four bytes at base + 2.
    const std::vector<u8> data = {0x11, 0x22, 0x04, 0x00, 0x00, 0x00, 0x77, 0x88};
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    const int d = img.add_data(".data", 0, data);
    img.add_relocs(".rel.data", 9, d, {{2, 2}});
    load_at(img.build(), BASE, 1);
    const u8 want[] = {0x11, 0x22, 0x04, 0x00, 0x90, 0x08, 0x77, 0x88};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(mem_read8(BASE + i), want[i]) << i;
}

// Sections that overlap are recorded as their union: a section starting inside
// another must not leave a negative (wrapped) gap for the allocator.
struct overlap_case {
    const char* what;
    u32 second_address;  // offset of a second section; the first is 0x100 bytes at 0
    u32 second_size;
    std::vector<std::pair<u32, u32>> want;  // offsets from the base and sizes
};

void PrintTo(const overlap_case& c, std::ostream* os) {
    print_case(c.what, os);
}

class overlap_test : public loader_test, public ::testing::WithParamInterface<overlap_case> {};

TEST_P(overlap_test, OverlappingSectionsMakeOneRange) {
    const overlap_case& c = GetParam();
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    img.add_data(".text", 0, std::vector<u8>(0x100, 0x5A));
    img.add_bss(".bss", c.second_address, c.second_size);
    load_at(img.build(), BASE, 1);
    std::vector<std::pair<u32, u32>> want;
    for (const auto& [offset, size] : c.want) want.emplace_back(BASE + offset, size);
    EXPECT_EQ(segments(), want) << c.what;
    const auto& [last, last_size] = want.back();
    EXPECT_EQ(max_free_size(kernel.segments), MANAGED_END - (last + last_size)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    layouts, overlap_test,
    ::testing::Values(overlap_case{"inside", 0x80, 0x10, {{0, 0x100}}},
                      overlap_case{"running past the end", 0xF0, 0x20, {{0, 0x110}}},
                      overlap_case{"same start and longer", 0, 0x180, {{0, 0x180}}},
                      overlap_case{"touching", 0x100, 0x10, {{0, 0x100}, {0x100, 0x10}}}));

TEST_F(module_loader_test, SectionsSharingAnAddressMakeOneSegment) {
    // Empty sections often share the address of the next one; a second entry at the
    // same address would open a wrapped gap in the free-range computation.
    elf_image img;
    img.add_bss(".sbss", 0x08A00000, 0);
    img.add_bss(".bss", 0x08A00000, 0x100);
    img.add_bss(".big", 0x08B00000, 0x200);
    img.add_bss(".empty", 0x08B00000, 0);
    load_at(img.build(), 0, 0);
    const std::vector<std::pair<u32, u32>> want = {{0x08A00000, 0x100}, {0x08B00000, 0x200}};
    EXPECT_EQ(segments(), want);
    EXPECT_EQ(max_free_size(kernel.segments), 0x09F70000u - 0x08B00200u);
}

TEST_F(module_loader_test, PlacementGoesThroughTheAddressDecoding) {
    elf_image img;
    img.add_data(".uncached", 0x48804000, words({0x11111111}));          // bits 30-31 are ignored
    img.add_data(".mirror", 0x04200010, words({0x22222222}));            // VRAM's first mirror
    img.add_data(".edge", 0x09FFFFFC, words({0x33333333, 0x44444444}));  // runs off RAM
    load_at(img.build(), 0, 0);
    EXPECT_EQ(mem_read32(0x08804000), 0x11111111u);
    EXPECT_EQ(mem_read32(0x04000010), 0x22222222u);
    EXPECT_EQ(mem_read32(0x09FFFFFC), 0x33333333u);
    // Only what lies in RAM as addressed is recorded.
    const std::vector<std::pair<u32, u32>> want = {{0x09FFFFFC, 4}};
    EXPECT_EQ(segments(), want);
}

TEST_F(module_loader_test, SectionHeaderCutByTheEndOfTheFileStillCounts) {
    // A truncated file whose last section header ends after its size field: the
    // section is there as far as the file goes, and it is placed.
    elf_image img;
    img.add_data(".text", 0x08804000, words({0xCAFEF00D}));
    std::vector<u8> file = img.build();
    put16(file, E_SHNUM, (file[E_SHNUM] | (file[E_SHNUM + 1] << 8)) + 1u);
    const size_t h = file.size();
    put32(file, h + SH_NAME, 0);
    put32(file, h + SH_TYPE, 1);
    put32(file, h + SH_FLAGS, 2);
    put32(file, h + SH_ADDR, 0x08806000);
    put32(file, h + SH_OFFSET, static_cast<u32>(img.data_at.at(".text")));
    put32(file, h + SH_SIZE, 4);
    ASSERT_EQ(file.size(), h + 24);
    load_at(file, 0, 0);
    EXPECT_EQ(mem_read32(0x08806000), 0xCAFEF00Du);
}

TEST_F(module_loader_test, ModuleInfoFoundAfterNamesThatShareTails) {
    // Each ".rel.textN" holds ".textN" as its tail, so the names of the sections before
    // the module information add up to more bytes than the name table has.
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    img.share_name_tails = true;
    for (u32 i = 0; i < 8; ++i) {
        const std::string name = ".text" + std::to_string(i);
        const int text = img.add_data(name, 0x10 * i, words({0x10}));
        img.add_relocs(".rel" + name, 9, text, {{0x10 * i, 2}});
    }
    img.add_module_info(0x8000, 0, 0, 0x100);
    u32 gp = 0;
    load_at(img.build(), BASE, 1, &gp);
    EXPECT_EQ(gp, BASE + 0x8000);
    EXPECT_EQ(mem_read32(BASE + 0x70), BASE + 0x10);  // the relocations found their sections
}

// Module information, looked up by section name under different layouts.
struct module_info_case {
    const char* what;
    int position;  // where the module-info section goes among four data sections
    const char* name;
    bool strtab_first;
    bool name_index_in_header;
    bool found;
    // When not NO_CUT, the name table is made to end this many bytes after the
    // terminator of ".rodata.sceModuleInfo" (-1: the terminator lies outside it).
    int names_end = NO_CUT;
    static constexpr int NO_CUT = 1000;
};

void PrintTo(const module_info_case& c, std::ostream* os) {
    print_case(c.what, os);
}

class module_info_test : public loader_test,
                         public ::testing::WithParamInterface<module_info_case> {};

TEST_P(module_info_test, FoundByExactNameWhereverItStands) {
    const module_info_case& c = GetParam();
    elf_image img;
    img.strtab_first = c.strtab_first;
    img.name_index_in_header = c.name_index_in_header;
    for (int i = 0; i < 4; ++i) {
        if (i == c.position) img.add_module_info(0x08808000, 0, 0, 0x08804F00, c.name);
        img.add_data(".data" + std::to_string(i), 0x08805000 + 0x100 * i, words({1}));
    }
    if (c.position >= 4) img.add_module_info(0x08808000, 0, 0, 0x08804F00, c.name);
    std::vector<u8> file = img.build();
    if (c.names_end != module_info_case::NO_CUT) {
        const size_t table = img.data_at.at(".shstrtab");
        const std::string name = std::string(MODULE_INFO_SECTION) + '\0';
        const auto it = std::search(file.begin() + static_cast<std::ptrdiff_t>(table), file.end(),
                                    name.begin(), name.end());
        ASSERT_NE(it, file.end());
        const size_t name_end = static_cast<size_t>(it - file.begin()) - table + name.size();
        put32(file, img.header_at.at(".shstrtab") + SH_SIZE,
              static_cast<u32>(static_cast<std::ptrdiff_t>(name_end) + c.names_end));
    }
    u32 gp = 1;
    load_at(file, 0, 0, &gp);
    EXPECT_EQ(gp, c.found ? 0x08808000u : 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    layouts, module_info_test,
    ::testing::Values(
        module_info_case{"first", 0, ".rodata.sceModuleInfo", false, true, true},
        module_info_case{"middle", 2, ".rodata.sceModuleInfo", false, true, true},
        module_info_case{"last", 4, ".rodata.sceModuleInfo", false, true, true},
        module_info_case{"symbol strings before the name table", 2, ".rodata.sceModuleInfo", true,
                         true, true},
        module_info_case{"header index not a string table", 1, ".rodata.sceModuleInfo", false,
                         false, true},
        module_info_case{"longer name", 1, ".rodata.sceModuleInfoX", false, true, false},
        module_info_case{"shorter name", 1, ".rodata.sceModuleInf", false, true, false},
        module_info_case{"other case", 1, ".rodata.scemoduleinfo", false, true, false},
        module_info_case{"name ending the name table", 1, ".rodata.sceModuleInfo", false, true,
                         true, 0},
        module_info_case{"terminator past the name table", 1, ".rodata.sceModuleInfo", false, true,
                         false, -1}));

// An absolute program with three stubs and one import entry; the NIDs are chosen by
// the test.
struct import_layout {
    u32 stubs = 0x08804100;
    u32 entry = 0x08804200;
    u32 nids = 0x08804300;
};

// entry_nids and entry_stubs, when not 0, make the entry point elsewhere than the
// sections holding the NIDs and stubs.
std::vector<u8> program_with_imports(const std::vector<u32>& nids, u32 table_start, u32 table_end,
                                     const import_layout& at = {}, u32 entry_nids = 0,
                                     u32 entry_stubs = 0) {
    elf_image img;
    std::vector<u8> stubs;
    for (size_t i = 0; i < nids.size(); ++i) {
        put32(stubs, stubs.size(), 0x03E00008);  // jr ra
        put32(stubs, stubs.size(), 0x00000000);  // nop
    }
    std::vector<u8> nid_bytes;
    for (u32 n : nids) put32(nid_bytes, nid_bytes.size(), n);
    std::vector<u8> entry(20, 0);
    put16(entry, 10, static_cast<u32>(nids.size()));
    put32(entry, 12, entry_nids ? entry_nids : at.nids);
    put32(entry, 16, entry_stubs ? entry_stubs : at.stubs);
    img.add_data(".sceStub.text", at.stubs, stubs);
    img.add_data(".lib.stub", at.entry, entry, 0x2);
    img.add_data(".rodata.sceNid", at.nids, nid_bytes, 0x2);
    img.add_module_info(0x08808000, table_start, table_end);
    return img.build();
}

TEST_F(module_loader_test, KnownImportsBecomeHleCallsOfTheirSlotsUnknownOnesOfARecord) {
    load_at(program_with_imports({0x9ACE131E, 0xDEADBEEF, 0x977DE386}, 0x08804200, 0x08804214), 0,
            0);
    EXPECT_EQ(mem_read32(0x08804100), 0xFC00000Cu);  // sceKernelSleepThread, slot 12
    EXPECT_EQ(mem_read32(0x08804104), 0u);           // the delay slot stays
    EXPECT_EQ(mem_read32(0x08804108), 0xFC000000u | SYSCALL_SLOTS);  // unknown NID: the first record
    EXPECT_EQ(mem_read32(0x08804110),
              0xFC000000u | static_cast<u32>(find_name("sceKernelLoadModule")));
}

TEST_F(module_loader_test, ImportTablesOfARelocatedModule) {
    // Entry fields are relocated before the table is walked.
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    const int text = img.add_data(".text", 0x000, words({0x03E00008, 0}));
    std::vector<u8> entry(20, 0);
    put16(entry, 10, 1);
    put32(entry, 12, 0x40);  // NIDs, before relocation
    put32(entry, 16, 0x00);  // stubs
    const int lib = img.add_data(".lib.stub", 0x20, entry, 0x2);
    img.add_data(".rodata.sceNid", 0x40, words({0x9ACE131E}), 0x2);
    img.add_module_info(0x100, 0x20, 0x34, 0x60);
    img.add_relocs(".rel.lib.stub", 9, lib, {{0x2C, 2}, {0x30, 2}});
    (void)text;
    u32 gp = 0;
    load_at(img.build(), BASE, 1, &gp);
    EXPECT_EQ(mem_read32(BASE), 0xFC00000Cu);
    EXPECT_EQ(gp, BASE + 0x100);
}

TEST_F(module_loader_test, ImportTablesOutsideRamAreRefusedOrClipped) {
    // Stubs straddling the end of RAM: the one that fits is linked, the next is not
    // reached. NIDs in VRAM: nothing is linked. A table that starts past RAM: nothing.
    {
        import_layout at;
        at.stubs = 0x09FFFFF8;
        load_at(program_with_imports({0x9ACE131E, 0x9ACE131E}, 0x08804200, 0x08804214, at), 0, 0);
        EXPECT_EQ(mem_read32(0x09FFFFF8), 0xFC00000Cu);
    }
    kernel_reset(kernel);
    mem_clear();
    {
        mem_write32(0x04000000, 0x9ACE131E);
        import_layout at;
        at.nids = 0x04000000;
        load_at(program_with_imports({0x9ACE131E}, 0x08804200, 0x08804214, at), 0, 0);
        EXPECT_EQ(mem_read32(0x08804100), 0x03E00008u);
    }
    kernel_reset(kernel);
    mem_clear();
    {
        load_at(program_with_imports({0x9ACE131E}, 0x0A000000, 0x0A000014), 0, 0);
        EXPECT_EQ(mem_read32(0x08804100), 0x03E00008u);
    }
}

TEST_F(module_loader_test, ImportTableOutsideTheImageIsNotRead) {
    // A well-formed entry in memory the image does not own, naming the image's own NIDs
    // and stubs: the table must lie in the image, so nothing is linked.
    const log_capture log;
    mem_write16(0x08A0000A, 1);
    mem_write32(0x08A0000C, 0x08804300);
    mem_write32(0x08A00010, 0x08804100);
    load_at(program_with_imports({0x9ACE131E}, 0x08A00000, 0x08A00014), 0, 0);
    EXPECT_EQ(mem_read32(0x08804100), 0x03E00008u);
    EXPECT_EQ(log_capture::count("loader: import table entry at 0x08A00000 outside the module "
                                 "skipped, with the rest of the table"),
              1u);
}

TEST_F(module_loader_test, ImportTableEndingAtOrBeforeItsStartHasNoImports) {
    for (const u32 end : {0x08804100u, 0x08804200u}) {
        kernel_reset(kernel);
        mem_clear();
        load_at(program_with_imports({0x9ACE131E}, 0x08804200, end), 0, 0);
        EXPECT_EQ(mem_read32(0x08804100), 0x03E00008u) << std::hex << end;
    }
}

// Import entries whose NID array or stubs lie outside the image's sections: what lies
// there belongs to someone else, so those functions are skipped and reported.
struct foreign_import_case {
    const char* what;
    u32 nids;  // where the entry says the NIDs and the stubs are
    u32 stubs;
    std::vector<u32> want_stubs;  // first words at 0x08804100 + 8 i afterwards (3 stubs)
    u32 want_foreign;             // the word at 0x08A00100 afterwards
};

void PrintTo(const foreign_import_case& c, std::ostream* os) {
    print_case(c.what, os);
}

class foreign_import_test : public loader_test,
                            public ::testing::WithParamInterface<foreign_import_case> {};

TEST_P(foreign_import_test, PointersOutsideTheImageAreSkipped) {
    const foreign_import_case& c = GetParam();
    const log_capture log;
    mem_write32(0x08A00000, 0x9ACE131E);  // a known NID in memory the image does not own
    mem_write32(0x08A00100, 0x03E00008);  // and what looks like a stub
    load_at(program_with_imports({0x9ACE131E, 0x9ACE131E, 0x9ACE131E}, 0x08804200, 0x08804214, {},
                                 c.nids, c.stubs),
            0, 0);
    for (u32 i = 0; i < c.want_stubs.size(); ++i)
        EXPECT_EQ(mem_read32(0x08804100 + 8 * i), c.want_stubs[i]) << i;
    EXPECT_EQ(mem_read32(0x08A00100), c.want_foreign);
    EXPECT_EQ(
        log_capture::count(
            "loader: NIDs or stubs of the import entry at 0x08804200 outside the module skipped"),
        1u);
}

constexpr u32 JR_RA = 0x03E00008;
constexpr u32 SLEEP_CALL = 0xFC00000C;

INSTANTIATE_TEST_SUITE_P(
    pointers, foreign_import_test,
    ::testing::Values(
        foreign_import_case{
            "NIDs in foreign memory", 0x08A00000, 0x08804100, {JR_RA, JR_RA, JR_RA, 0}, JR_RA},
        foreign_import_case{
            "stubs in foreign memory", 0x08804300, 0x08A00100, {JR_RA, JR_RA, JR_RA, 0}, JR_RA},
        // From the second stub on: the third function's stub would lie past the section.
        foreign_import_case{"stubs running off their section",
                            0x08804300,
                            0x08804108,
                            {JR_RA, SLEEP_CALL, SLEEP_CALL, 0},
                            JR_RA}));

TEST_F(module_loader_test, NoModuleInformationMeansNoImportsAndGpAtBase) {
    std::vector<u8> file = program_with_imports({0x9ACE131E}, 0x08804200, 0x08804214);
    // Rename the module-info section by spoiling its name in the name table.
    const std::string name = ".rodata.sceModuleInfo";
    auto it = std::search(file.begin(), file.end(), name.begin(), name.end());
    ASSERT_NE(it, file.end());
    *(it + 1) = 'R';
    u32 gp = 1;
    load_at(file, 0, 0, &gp);
    EXPECT_EQ(gp, 0u);  // base
    EXPECT_EQ(mem_read32(0x08804100), 0x03E00008u);
}

}  // namespace
