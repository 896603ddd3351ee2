/*
 * Checks how the recent-files list and the shell options pass through one Settings.ini in a
 * temporary folder. Lists are filled, saved through a settings_store, then checked either as exact
 * file text or by loading them back. Entries run oldest first, with File0 the oldest. Both
 * sections share the file, so saving one must leave the other's text untouched. Tests for odd
 * input write the file by hand before loading.
 */
#include "shell/recent_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/temp_dir.h"

namespace {

std::vector<std::string> entries(LStringList& list) {
    std::vector<std::string> out;
    // GetString counts from 1, so the loop runs up to and including Count.
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(list.Count()); ++i) {
        out.push_back(list.GetString(i)->GetText());
    }
    return out;
}

// Builds the exact section text a save must give. There are ten lines whatever the list holds:
// with two paths, File2 to File9 are still written, with nothing after the type.
std::string recent_lines(const std::vector<std::string>& paths) {
    std::string s = "[Oru_Settings_RecentFile]\r\n";
    for (int i = 0; i < 10; ++i) {
        s += "File" + std::to_string(i) + "=,1," +
             (i < static_cast<int>(paths.size()) ? paths[i] : "") + "\r\n";
    }
    return s;
}

class RecentFilesTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store = std::make_unique<settings_store>(dir);
        // Adding to a fresh list needs the limit set by hand; a load sets it itself, as the first
        // test checks.
        list.limit = kRecentFilesLimit;
    }
    std::unique_ptr<settings_store> store;
    LStringList list;
};

TEST_F(RecentFilesTest, SaveThenLoadTwoEntries) {
    recent_files_add(list, "/games/first.pbp");
    recent_files_add(list, "/games/second game/EBOOT.PBP");
    ASSERT_TRUE(recent_files_save(list, *store));
    EXPECT_EQ(ReadFile("Settings.ini"),
              recent_lines({"/games/first.pbp", "/games/second game/EBOOT.PBP"}));

    LStringList loaded;
    recent_files_load(loaded, *store);
    EXPECT_EQ(loaded.limit, kRecentFilesLimit);
    EXPECT_EQ(entries(loaded),
              (std::vector<std::string>{"/games/first.pbp", "/games/second game/EBOOT.PBP"}));

    // Saving again rewrites the same ten lines in place.
    recent_files_add(loaded, "/third.pbp");
    ASSERT_TRUE(recent_files_save(loaded, *store));
    EXPECT_EQ(ReadFile("Settings.ini"),
              recent_lines({"/games/first.pbp", "/games/second game/EBOOT.PBP", "/third.pbp"}));
}

TEST_F(RecentFilesTest, NoDuplicateAndTheEleventhDropsTheOldest) {
    EXPECT_TRUE(recent_files_add(list, "/a"));
    EXPECT_FALSE(recent_files_add(list, "/a"));
    EXPECT_TRUE(recent_files_add(list, "/A"));  // paths are case-sensitive
    EXPECT_FALSE(recent_files_add(list, ""));
    EXPECT_FALSE(recent_files_add(list, "/a\nb"));  // would not fit on one line
    // Starting again from an empty list makes /p11 the first add to go past the limit of ten.
    list.Clear();

    std::vector<std::string> want;
    for (int i = 1; i <= 11; ++i) {
        ASSERT_TRUE(recent_files_add(list, ("/p" + std::to_string(i)).c_str()));
        // Eleven adds leave /p2 to /p11, so /p1 is left out of the expected list.
        if (i > 1) want.push_back("/p" + std::to_string(i));
    }
    EXPECT_EQ(entries(list), want);  // oldest first: the menu shows the last first

    ASSERT_TRUE(recent_files_save(list, *store));
    LStringList loaded;
    recent_files_load(loaded, *store);
    EXPECT_EQ(entries(loaded), want);
}

TEST_F(RecentFilesTest, LoadSkipsRepeatsStopsAtTheFirstEmptyAndKeepsTheLastTen) {
    // The repeated /a is skipped without ending the scan, so /b is still read. The empty File3
    // does end it, and /c in File4 is never reached.
    WriteFile("Settings.ini",
              "[Oru_Settings_RecentFile]\r\nFile0=,1,/a\r\nFile1=,1,/a\r\nFile2=,1,/b\r\n"
              "File3=,1,\r\nFile4=,1,/c\r\n");
    recent_files_load(list, *store);
    EXPECT_EQ(entries(list), (std::vector<std::string>{"/a", "/b"}));

    std::string many = "[Oru_Settings_RecentFile]\r\n";
    std::vector<std::string> want;
    // Twelve lines are more than a save writes. Loading must read past File9 and drop from the
    // front, leaving /m2 to /m11.
    for (int i = 0; i < 12; ++i) {
        many += "File" + std::to_string(i) + "=,1,/m" + std::to_string(i) + "\r\n";
        if (i >= 2) want.push_back("/m" + std::to_string(i));
    }
    WriteFile("Settings.ini", many);
    // The same store has to see the rewritten file, so a load can't rely on text kept from the one
    // before.
    recent_files_load(list, *store);
    EXPECT_EQ(entries(list), want);
}

TEST_F(RecentFilesTest, MissingFileLeavesTheListEmptyAndMakesNoFile) {
    // This entry is never saved. It shows that a load replaces what the list held, even when there
    // is nothing to read.
    recent_files_add(list, "/old");
    recent_files_load(list, *store);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(Exists("Settings.ini"));
}

TEST_F(RecentFilesTest, OptionsLiveBesideTheRecentFilesSection) {
    recent_files_add(list, "/games/first.pbp");
    ASSERT_TRUE(recent_files_save(list, *store));
    const std::string recent = ReadFile("Settings.ini");

    EXPECT_TRUE(options_load(*store).limit_60_fps);  // defaults while nothing is stored
    EXPECT_EQ(options_load(*store).window_size, 1);

    // Only the first two fields are given, so sound keeps its default and is stored as 1.
    ASSERT_TRUE(options_save(*store, shell_options{false, 3}));
    EXPECT_EQ(ReadFile("Settings.ini"), recent +
                                            "[Oru_Settings_Options]\r\nLimitFps=,4,00000000\r\n"
                                            "WindowSize=,4,00000003\r\nSound=,4,00000001\r\n");
    shell_options back = options_load(*store);
    EXPECT_FALSE(back.limit_60_fps);
    EXPECT_EQ(back.window_size, 3);

    // Saving both again in either order changes only the values.
    ASSERT_TRUE(options_save(*store, shell_options{true, 2}));
    ASSERT_TRUE(recent_files_save(list, *store));
    EXPECT_EQ(ReadFile("Settings.ini"), recent +
                                            "[Oru_Settings_Options]\r\nLimitFps=,4,00000001\r\n"
                                            "WindowSize=,4,00000002\r\nSound=,4,00000001\r\n");
    LStringList loaded;
    recent_files_load(loaded, *store);
    EXPECT_EQ(entries(loaded), entries(list));

    // Options written first: the recent-files section appended after them stays as written.
    const std::string options =
        "[Oru_Settings_Options]\r\nLimitFps=,4,00000001\r\nWindowSize=,4,00000004\r\n";
    // This section has no Sound line. With the recent files saved next, the options are no longer
    // last in the file, so the save must insert Sound at the end of its own section and not at the
    // end of the file.
    WriteFile("Settings.ini", options);
    ASSERT_TRUE(recent_files_save(list, *store));
    ASSERT_TRUE(options_save(*store, shell_options{false, 1}));
    EXPECT_EQ(ReadFile("Settings.ini"),
              "[Oru_Settings_Options]\r\nLimitFps=,4,00000000\r\n"
              "WindowSize=,4,00000001\r\nSound=,4,00000001\r\n" +
                  recent);
}

TEST_F(RecentFilesTest, OutOfRangeWindowSizeKeepsTheDefault) {
    // Bad sizes fall back to 1 and are not clamped to the nearest good one: 3 is a valid size, so
    // clamping 5 would give at least 3. FFFFFFFF is -1 when read as signed.
    for (const char* size : {"00000000", "00000005", "FFFFFFFF"}) {
        SCOPED_TRACE(size);
        WriteFile("Settings.ini",
                  std::string("[Oru_Settings_Options]\r\nWindowSize=,4,") + size + "\r\n");
        EXPECT_EQ(options_load(*store).window_size, 1);
    }
}

}  // namespace
