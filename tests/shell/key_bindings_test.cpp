// The pad's bindings and the Sound option in Settings.ini.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/temp_dir.h"
#include "shell/recent_files.h"
#include "shell/settings_store.h"

namespace {

class key_bindings_test : public TempDirTest {
protected:
    std::string ini() const { return ReadFile("Settings.ini"); }
    std::string ReadFile(const std::string& name) const {
        // Binary mode keeps each \r\n as it is on disk, which the expected strings spell out. A
        // file that can't be opened reads as an empty string.
        std::ifstream f(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
};

TEST_F(key_bindings_test, bindings_round_trip_and_leave_the_recent_files_alone) {
    // A settings file with recent files and options already in it.
    settings_store store(dir);
    LStringList recent;
    recent.AddString(LString("/games/a.pbp"));
    recent.AddString(LString("/games/b.pbp"));
    ASSERT_TRUE(recent_files_save(recent, store));
    shell_options options;
    options.sound = false;
    ASSERT_TRUE(options_save(store, options));
    const std::string before = ini();
    const size_t recent_at = before.find("[Oru_Settings_RecentFile]");
    ASSERT_NE(recent_at, std::string::npos);
    // The search starts one past the section's own bracket and ends at the next header. If this is
    // the last section, find gives npos and substr simply stops at the end of the text.
    const size_t recent_end = before.find('[', recent_at + 1);
    const std::string recent_section = before.substr(recent_at, recent_end - recent_at);

    pad_bindings b = default_pad_bindings();
    bind_key(b, PAD_CROSS, 0x5A);
    bind_key(b, PAD_STICK_UP, 0);
    bind_controller(b, PAD_START, CONTROLLER_GUIDE);
    // No button is a stored value too, written as FFFFFFFF. It has to load back as such and not
    // count as missing, or the default button would return.
    bind_controller(b, PAD_LEFT, CONTROLLER_NONE);
    ASSERT_TRUE(bindings_save(store, b));

    const std::string after = ini();
    EXPECT_NE(after.find("[Oru_Settings_Keys]\r\n"), std::string::npos);
    EXPECT_NE(after.find("Cross=,4,0000005A\r\n"), std::string::npos);
    EXPECT_NE(after.find("PadLeft=,4,FFFFFFFF\r\n"), std::string::npos);
    EXPECT_NE(after.find(recent_section), std::string::npos) << after;
    EXPECT_EQ(after.compare(0, before.size(), before), 0);  // only appended to

    // A second store on the same folder makes the values come from the file, not from anything the
    // first store may hold.
    settings_store again(dir);
    const pad_bindings loaded = bindings_load(again);
    for (int c = 0; c < PAD_CONTROLS; ++c) {
        EXPECT_EQ(loaded.key[c], b.key[c]) << pad_controls[c].key;
        EXPECT_EQ(loaded.controller[c], b.controller[c]) << pad_controls[c].key;
    }
    EXPECT_FALSE(options_load(again).sound);
}

TEST_F(key_bindings_test, missing_or_bad_values_keep_the_defaults) {
    settings_store none(dir);
    const pad_bindings d = default_pad_bindings();
    const pad_bindings fresh = bindings_load(none);  // no file at all
    EXPECT_EQ(std::memcmp(&fresh, &d, sizeof d), 0);
    EXPECT_TRUE(options_load(none).sound);

    // Type 4 carries eight hex digits and type 1 carries text, so Down fails on its type while Up
    // and PadUp fail on their range. Each value is judged alone: PadDown's 0x0E, 14, still loads
    // beside three refused neighbours.
    WriteFile("Settings.ini",
              "[Oru_Settings_Keys]\r\nUp=,4,00000100\r\nPadUp=,4,0000000F\r\n"
              "Down=,1,12\r\nPadDown=,4,0000000E\r\n");
    settings_store store(dir);
    const pad_bindings b = bindings_load(store);
    EXPECT_EQ(b.key[PAD_UP], d.key[PAD_UP]);                   // above 0xFF
    EXPECT_EQ(b.controller[PAD_UP], d.controller[PAD_UP]);     // no button 15
    EXPECT_EQ(b.key[PAD_DOWN], d.key[PAD_DOWN]);               // not an integer
    EXPECT_EQ(b.controller[PAD_DOWN], CONTROLLER_DPAD_RIGHT);  // a good value is kept
}

}  // namespace
