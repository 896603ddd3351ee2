// Programs and modules loaded from real files: the same relocatable program as a bare
// module, inside a PBP and linked as an absolute executable; a program that loads
// further modules itself; a program in assembly that reaches the system both ways.

#include <cstdint>
#include <cstring>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class loader_e2e : public guest_run {};

struct reloc_case {
    const char* file;
    bool relocated;  // loaded at 0x08900000 rather than at its own addresses
};

TEST_F(loader_e2e, RelocatedProgramRunsInEveryForm) {
    const reloc_case cases[] = {
        {"reloc.prx", true},
        {"reloc.pbp", true},
        {"reloc_abs.elf", false},
    };
    for (const reloc_case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(work / "reloc.txt");
        const report r = run_report(install(c.file), "reloc.txt");
        ASSERT_EQ(r["done"], "1");
        const std::uint32_t pc = std::stoul(r["pc"], nullptr, 16);
        if (c.relocated) {
            EXPECT_GE(pc, 0x08900000u);
            EXPECT_LT(pc, 0x08A00000u);
        } else {
            EXPECT_GE(pc, 0x08804000u);
            EXPECT_LT(pc, 0x08900000u);
        }
        for (const char* key : {"hi16_lo16", "two_hi16_one_lo16", "second_hi16", "word32", "jal26",
                                "jal_call", "function_pointer"})
            EXPECT_EQ(r[key], "ok") << key;
    }
}

TEST_F(loader_e2e, UnreadableProgramIsReportedWithItsCause) {
    const run_result r = run({"game.pbp"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Unable to read game.pbp: no such file\n");
}

TEST_F(loader_e2e, ProgramLoadsModulesFromItsDirectoryOnly) {
    install("loadmod.elf");
    install("second.prx");
    install("second.pbp");
    fs::create_directory(work / "modules");
    fs::copy_file(guest_dir() / "second.prx", work / "modules" / "second.prx");
    fs::copy_file(guest_dir() / "second.prx", root / "second.prx");  // one level up
    write_text(work / "notelf.bin", std::string(64, 'x'));

    const report r = run_report("loadmod.elf", "loadmod.txt");
    ASSERT_EQ(r["done"], "1");
    EXPECT_EQ(r["load"], "1");
    EXPECT_EQ(r["load_takes_memory"], "1");
    EXPECT_EQ(r["marker_found"], "1");
    EXPECT_EQ(r["self_pointer"], "ok");  // a 32-bit word relocation
    EXPECT_EQ(r["stub_inside"], "1");
    EXPECT_EQ(r["stub_word"], "fc00000c");  // the import of sceKernelSleepThread, linked
    EXPECT_EQ(r["code_inside"], "1");
    // Two high parts and one low part, at a base whose low half carries into the highs.
    EXPECT_EQ(r["first_hi16"], "ok");
    EXPECT_EQ(r["second_hi16"], "ok");
    // Module UIDs count on; missing, foreign and escaping paths fail with -1.
    EXPECT_EQ(r["load_subdir"], "2");
    EXPECT_EQ(r["load_pbp"], "3");
    EXPECT_EQ(r["load_missing"], "-1");
    EXPECT_EQ(r["load_not_elf"], "-1");
    EXPECT_EQ(r["load_escape"], "-1");
    EXPECT_EQ(r["load_unmapped_path"], "-1");
    EXPECT_EQ(r["load_device"],
              "4");  // the device goes; the directory's letter case does not matter
}

TEST_F(loader_e2e, AssemblyProgramReachesTheSystemBothWays) {
    install("asm_syscall.elf");
    const run_result run_r = run({"asm_syscall.elf"});
    ASSERT_EQ(run_r.status, 0) << run_r.err;
    const std::string bytes = read_text(work / "asm.bin");
    ASSERT_EQ(bytes.size(), 16u);
    std::uint32_t words[4];
    std::memcpy(words, bytes.data(), sizeof words);
    EXPECT_EQ(words[0], 0x07000001u);  // syscall by code: sceKernelStdout
    EXPECT_EQ(words[1], 0x1234u);      // a code no function has leaves v0
    EXPECT_EQ(words[2], 0x5678u);      // a function without a handler leaves v0
    EXPECT_EQ(words[3], 0xFC00000Cu);  // the stub of sceKernelSleepThread: hle_call slot 12
}

}  // namespace
}  // namespace e2e
