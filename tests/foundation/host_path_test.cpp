/*
 * Checks how host_path maps a path written with backslashes and any letter case to the spelling
 * found on disk. The fixture builds a small mixed-case tree in a temporary directory. The table
 * test looks names up below that directory, another changes into it to try relative names, and the
 * last needs no tree because its inputs name no entry.
 */
#include "platform/host_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.h"

namespace {

class HostPathTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::filesystem::create_directories(Path("Games/Save Data"));
        WriteFile("Games/Save Data/Slot1.DAT", "x");
        WriteFile("readme.txt", "x");
    }
};

TEST_F(HostPathTest, Resolution) {
    const struct {
        const char *in, *out;  // relative to the temporary directory
    } cases[] = {
        {"Games/Save Data/Slot1.DAT", "Games/Save Data/Slot1.DAT"},  // as written
        {"Games\\Save Data\\Slot1.DAT", "Games/Save Data/Slot1.DAT"},
        {"games\\SAVE DATA\\slot1.dat", "Games/Save Data/Slot1.DAT"},
        {"GAMES/save data/", "Games/Save Data/"},
        {"README.TXT", "readme.txt"},
        {"Games\\new.bin", "Games/new.bin"},                       // missing: left as written
        {"GAMES\\Missing\\Slot1.DAT", "Games/Missing/Slot1.DAT"},  // and all below it
        {"games/./SAVE DATA/../save data/SLOT1.dat", "Games/./Save Data/../Save Data/Slot1.DAT"},
        {"readme.txt\\x", "readme.txt/x"},  // not a directory
        {"Games//Save Data", "Games//Save Data"},
    };
    // The joining character is a backslash, so rows written with forward slashes also test the
    // separator conversion.
    for (const auto& c : cases)
        EXPECT_EQ(host_path((dir + "\\" + c.in).c_str()), dir + "/" + c.out) << c.in;
}

TEST_F(HostPathTest, RelativePathsResolveFromTheCurrentDirectory) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(host_path(".\\readme.TXT"), "./readme.txt");
    EXPECT_EQ(host_path("GAMES"), "Games");
    EXPECT_EQ(host_path("nothing"), "nothing");
    // The lookups above use EXPECT, which carries on after a failure, so the process-wide current
    // directory is still put back for later tests.
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(HostPathTest, ExactNameWinsOverOtherCase) {
    // Two entries now differ only in case, so ignoring case would match both; either spelling must
    // come back as itself.
    WriteFile("Games/save data", "a file beside the directory");
    EXPECT_EQ(host_path((dir + "/Games/save data").c_str()), dir + "/Games/save data");
    EXPECT_EQ(host_path((dir + "/Games/Save Data").c_str()), dir + "/Games/Save Data");
}

TEST(HostPath, EmptyAndNull) {
    EXPECT_EQ(host_path(nullptr), "");
    EXPECT_EQ(host_path(""), "");
    EXPECT_EQ(host_path("\\"), "/");
    EXPECT_EQ(host_path("/"), "/");
}

}  // namespace
