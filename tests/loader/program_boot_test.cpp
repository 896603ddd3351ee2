// Loading a program from a host file, the boot threads, and the guest's own module
// loading.

#include <gtest/gtest.h>

#include "kernel/syscall_table.h"
#include "kernel/threads.h"
#include "loader/loader_fixture.h"

using namespace elf_test;

namespace {

class program_boot_test : public loader_test {};

// An image with one marker word in its text and a module-information record.
std::vector<u8> marked_image(u32 type, u32 entry, u32 text_address, u32 gp = 0x8000) {
    elf_image img;
    img.type = type;
    img.entry = entry;
    img.add_data(".text", text_address, words({0x600DC0DE}));
    img.add_module_info(gp, 0, 0, text_address + 0x100);
    return img.build();
}

TEST_F(program_boot_test, PbpImageStartsAtTheSeventhSectionOffset) {
    const std::vector<u8> elf = marked_image(2, 0x08804000, 0x08804000, 0x08808000);
    u32 gp = 0;
    EXPECT_EQ(load_bytes(make_pbp(elf, 0x1D000), &gp), 0x08804000);
    EXPECT_EQ(gp, 0x08808000u);
    EXPECT_EQ(mem_read32(0x08804000), 0x600DC0DEu);

    kernel_reset(kernel);
    mem_clear();
    EXPECT_EQ(load_bytes(elf), 0x08804000);  // a bare ELF starts at 0
    EXPECT_EQ(mem_read32(0x08804000), 0x600DC0DEu);
}

struct placement_case {
    const char* what;
    u32 type;
    u32 entry;
    u32 text_address;
    i64 want_entry;
    u32 want_text;  // where the marker word lands
};

void PrintTo(const placement_case& c, std::ostream* os) {
    print_case(c.what, os);
}

class relocatable_detection_test : public loader_test,
                                   public ::testing::WithParamInterface<placement_case> {};

TEST_P(relocatable_detection_test, BaseFollowsEntryAndType) {
    const placement_case& c = GetParam();
    u32 gp = 0;
    EXPECT_EQ(load_bytes(marked_image(c.type, c.entry, c.text_address, 0x8000), &gp), c.want_entry)
        << c.what;
    EXPECT_EQ(mem_read32(c.want_text), 0x600DC0DEu) << c.what;
    const u32 base = c.want_text - c.text_address;
    EXPECT_EQ(gp, base + 0x8000) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    images, relocatable_detection_test,
    ::testing::Values(
        placement_case{"absolute executable", 2, 0x08804000, 0x08804000, 0x08804000, 0x08804000},
        placement_case{"module type", 0xFFA0, 0xD4, 0x0, 0x089000D4, 0x08900000},
        placement_case{"executable with a low entry", 2, 0xD4, 0x10, 0x089000D4, 0x08900010},
        placement_case{"entry at the last address below RAM", 2, 0x07FFFFFF, 0x0,
                       0x08900000 + 0x07FFFFFFll, 0x08900000},
        placement_case{"module type with an entry in RAM", 0xFFA0, 0x08804000, 0x0,
                       0x08900000 + 0x08804000ll, 0x08900000}));

TEST_F(program_boot_test, ExitStubReplacesWhateverTheImagePutAtRamStart) {
    elf_image img;
    img.add_data(".low", 0x08000000, words({0x12345678, 0x9ABCDEF0}));
    ASSERT_NE(load_bytes(img.build()), -1);
    EXPECT_EQ(mem_read32(0x08000000), EXIT_STUB);
    EXPECT_EQ(mem_read32(0x08000004), 0x9ABCDEF0u);
}

TEST_F(program_boot_test, BootMakesIdleAndMainThreads) {
    u32 gp = 0;
    const i64 entry = load_bytes(marked_image(2, 0x08804000, 0x08804000, 0x0880C000), &gp);
    ASSERT_EQ(entry, 0x08804000);
    boot_threads(kernel, static_cast<u32>(entry), gp);

    ASSERT_EQ(kernel.threads.Count(), 2);
    psp_thread* idle = kernel.threads.at(0);
    psp_thread* main = kernel.threads.at(1);
    EXPECT_STREQ(idle->name, "oru_empty");
    EXPECT_EQ(idle->uid, 1u);
    EXPECT_EQ(idle->state, 0);
    EXPECT_EQ(idle->entry, 0u);
    EXPECT_EQ(idle->priority, 24);
    EXPECT_EQ(idle->slice_limit, 4162u);
    EXPECT_STREQ(main->name, "oru_main");
    EXPECT_EQ(main->uid, 2u);
    EXPECT_EQ(main->state, THREAD_READY);
    EXPECT_EQ(main->priority, 0);
    EXPECT_EQ(main->slice_limit, 4162u);
    EXPECT_EQ(main->stack_size, 0x10000u);
    EXPECT_EQ(main->context.gpr[28], 0x0880C000u);
    EXPECT_EQ(kernel.threads.current, main);
    EXPECT_EQ(kernel.threads.current_index, 1);
    EXPECT_EQ(running_thread(), main);

    EXPECT_EQ(cpu.pc, 0x08804000u);
    EXPECT_EQ(cpu.gpr[28], 0x0880C000u);
    EXPECT_EQ(cpu.gpr[29], 0x09F70000u);
    EXPECT_EQ(cpu.gpr[31], 0x08000000u);
    EXPECT_EQ(cpu.gpr[4], 0u);
    EXPECT_EQ(cpu.gpr[5], 0u);
    // The main thread has no stack block: nothing was allocated for it.
    EXPECT_EQ(segments().size(), 2u);  // .text and the module information
}

struct bad_file_case {
    const char* what;
    std::vector<u8> bytes;
};

std::vector<bad_file_case> bad_files() {
    std::vector<u8> good = marked_image(2, 0x08804000, 0x08804000);
    std::vector<bad_file_case> cases;
    cases.push_back({"empty file", {}});
    cases.push_back({"other magic", words({0x464C4580, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})});
    std::vector<u8> machine = good;
    put16(machine, E_MACHINE, 0x28);
    cases.push_back({"other machine", machine});
    cases.push_back({"short header", std::vector<u8>(good.begin(), good.begin() + 51)});
    std::vector<u8> far = make_pbp(good);
    put32(far, 32, 0x00100000);
    cases.push_back({"container offset past the end", far});
    std::vector<u8> negative = make_pbp(good);
    put32(negative, 32, 0x80000000);
    cases.push_back({"container offset beyond 2 GiB", negative});
    std::vector<u8> pbp_only = words({0x50425000, 0, 0x28, 0x28, 0x28, 0x28, 0x28, 0x28, 0, 0});
    cases.push_back({"container without an image", pbp_only});
    return cases;
}

TEST_F(program_boot_test, UnreadableFilesFail) {
    for (const bad_file_case& c : bad_files()) {
        EXPECT_EQ(load_bytes(c.bytes), -1) << c.what;
        EXPECT_EQ(kernel.segments.Count(), 0) << c.what;
    }
    u32 gp = 0;
    EXPECT_EQ(load_program(kernel, "", &gp), -1);
    EXPECT_EQ(load_program(kernel, nullptr, &gp), -1);
    EXPECT_EQ(load_program(kernel, "missing.pbp", &gp), -1);
    std::filesystem::create_directory("a_directory");
    EXPECT_EQ(load_program(kernel, "a_directory", &gp), -1);
}

// sceKernelLoadModule.

std::vector<u8> small_module(u32 text_words = 4) {
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    std::vector<u8> text;
    for (u32 i = 0; i < text_words; ++i) put32(text, text.size(), 0x1000 + i);
    const int t = img.add_data(".text", 0, text);
    img.add_bss(".bss", text_words * 4, 0x20);
    img.add_relocs(".rel.text", 9, t, {{0, 2}});
    return img.build();
}

constexpr u32 PATH_AT = 0x08010000;

TEST_F(program_boot_test, ModulesGoToTheFirstFreeRangeThatHoldsThem) {
    write_file("mod.prx", small_module());
    const i32 first = load_module(kernel, guest_string(PATH_AT, "mod.prx"));
    EXPECT_EQ(first, 1);
    const i32 second = load_module(kernel, PATH_AT);
    EXPECT_EQ(second, 2);
    auto* m1 = static_cast<psp_module*>(get_object(kernel.modules, 1));
    auto* m2 = static_cast<psp_module*>(get_object(kernel.modules, 2));
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m1->base, 0x08100000u);
    EXPECT_EQ(m2->base, 0x08100000u + 0x10 + 0x20);       // after the first module's sections
    EXPECT_EQ(mem_read32(m1->base), 0x1000u + m1->base);  // relocated at its own base
    EXPECT_EQ(mem_read32(m2->base), 0x1000u + m2->base);
    const std::vector<std::pair<u32, u32>> want = {
        {0x08100000, 0x10}, {0x08100010, 0x20}, {0x08100030, 0x10}, {0x08100040, 0x20}};
    EXPECT_EQ(segments(), want);
}

TEST_F(program_boot_test, ModuleSegmentsMergeWithRangesInUse) {
    ASSERT_NE(alloc_segment(kernel.segments, 0x100), nullptr);  // at 0x08100000
    ASSERT_NE(alloc_segment(kernel.segments, 0x40), nullptr);   // at 0x08100100
    write_file("mod.prx", small_module());
    ASSERT_EQ(load_module(kernel, guest_string(PATH_AT, "mod.prx")), 1);
    const std::vector<std::pair<u32, u32>> want = {
        {0x08100000, 0x100}, {0x08100100, 0x40}, {0x08100140, 0x10}, {0x08100150, 0x20}};
    EXPECT_EQ(segments(), want);
}

TEST_F(program_boot_test, FirstFitNeedsARangeLargerThanTheModule) {
    write_file("mod.prx", small_module());  // 0x30 bytes of sections
    struct fit_case {
        u32 first_gap;  // free bytes from 0x08100000 to the first range in use
        u32 want_base;
    };
    for (const fit_case& c : {fit_case{0x30, 0x08100130}, fit_case{0x31, 0x08100000}}) {
        kernel_reset(kernel);
        ASSERT_NE(kernel.segments.add_range(0x08100000 + c.first_gap, 0x100), nullptr);
        ASSERT_EQ(load_module(kernel, guest_string(PATH_AT, "mod.prx")), 1) << c.first_gap;
        EXPECT_EQ(static_cast<psp_module*>(get_object(kernel.modules, 1))->base, c.want_base)
            << c.first_gap;
    }
}

TEST_F(program_boot_test, ModuleThatFitsNowhereIsRefused) {
    ASSERT_NE(alloc_segment(kernel.segments, MANAGED_SIZE - 0x20), nullptr);
    write_file("mod.prx", small_module());  // needs 0x30 bytes
    EXPECT_EQ(load_module(kernel, guest_string(PATH_AT, "mod.prx")), -1);
    EXPECT_EQ(kernel.modules.Count(), 0);
    EXPECT_EQ(kernel.segments.Count(), 1);  // nothing placed
}

TEST_F(program_boot_test, DevicePathsOpenAsRelativeHostPaths) {
    const char* guest = "ms0:/PSP/GAME/app/mod.prx";
    EXPECT_EQ(load_module(kernel, guest_string(PATH_AT, guest)), -1);  // no such file yet
    write_file(dir_ / "ms0:" / "PSP" / "GAME" / "app" / "mod.prx", small_module());
    EXPECT_EQ(load_module(kernel, PATH_AT), 1);
}

TEST_F(program_boot_test, ModulePathsStayInTheCurrentDirectory) {
    const std::vector<u8> module = small_module();
    write_file(root_ / "outside.prx", module);
    write_file(dir_ / "sub" / "inside.prx", module);
    struct path_case {
        std::string path;
        i32 want;
    };
    const std::vector<path_case> cases = {
        {"../outside.prx", -1},
        {"sub/../../outside.prx", -1},
        {(root_ / "outside.prx").string(), -1},  // absolute
        {"\\outside.prx", -1},
        {"sub/../sub/inside.prx", 1},
        {"./sub/inside.prx", 2},
        {"", -1},
        {std::string(300, 'a'), -1},
    };
    for (const path_case& c : cases)
        EXPECT_EQ(load_module(kernel, guest_string(PATH_AT, c.path)), c.want) << c.path;
    // A path without a terminator anywhere near: refused, not read on forever.
    for (u32 i = 0; i < 0x10000; ++i) mem_write8(PATH_AT + i, 'a');
    EXPECT_EQ(load_module(kernel, PATH_AT), -1);
}

TEST_F(program_boot_test, ModuleHandlersAsSystemFunctions) {
    install_module_handlers();
    write_file("mod.prx", small_module());
    cpu.gpr[4] = guest_string(PATH_AT, "mod.prx");
    cpu.gpr[2] = 0x5555;
    EXPECT_EQ(call_by_index(static_cast<u32>(find_name("sceKernelLoadModule"))), 100);
    EXPECT_EQ(cpu.gpr[2], 1u);
    cpu.gpr[4] = guest_string(PATH_AT, "nothing.prx");
    call_by_index(static_cast<u32>(find_name("sceKernelLoadModule")));
    EXPECT_EQ(cpu.gpr[2], 0xFFFFFFFFu);
    // Starting a module runs nothing and leaves v0 alone.
    cpu.gpr[2] = 0x1234;
    const u32 pc = cpu.pc;
    EXPECT_EQ(call_by_index(static_cast<u32>(find_name("sceKernelStartModule"))), 0);
    EXPECT_EQ(cpu.gpr[2], 0x1234u);
    EXPECT_EQ(cpu.pc, pc);
}

}  // namespace
