// Loading a program from a host file, the boot threads, and the guest's own module
// loading.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/code_cache.h"
#include "core/cpu.h"
#include "kernel/memory_partitions.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"
#include "loader/loader_fixture.h"

using namespace elf_test;

namespace {

// Exercises the path from a host file to a running program: images are built in memory, written to
// disk, then loaded as the main program or, through a path string in guest memory, as a further
// module. The checks read back entry point, gp, guest memory, recorded segments, threads and
// failure causes. Both ways of loading work on the fixture's one kernel and on shared guest
// memory. Tests that loop over layouts therefore reset the kernel before a case, and clear memory
// where an earlier marker could pass for a fresh one.
class program_boot_test : public loader_test {};

// An image with one marker word in its text and a module-information record.
std::vector<u8> marked_image(u32 type, u32 entry, u32 text_address, u32 gp = 0x8000) {
    // The image carries no relocation entries, so the marker reads the same wherever the text
    // lands and a test can find the base from its position. The module information sits 0x100
    // bytes after the text, which leaves two separate recorded ranges of 4 and 52 bytes.
    elf_image img;
    img.type = type;
    img.entry = entry;
    img.add_data(".text", text_address, words({0x600DC0DE}));
    img.add_module_info(gp, 0, 0, text_address + 0x100);
    return img.build();
}

// The ELF offset is the seventh of the eight offsets that follow the container's magic and version
// words, so it stands at byte 8 + 6 * 4 = 32 of the file.
TEST_F(program_boot_test, PbpImageStartsAtTheSeventhSectionOffset) {
    const std::vector<u8> elf = marked_image(2, 0x08804000, 0x08804000, 0x08808000);
    u32 gp = 0;
    EXPECT_EQ(load_bytes(make_pbp(elf, 0x1D000), &gp), 0x08804000);
    EXPECT_EQ(gp, 0x08808000u);
    EXPECT_EQ(mem_read32(0x08804000), 0x600DC0DEu);

    // Both loads put the same marker at the same address. Without clearing memory the second check
    // would pass on the word left by the first load.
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
    // Signed and 64 bits wide because loading returns either a 32-bit address or -1. The highest
    // sum among the cases is 0x08900000 + 0x08804000 = 0x11104000, which is still a valid result
    // and not a failure.
    i64 want_entry;
    u32 want_text;  // where the marker word lands
};

// Google Test finds this overload by argument-dependent lookup when it prints a parameter. Without
// it the struct would appear as a dump of its bytes.
void PrintTo(const placement_case& c, std::ostream* os) {
    print_case(c.what, os);
}

class relocatable_detection_test : public loader_test,
                                   public ::testing::WithParamInterface<placement_case> {};

// The base is never returned directly, so it is worked out from where the marker landed. For text
// at 0x10 found at 0x08900010 the base is 0x08900000, and gp must be 0x08908000. An absolute image
// gives base 0 and leaves gp at 0x8000.
TEST_P(relocatable_detection_test, BaseFollowsEntryAndType) {
    const placement_case& c = GetParam();
    u32 gp = 0;
    EXPECT_EQ(load_bytes(marked_image(c.type, c.entry, c.text_address, 0x8000), &gp), c.want_entry)
        << c.what;
    EXPECT_EQ(mem_read32(c.want_text), 0x600DC0DEu) << c.what;
    const u32 base = c.want_text - c.text_address;
    EXPECT_EQ(gp, base + 0x8000) << c.what;
}

// Either sign is enough to make an image relocatable: type 0xFFA0, or an entry below the start of
// RAM at 0x08000000. The entry 0x07FFFFFF pins that boundary. The last case shows that the type
// wins over an entry that already looks absolute, since the base is added all the same.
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

// The stub has to be written after the sections are placed, or the image's own first word would
// overwrite it. It is a single word: the second word of the section survives.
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
    // boot_threads takes the entry and gp that loading returned, so the load must succeed first.
    // It runs no guest code: pc still equals the entry afterwards.
    boot_threads(kernel, static_cast<u32>(entry), gp);

    ASSERT_EQ(kernel.threads.Count(), 2);
    // Creation order matters here. The idle thread takes uid 1 and index 0, and the main thread
    // takes uid 2 and index 1, which is also the index recorded as current.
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
    // The return address is the start of RAM, where loading wrote EXIT_STUB, so a program that
    // returns from its entry function runs into the stub.
    EXPECT_EQ(cpu.gpr[31], 0x08000000u);
    EXPECT_EQ(cpu.gpr[4], 0u);
    EXPECT_EQ(cpu.gpr[5], 0u);
    // Its stack, below the reset sp, is recorded beside .text and the module information.
    const std::vector<std::pair<u32, u32>> want = {
        {0x08804000, 4}, {0x08804100, 52}, {0x09F60000, 0x10000}};
    // The stack range follows from the reset sp: 0x09F70000 - 0x10000 = 0x09F60000.
    EXPECT_EQ(segments(), want);
}

TEST_F(program_boot_test, HeapFromTheLargestFreeSizeLeavesTheBootStackAlone) {
    // The usual start-up code allocates the largest free block as its heap.
    const i64 entry = load_bytes(marked_image(2, 0x08804000, 0x08804000));
    ASSERT_EQ(entry, 0x08804000);
    boot_threads(kernel, static_cast<u32>(entry), 0);
    // The largest gap runs from the end of the module information at 0x08804134 up to the stack at
    // 0x09F60000. If boot_threads did not record the stack, that gap would reach 0x09F70000 and
    // the heap would cover it.
    const psp_segment* heap = alloc_segment(kernel.segments, max_free_size(kernel.segments));
    ASSERT_NE(heap, nullptr);
    // The sum is taken in 64 bits so that a block ending past 4 GiB could not wrap round and pass
    // the comparison.
    EXPECT_LE(static_cast<u64>(heap->address) + heap->size, cpu.gpr[29] - BOOT_STACK_SIZE);
}

struct bad_file_case {
    const char* what;
    std::vector<u8> bytes;
    load_failure cause;
};

// Most entries start from a good image or container and spoil one thing, so the expected cause can
// come only from that change. Input whose leading bytes match a known format but which ends too
// early counts as truncated; input that holds no usable image counts as not_program_image.
std::vector<bad_file_case> bad_files() {
    std::vector<u8> good = marked_image(2, 0x08804000, 0x08804000);
    std::vector<bad_file_case> cases;
    constexpr load_failure not_image = load_failure::not_program_image;
    constexpr load_failure truncated = load_failure::truncated;
    cases.push_back({"empty file", {}, not_image});
    cases.push_back({"text", {'h', 'e', 'l', 'l', 'o', '\n'}, not_image});
    // Thirteen words make 52 bytes, the full size of an ELF32 header, so the file is long enough
    // and only the magic can be the reason for refusal.
    cases.push_back(
        {"other magic", words({0x464C4580, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), not_image});
    std::vector<u8> machine = good;
    put16(machine, E_MACHINE, 0x28);
    cases.push_back({"other machine", machine, not_image});
    // One byte short of the 52-byte ELF32 header.
    cases.push_back({"short header", std::vector<u8>(good.begin(), good.begin() + 51), truncated});
    cases.push_back({"only the magic", std::vector<u8>(good.begin(), good.begin() + 4), truncated});
    const std::vector<u8> pbp = make_pbp(good);
    // Twenty bytes keep the container's magic but end before the image offset at byte 32.
    cases.push_back(
        {"cut container header", std::vector<u8>(pbp.begin(), pbp.begin() + 20), truncated});
    // The container header takes 0x28 bytes and the image starts right after it, so only 30 of the
    // 52 bytes of its ELF header remain.
    cases.push_back({"container image cut in its header",
                     std::vector<u8>(pbp.begin(), pbp.begin() + 0x28 + 30), truncated});
    std::vector<u8> far = pbp;
    put32(far, 32, 0x00100000);
    cases.push_back({"container offset past the end", far, truncated});
    std::vector<u8> negative = pbp;
    // As a signed 32-bit number this offset would be negative and could slip under a plain
    // comparison with the file size.
    put32(negative, 32, 0x80000000);
    cases.push_back({"container offset beyond 2 GiB", negative, truncated});
    // The image offset, word 8, is 0, so the image would be the container itself. Its magic is not
    // that of an ELF file, and the loader must not follow the container a second time.
    std::vector<u8> pbp_only = words({0x50425000, 0, 0x28, 0x28, 0x28, 0x28, 0x28, 0x28, 0, 0});
    cases.push_back({"container naming itself as the image", pbp_only, not_image});
    std::vector<u8> pbp_text = pbp;
    // Overwrites the first word of the image, its magic, while the container header stays valid.
    put32(pbp_text, 0x28, 0x6C6C6568);
    cases.push_back({"container holding something else", pbp_text, not_image});
    return cases;
}

TEST_F(program_boot_test, UnreadableFilesFailWithTheirCause) {
    for (const bad_file_case& c : bad_files()) {
        write_file("program.bin", c.bytes);
        // Starts as none, so the expected cause must have been set by this call and cannot be left
        // over from the previous file.
        load_failure cause = load_failure::none;
        u32 gp = 0;
        EXPECT_EQ(load_program(kernel, "program.bin", &gp, &cause), -1) << c.what;
        EXPECT_STREQ(load_failure_text(cause), load_failure_text(c.cause)) << c.what;
        // A refused file must leave no range behind, or later allocations would avoid memory that
        // nothing uses.
        EXPECT_EQ(kernel.segments.Count(), 0) << c.what;
    }
}

TEST_F(program_boot_test, PathsThatNameNoFileFailWithTheirCause) {
    std::filesystem::create_directory("a_directory");
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // The loader has to report the pipe as no image without waiting on it.
    ASSERT_EQ(mkfifo("a_pipe", 0600), 0);
    struct path_case {
        const char* path;
        const char* cause;
    };
    // Longer than the 255 bytes that common file systems allow for a name. The open fails with an
    // error other than a missing file, yet the reported cause is the same.
    const std::string long_name(300, 'a');
    const path_case cases[] = {
        {"", "no such file"},
        {"missing.pbp", "no such file"},
        {"missing_dir/game.pbp", "no such file"},
        {long_name.c_str(), "no such file"},
        {"a_directory", "a directory"},
        {"a_pipe", "not a program image"},
    };
    for (const path_case& c : cases) {
        load_failure cause = load_failure::none;
        u32 gp = 0;
        EXPECT_EQ(load_program(kernel, c.path, &gp, &cause), -1) << c.path;
        EXPECT_STREQ(load_failure_text(cause), c.cause) << c.path;
    }
    // A null path counts as a missing file, and a null gp pointer is accepted both on this failure
    // and on the successful load below.
    load_failure cause = load_failure::none;
    EXPECT_EQ(load_program(kernel, nullptr, nullptr, &cause), -1);
    EXPECT_EQ(cause, load_failure::no_such_file);
    // Success clears the cause.
    ASSERT_NE(load_bytes(marked_image(2, 0x08804000, 0x08804000)), -1);
    // A stale cause is planted to prove that success resets it. The load below relies on
    // program.bin, which load_bytes left in the directory.
    cause = load_failure::truncated;
    EXPECT_NE(load_program(kernel, "program.bin", nullptr, &cause), -1);
    EXPECT_EQ(cause, load_failure::none);
}

// Assertions failing in the child would not reach the parent's test result, so the child reports
// through its exit code. It leaves with _exit, which skips exit handlers and destructors that
// belong to the parent's test run.
TEST_F(program_boot_test, UnreadableFileFailsAsPermissionDenied) {
    write_file("locked.pbp", marked_image(2, 0x08804000, 0x08804000));
    ASSERT_EQ(chmod("locked.pbp", 0), 0);
    // The superuser reads any file: check as an ordinary user in a child process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group has to be changed first: once the user id is dropped, the process no longer
        // has the right to change its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        load_failure cause = load_failure::none;
        const i64 r = load_program(kernel, "locked.pbp", nullptr, &cause);
        _exit(r == -1 && cause == load_failure::permission_denied ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Separates a child killed by a signal, which has no exit code to read, from one that
    // finished.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90: cannot drop privileges; 91: wrong result";
}

// sceKernelLoadModule.

std::vector<u8> small_module(u32 text_words = 4) {
    // With the default four words the text is 0x10 bytes and .bss the 0x20 bytes after it, so the
    // module spans 0x30 bytes. Only the first word is relocated: 0x1000 becomes 0x1000 + base,
    // which shows which base was used.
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

// Lies below 0x08100000, where the managed range begins, so placing a module does not overwrite
// the path string and a test can load the same path again.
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
    // Ranges that touch stay separate entries, in order of address, one for each section.
    const std::vector<std::pair<u32, u32>> want = {
        {0x08100000, 0x10}, {0x08100010, 0x20}, {0x08100030, 0x10}, {0x08100040, 0x20}};
    EXPECT_EQ(segments(), want);
}

TEST_F(program_boot_test, ModuleSegmentsMergeWithRangesInUse) {
    ASSERT_NE(alloc_segment(kernel.segments, 0x100), nullptr);  // at 0x08100000
    ASSERT_NE(alloc_segment(kernel.segments, 0x40), nullptr);   // at 0x08100100
    write_file("mod.prx", small_module());
    ASSERT_EQ(load_module(kernel, guest_string(PATH_AT, "mod.prx")), 1);
    // The ranges in use end at 0x08100140, which is already a multiple of 16, so the module starts
    // right there. Its sections join the list as entries of their own and the older ones keep
    // their sizes.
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
    // The module needs 0x30 bytes. A gap of exactly 0x30 is passed over, and the base becomes
    // 0x08100000 + 0x30 + 0x100 = 0x08100130. One byte more and the gap is taken.
    for (const fit_case& c : {fit_case{0x30, 0x08100130}, fit_case{0x31, 0x08100000}}) {
        kernel_reset(kernel);
        ASSERT_NE(kernel.segments.add_range(0x08100000 + c.first_gap, 0x100), nullptr);
        ASSERT_EQ(load_module(kernel, guest_string(PATH_AT, "mod.prx")), 1) << c.first_gap;
        EXPECT_EQ(static_cast<psp_module*>(get_object(kernel.modules, 1))->base, c.want_base)
            << c.first_gap;
    }
}

// Code that ran where a module is then placed: the module's own words run there
// afterwards, and the pages decoded from the old code are gone.
TEST_F(program_boot_test, AModuleLoadedOverCodeThatRanRunsItsOwnWords) {
    constexpr u32 at = 0x08100000;  // where the first module goes
    // A branch to itself, so execution stays here once the counting instructions have run. The
    // zero word after it fills the delay slot.
    const u32 park = 0x1000FFFF;    // b .
    const auto addiu = [](u32 reg, u32 imm) {
        return (9u << 26) | (reg << 21) | (reg << 16) | imm;
    };
    const u32 old_code[] = {addiu(8, 1), addiu(8, 1), park, 0};
    for (u32 i = 0; i < 4; ++i) mem_write32(at + 4 * i, old_code[i]);
    // Clears the delay state as well as setting pc, because the previous run may have stopped
    // between the parking branch and its slot, and that pending branch would otherwise carry into
    // the new run.
    const auto run_from_start = [] {
        cpu.pc = at;
        cpu.delay = 0;
        u64 steps = 0;
        cpu_run_until(0, 400, steps);
    };
    run_from_start();
    ASSERT_EQ(cpu.gpr[8], 2u);
    // Pages are indexed by the offset within 32 MiB, in units of 4 KiB: 0x08100000 gives 0x100000
    // >> 12 = 0x100. The page must exist at this point, or the later check that it is gone would
    // prove nothing.
    ASSERT_NE(code_pages[(at & 0x1FFFFFF) >> 12], nullptr);

    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    std::vector<u8> text;
    // Counts in register 9, where the old code counted in register 8, so a run of stale decoded
    // code shows up in both registers. Three additions of 7 give the 21 expected below.
    for (u32 w : {addiu(9, 7), addiu(9, 7), addiu(9, 7), park, 0u}) put32(text, text.size(), w);
    img.add_data(".text", 0, text);
    write_file("mod.prx", img.build());
    ASSERT_EQ(load_module(kernel, guest_string(PATH_AT, "mod.prx")), 1);
    // The old code was written to a fixed address, so the test holds only if the module is placed
    // over exactly that spot.
    ASSERT_EQ(static_cast<psp_module*>(get_object(kernel.modules, 1))->base, at);
    EXPECT_EQ(code_pages[(at & 0x1FFFFFF) >> 12], nullptr);

    cpu.gpr[8] = cpu.gpr[9] = 0;
    run_from_start();
    EXPECT_EQ(cpu.gpr[8], 0u);
    EXPECT_EQ(cpu.gpr[9], 21u);
    EXPECT_GE(cpu.pc, at + 12);  // parked on the module's own "b ." and its slot
    EXPECT_LE(cpu.pc, at + 16);
}

TEST_F(program_boot_test, ModuleThatFitsNowhereIsRefused) {
    // Leaves 0x20 bytes free, less than the 0x30 the module spans.
    ASSERT_NE(alloc_segment(kernel.segments, MANAGED_SIZE - 0x20), nullptr);
    write_file("mod.prx", small_module());  // needs 0x30 bytes
    EXPECT_EQ(load_module(kernel, guest_string(PATH_AT, "mod.prx")), -1);
    EXPECT_EQ(kernel.modules.Count(), 0);
    EXPECT_EQ(kernel.segments.Count(), 1);  // nothing placed
}

// The module's sections ask for an alignment; its base is the first free address
// rounded up to the largest of them, and never to less than 16 bytes.
struct alignment_case {
    u32 in_use;  // bytes in use from 0x08100000
    u32 align;   // of the module's data section
    i64 want_base;
};

TEST_F(program_boot_test, ModuleBaseIsRoundedUpToItsAlignment) {
    // The expected base is 0x08100000 + in_use, rounded up. With 4 bytes in use, alignment 4 still
    // gives 0x08100010 because of the 16-byte minimum, while 0x40 gives 0x08100040. With 0x100 in
    // use, alignment 0x1000 gives 0x08101000.
    const alignment_case cases[] = {
        {0x4, 0, 0x08100010},      // no alignment asked: 16 bytes
        {0x4, 4, 0x08100010},      // a smaller one: still 16
        {0x10, 0x10, 0x08100010},  // already aligned
        {0x4, 0x40, 0x08100040},
        {0x100, 0x1000, 0x08101000},
        {0x4, 3, -1},  // not a power of two: no address satisfies it
    };
    for (const alignment_case& c : cases) {
        kernel_reset(kernel);
        elf_image img;
        img.type = 0xFFA0;
        img.entry = 0;
        img.add_data(".text", 0, words({0x1, 0x2, 0x3, 0x4}));
        // add_data returns the section's index, through which the alignment is changed before the
        // image is built.
        img.at(img.add_data(".data", 0x40, words({0x5}))).align = c.align;
        write_file("mod.prx", img.build());
        ASSERT_NE(kernel.segments.add_range(MANAGED_START, c.in_use), nullptr);
        const i32 uid = load_module(kernel, guest_string(PATH_AT, "mod.prx"));
        SCOPED_TRACE(testing::Message() << std::hex << c.in_use << " " << c.align);
        if (c.want_base < 0) {
            EXPECT_EQ(uid, -1);
            continue;
        }
        ASSERT_EQ(uid, 1);
        EXPECT_EQ(static_cast<psp_module*>(get_object(kernel.modules, 1))->base, c.want_base);
        EXPECT_EQ(mem_read32(static_cast<u32>(c.want_base) + 0x40), 0x5u);
    }
}

TEST_F(program_boot_test, ModuleFitIsMeasuredByItsSpanNotItsSectionSizes) {
    // 0x20 bytes of sections spread over 0x110 bytes: a gap of 0x80 holds the sizes but
    // not the module, whose data would land on the range in use after the gap.
    elf_image img;
    img.type = 0xFFA0;
    img.entry = 0;
    img.add_data(".text", 0, words({1, 2, 3, 4}));
    img.add_data(".data", 0x100, words({5, 6, 7, 8}));
    write_file("mod.prx", img.build());
    // The free gap is 0x80 bytes and the range after it ends at MANAGED_START + 0x180, a multiple
    // of 16, which is therefore the base expected below.
    ASSERT_NE(kernel.segments.add_range(MANAGED_START + 0x80, 0x100), nullptr);
    // This is where the first word of .data would land if the module were wrongly placed at
    // MANAGED_START, so an overwrite is sure to be seen.
    mem_write32(MANAGED_START + 0x100, 0xDEADBEEF);  // inside the range in use
    ASSERT_EQ(load_module(kernel, guest_string(PATH_AT, "mod.prx")), 1);
    const u32 base = static_cast<psp_module*>(get_object(kernel.modules, 1))->base;
    EXPECT_EQ(base, MANAGED_START + 0x180);
    EXPECT_EQ(mem_read32(MANAGED_START + 0x100), 0xDEADBEEFu);
    EXPECT_EQ(mem_read32(base + 0x100), 5u);
}

TEST_F(program_boot_test, ModuleSizesAreNotCutTo32Bits) {
    // Sizes near 4 GiB that a 32-bit sum or end would wrap into a few bytes.
    struct huge_case {
        const char* what;
        u32 bss_address;
        u32 bss_size;
    };
    // In 32 bits, 0x20 + 0xFFFFFFF0 would wrap to 0x10, and 0xFFFFFF00 + 0x200 to 0x100. Either
    // would look like a module small enough to fit.
    const huge_case cases[] = {
        {"sizes summing past 4 GiB", 0x20, 0xFFFFFFF0},
        {"section ending past 4 GiB", 0xFFFFFF00, 0x200},
    };
    for (const huge_case& c : cases) {
        kernel_reset(kernel);
        elf_image img;
        img.type = 0xFFA0;
        img.entry = 0;
        img.add_data(".text", 0, std::vector<u8>(0x20, 0x11));
        img.add_bss(".bss", c.bss_address, c.bss_size);
        write_file("mod.prx", img.build());
        // With the first case, zeroing .bss from the start of the managed range would run over
        // this word, so its survival shows that the refusal came before anything was placed.
        mem_write32(0x08200000, 0xCAFEF00D);  // the caller's memory
        EXPECT_EQ(load_module(kernel, guest_string(PATH_AT, "mod.prx")), -1) << c.what;
        EXPECT_EQ(mem_read32(0x08200000), 0xCAFEF00Du) << c.what;
        EXPECT_EQ(kernel.segments.Count(), 0) << c.what;
    }
}

// An image with fixed addresses is loaded where it says, when that range is free.
struct fixed_module_case {
    const char* what;
    u32 address;  // of its text
    u32 in_use;   // a range of 0x100 bytes recorded first (0: none)
    i32 want;
};

TEST_F(program_boot_test, FixedAddressModuleLoadsAtItsAddressesOrFails) {
    // In the taken case the recorded range ends at 0x08804080 and covers the text. In the last
    // case the text itself fits below 0x09F70000 but the module information, 0x100 bytes further,
    // does not, so the whole image is refused.
    const fixed_module_case cases[] = {
        {"free", 0x08804000, 0, 1},
        {"taken", 0x08804000, 0x08803F80, -1},
        {"past RAM", 0x0A000000, 0, -1},
        {"in VRAM", 0x04000000, 0, -1},
        {"below the managed range", 0x08010000, 0, -1},
        {"over the top of the managed range", 0x09F6FF80, 0, -1},
    };
    for (const fixed_module_case& c : cases) {
        kernel_reset(kernel);
        // The first case leaves its marker at 0x08804000, the address the second case checks to
        // show that nothing was placed.
        mem_clear();
        // The entry stays in RAM whatever the text address is, so the image keeps counting as
        // absolute and is not moved to a free range.
        write_file("fixed.elf", marked_image(2, 0x08804000, c.address));
        if (c.in_use) {
            ASSERT_NE(kernel.segments.add_range(c.in_use, 0x100), nullptr);
        }
        const i32 before = kernel.segments.Count();
        // The path is moved up by 0x1000 because one case puts its text at 0x08010000, which is
        // PATH_AT itself.
        const i32 uid = load_module(kernel, guest_string(PATH_AT + 0x1000, "fixed.elf"));
        EXPECT_EQ(uid, c.want) << c.what;
        if (uid < 0) {
            EXPECT_EQ(kernel.segments.Count(), before) << c.what;  // nothing recorded
            EXPECT_NE(mem_read32(c.address), 0x600DC0DEu) << c.what;
            continue;
        }
        // An absolute image has base 0, since its section addresses are already final.
        EXPECT_EQ(static_cast<psp_module*>(get_object(kernel.modules, 1))->base, 0u) << c.what;
        EXPECT_EQ(mem_read32(c.address), 0x600DC0DEu) << c.what;
        const std::vector<std::pair<u32, u32>> want = {{c.address, 4}, {c.address + 0x100, 52}};
        EXPECT_EQ(segments(), want) << c.what;
    }
}

// The device goes, and so does the program's own memory-stick folder (the program
// directory's name); what is left is found below the program directory.
TEST_F(program_boot_test, DevicePathsOpenBelowTheProgramDirectory) {
    const char* guest = "ms0:/PSP/GAME/app/mod.prx";
    EXPECT_EQ(load_module(kernel, guest_string(PATH_AT, guest)), -1);  // no such file yet
    write_file(dir_ / "PSP" / "GAME" / "app" / "mod.prx", small_module());
    EXPECT_EQ(load_module(kernel, PATH_AT), 1);
    // The file's letter case differs from the guest path on purpose: asking for modules/OWN.prx
    // has to find Modules/own.prx.
    write_file(dir_ / "Modules" / "own.prx", small_module());
    const std::string own = "ms0:/PSP/GAME/" + dir_.filename().string() + "/modules/OWN.prx";
    EXPECT_EQ(load_module(kernel, guest_string(PATH_AT, own)), 2);
}

TEST_F(program_boot_test, ModulePathsStayInTheCurrentDirectory) {
    const std::vector<u8> module = small_module();
    // The file really exists one level up, so the refusals below come from the path check and not
    // from a missing file.
    write_file(root_ / "outside.prx", module);
    write_file(dir_ / "sub" / "inside.prx", module);
    struct path_case {
        std::string path;
        i32 want;
    };
    // A ".." is accepted as long as the path stays inside the directory. The uids 1 and 2 of the
    // two accepted paths also show that refused loads use up no uid.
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
    // The fill ends at 0x08020000 and stays below the managed range. The search for a terminator
    // has to be bounded, and a path that exceeds the bound is refused, not cut short and tried.
    EXPECT_EQ(load_module(kernel, PATH_AT), -1);
}

TEST_F(program_boot_test, ModuleHandlersAsSystemFunctions) {
    install_module_handlers();
    write_file("mod.prx", small_module());
    cpu.gpr[4] = guest_string(PATH_AT, "mod.prx");
    // The path goes in through a0 and the uid comes back in v0. Planting another value in v0 first
    // shows that the handler wrote the 1.
    cpu.gpr[2] = 0x5555;
    EXPECT_EQ(call_by_index(static_cast<u32>(find_name("sceKernelLoadModule"))), 100);
    EXPECT_EQ(cpu.gpr[2], 1u);
    cpu.gpr[4] = guest_string(PATH_AT, "nothing.prx");
    call_by_index(static_cast<u32>(find_name("sceKernelLoadModule")));
    // The failure value -1, as the guest sees it in an unsigned register.
    EXPECT_EQ(cpu.gpr[2], 0xFFFFFFFFu);
    // Starting a module runs nothing and leaves v0 alone.
    cpu.gpr[2] = 0x1234;
    const u32 pc = cpu.pc;
    EXPECT_EQ(call_by_index(static_cast<u32>(find_name("sceKernelStartModule"))), 0);
    EXPECT_EQ(cpu.gpr[2], 0x1234u);
    EXPECT_EQ(cpu.pc, pc);
}

}  // namespace
