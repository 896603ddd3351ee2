/*
 * Checks the settings store against real files: a test writes exact bytes to Settings.ini, opens a
 * section by its key path, reads or writes values, then compares the whole file byte for byte.
 * OpenWith and Ini frame most of the tests, and because Ini closes the store, another OpenWith has
 * to come before the next read or write. Later tests replace the store's file factory and message
 * callback to reach a failing truncation, feed it malformed files, and check how the settings
 * directory is chosen. A stored line has the form name=,type,value with a CR LF ending, and the
 * expected strings spell that out.
 */
#include "shell/settings_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/temp_dir.h"

namespace {

// The first component names the file, Settings.ini, and the rest joined by underscores names the
// section, [Oru_Settings_RecentFile]. The expected files below depend on that mapping.
constexpr const char* kRecentPath = "Settings\\Oru\\Settings\\RecentFile";

// Ten recent-file lines as the program writes them.
std::string recent_section() {
    std::string s = "[Oru_Settings_RecentFile]\r\n";
    for (int i = 0; i < 10; ++i) {
        // File0 to File3 get a path and File4 to File9 an empty value, so the rewriting test has
        // both filled and empty lines around the one it changes.
        s += "File" + std::to_string(i) + "=,1," + (i < 4 ? "/games/g" + std::to_string(i) : "") +
             "\r\n";
    }
    return s;
}

class SettingsStoreTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store = std::make_unique<settings_store>(dir);
    }
    // Writes content as Settings.ini and opens the recent-files section in it.
    void OpenWith(const std::string& content, const char* key_path = kRecentPath) {
        WriteFile("Settings.ini", content);
        // A fatal assertion inside a helper returns from the helper alone, so the calling test
        // carries on after a failed open and fails again at its next store call.
        ASSERT_TRUE(store->open_store(key_path, false));
    }
    // Closes the store before reading, so the comparison sees what is left on disk once the store
    // has let go of the file. The store must be opened again before further reads or writes.
    std::string Ini() {
        store->close_store();
        return ReadFile("Settings.ini");
    }
    std::unique_ptr<settings_store> store;
};

TEST_F(SettingsStoreTest, RewritingOneValueKeepsEveryOtherByte) {
    const std::string tail = "[Other]\r\nK=,4,0000000A\r\n";
    OpenWith(recent_section() + tail);
    // The new value has 25 bytes where the old one had 9, so everything from File4 on, the [Other]
    // section included, has to move 16 bytes further without being changed.
    ASSERT_TRUE(store->write_string("File3", "/x/a-much-longer-path.pbp"));
    std::string want = recent_section();
    want.replace(want.find("/games/g3"), 9, "/x/a-much-longer-path.pbp");
    EXPECT_EQ(Ini(), want + tail);

    // A shorter value cuts the file to fit: nothing of the old line is left behind.
    OpenWith(recent_section() + tail);
    ASSERT_TRUE(store->write_string("File3", ""));
    want = recent_section();
    want.replace(want.find("/games/g3"), 9, "");
    EXPECT_EQ(Ini(), want + tail);
}

TEST_F(SettingsStoreTest, NewKeyTakesTheEmptyLineThatEndsTheSection) {
    OpenWith("[Oru_Settings_RecentFile]\r\nFile0=,1,a\r\n\r\n[B]\r\nFile1=,1,b\r\n");
    // File1 does exist, but under [B]. Finding it here would make the next write change another
    // section's key.
    EXPECT_FALSE(store->find_key("File1"));  // the search ends at the empty line
    ASSERT_TRUE(store->write_string("File1", "new"));
    EXPECT_EQ(Ini(),
              "[Oru_Settings_RecentFile]\r\nFile0=,1,a\r\nFile1=,1,new\r\n[B]\r\nFile1=,1,b\r\n");

    // An empty line of a bare LF is taken the same way, and only it.
    OpenWith("[Oru_Settings_RecentFile]\r\nFile0=,1,a\r\n\nX=,1,b\r\n");
    // The empty line is one byte here instead of two. The new line replaces that byte, and X,
    // which follows at once, must keep its first character.
    ASSERT_TRUE(store->write_string("File1", "new"));
    EXPECT_EQ(Ini(), "[Oru_Settings_RecentFile]\r\nFile0=,1,a\r\nFile1=,1,new\r\nX=,1,b\r\n");
}

TEST_F(SettingsStoreTest, NewKeyBeforeTheNextSectionHeader) {
    OpenWith("[Oru_Settings_RecentFile]\r\nFile0=,1,a\r\n[B]\r\nX=,1,b\r\n");
    // With no empty line to reuse, the new line has to be inserted and [B] moved back. Written
    // after the header instead, File1 would belong to the wrong section.
    ASSERT_TRUE(store->write_string("File1", "c"));
    EXPECT_EQ(Ini(), "[Oru_Settings_RecentFile]\r\nFile0=,1,a\r\nFile1=,1,c\r\n[B]\r\nX=,1,b\r\n");
}

TEST_F(SettingsStoreTest, MissingSectionIsAppendedWithItsKey) {
    OpenWith("[Other]\r\nX=,1,b\r\n");
    ASSERT_TRUE(store->write_string("File0", "/g.pbp"));
    EXPECT_EQ(Ini(), "[Other]\r\nX=,1,b\r\n[Oru_Settings_RecentFile]\r\nFile0=,1,/g.pbp\r\n");

    // A last line without its LF does not swallow the header.
    OpenWith("[Other]\r\nX=,1,b");
    // No key is written here: opening alone has already added the section header. The unfinished
    // line first gets its CR LF, as otherwise the header would become part of X's value.
    EXPECT_EQ(Ini(), "[Other]\r\nX=,1,b\r\n[Oru_Settings_RecentFile]\r\n");
}

TEST_F(SettingsStoreTest, CreateMakesTheFileAndOnlyWhenAsked) {
    EXPECT_FALSE(store->open_store(kRecentPath, false));
    EXPECT_FALSE(Exists("Settings.ini"));
    ASSERT_TRUE(store->open_store(kRecentPath, true));
    EXPECT_EQ(store->path(), Path("Settings.ini"));
    // An empty value still produces a whole line, so a key that is present but empty differs from
    // one that is missing.
    ASSERT_TRUE(store->write_string("File0", ""));
    EXPECT_EQ(Ini(), "[Oru_Settings_RecentFile]\r\nFile0=,1,\r\n");
}

TEST_F(SettingsStoreTest, KeyPathNamesFileAndSection) {
    // Forward slashes, a trailing slash and letter case do not change the section.
    OpenWith("[oru_settings_recentfile]\r\nFile0=,1,x\r\n", "Settings/Oru/Settings/RecentFile/");
    EXPECT_EQ(store->read_string("File0", "").GetText(), std::string("x"));
    store->close_store();
    // Without a separator there is no section: keys are found from the file's start.
    WriteFile("Top.ini", "K=,4,00000007\r\n");
    // The whole path is the file name here, and the store adds the .ini extension itself.
    ASSERT_TRUE(store->open_store("Top", false));
    EXPECT_EQ(store->read_int("K", 0), 7u);
}

TEST_F(SettingsStoreTest, KeysMatchWithoutRegardToCase) {
    OpenWith("[Oru_Settings_RecentFile]\r\nFILE0=,1,/a.pbp\r\n");
    EXPECT_STREQ(store->read_string("File0", "").GetText(), "/a.pbp");
    // The lookup ignores case, so this rewrites the value of FILE0 and does not add a second line
    // named file0.
    ASSERT_TRUE(store->write_string("file0", "/b.pbp"));
    EXPECT_EQ(Ini(), "[Oru_Settings_RecentFile]\r\nFILE0=,1,/b.pbp\r\n");  // the key as it was
}

// The number between the commas is the value's type: 1 for a string, 3 for bytes, 4 for an
// integer. Bytes become two hex digits each in memory order, while an integer is written as eight
// digits from its value, so 10 gives 0000000A whatever the machine's byte order.
TEST_F(SettingsStoreTest, ValueLinesByType) {
    const std::uint8_t bytes[] = {0x01, 0xAB};
    const std::uint32_t ten = 10;
    struct Case {
        const void* data;
        // Counted in bytes without a terminating null: "C:\a b" has 6.
        std::int32_t length;
        int type;
        const char* line;
    } cases[] = {
        {"C:\\a b", 6, kSettingsString, "K=,1,C:\\a b\r\n"},
        {bytes, 2, kSettingsBytes, "K=,3,01AB\r\n"},
        {&ten, 4, kSettingsInt, "K=,4,0000000A\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        OpenWith("");
        ASSERT_TRUE(store->write_value("K", c.data, c.length, c.type));
        EXPECT_EQ(Ini(), std::string("[Oru_Settings_RecentFile]\r\n") + c.line);
    }

    OpenWith("[Oru_Settings_RecentFile]\r\nS=,1,C:\\a b\r\nB=,3,01AB\r\nI=,4,0000000A\r\n");
    EXPECT_STREQ(store->read_string("S", "").GetText(), "C:\\a b");
    std::uint8_t out[2] = {};
    EXPECT_EQ(store->read_bytes("B", out, 2), 2);
    EXPECT_EQ(std::memcmp(out, bytes, 2), 0);
    // The stored value has two bytes and the buffer one. The reader reports -1 and does not hand
    // back a partial value.
    EXPECT_EQ(store->read_bytes("B", out, 1), -1);  // does not fit
    int type = 0;
    // The length goes in as the buffer's capacity and comes out as the value's size, so it must be
    // set before each call.
    std::int32_t len = 5;
    char small[5];
    EXPECT_FALSE(store->read_value("S", small, &type, &len));  // 6 bytes do not fit in 5
    len = 0;
    // A null buffer with length 0 asks for the type and size alone, which lets a caller allocate
    // before reading: this one gets type string and 6 bytes.
    EXPECT_TRUE(store->read_value("S", nullptr, &type, &len));
    EXPECT_EQ(type, kSettingsString);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(store->read_int("I", 0), 10u);
    // A reader of another type gives its default.
    EXPECT_EQ(store->read_int("S", 77), 77u);
    EXPECT_STREQ(store->read_string("I", "d").GetText(), "d");
    EXPECT_EQ(store->read_bytes("I", out, 2), -1);
    EXPECT_EQ(store->read_int("Missing", 5), 5u);
}

TEST_F(SettingsStoreTest, FloatsAreStringsInTheCLocaleForm) {
    OpenWith("");
    ASSERT_TRUE(store->write_float("F", 1.5f));
    EXPECT_FLOAT_EQ(store->read_float("F", 0), 1.5f);
    EXPECT_FLOAT_EQ(store->read_float("Missing", 2.25f), 2.25f);
    // A float has no type number of its own. It is stored as type 1 with six decimals, so 1.5
    // becomes the text 1.500000.
    EXPECT_EQ(Ini(), "[Oru_Settings_RecentFile]\r\nF=,1,1.500000\r\n");
}

TEST_F(SettingsStoreTest, BracketInsideAValueIsNotAHeader) {
    OpenWith("[Oru_Settings_RecentFile]\r\nFile0=,1,/g/[demo]/a.pbp\r\nFile1=,1,b\r\n");
    // A bracket opens a header at the start of a line and nowhere else. If the one inside the path
    // counted, the section would seem to end within File0's value.
    ASSERT_TRUE(store->write_string("File0", "/c.pbp"));
    EXPECT_EQ(Ini(), "[Oru_Settings_RecentFile]\r\nFile0=,1,/c.pbp\r\nFile1=,1,b\r\n");
}

// A CR or LF would end the value early, an equals sign would end the name early, and a leading
// bracket would make the line look like a header. The final comparison shows that a refused write
// leaves the file untouched.
TEST_F(SettingsStoreTest, RefusesWhatCouldNotBeReadBackAsOneLine) {
    const std::string before = "[Oru_Settings_RecentFile]\r\nFile0=,1,a\r\n";
    OpenWith(before);
    const std::uint32_t v = 1;
    EXPECT_FALSE(store->write_string("File0", "a\nb"));
    EXPECT_FALSE(store->write_string("File0", "a\rb"));
    EXPECT_FALSE(store->write_string("K=2", "x"));
    EXPECT_FALSE(store->write_string("[K", "x"));
    // An integer must come with exactly four bytes. The next call has the right length, so it is
    // the type 2 that gets it refused.
    EXPECT_FALSE(store->write_value("K", &v, 2, kSettingsInt));
    EXPECT_FALSE(store->write_value("K", &v, 4, 2));
    EXPECT_EQ(Ini(), before);
}

// A file whose truncation fails, as a full or locked disk would make it.
class NoTruncateFile : public LFile {
public:
    using LFile::LFile;
    // Returning 0 reports the failure, and the file keeps its length. The rest of LFile works as
    // usual.
    std::int32_t SetSize(std::uint32_t) override { return 0; }
};

struct Shown {
    std::vector<std::string> texts, captions;
};

TEST_F(SettingsStoreTest, FailedTruncationIsShownAndTheWriteGoesOn) {
    WriteFile("Settings.ini", "[Oru_Settings_RecentFile]\r\nFile0=,1,abc\r\nFile1=,1,x\r\n");
    Shown shown;
    // The factory has to be in place before open_store, which is where the file gets opened.
    store->make_file = [](const char* path) -> LFile* { return new NoTruncateFile(path); };
    store->message_user = &shown;
    // The lambda captures nothing, so the record of messages reaches it through the user pointer.
    store->message = [](void* user, const char* text, const char* caption) {
        static_cast<Shown*>(user)->texts.push_back(text);
        static_cast<Shown*>(user)->captions.push_back(caption);
    };
    ASSERT_TRUE(store->open_store(kRecentPath, false));
    // The new value is as long as the old one, so the file needs no cutting and its bytes come out
    // right although the truncation fails.
    ASSERT_TRUE(store->write_string("File0", "xyz"));
    ASSERT_EQ(shown.texts.size(), 1u);
    EXPECT_EQ(shown.texts[0], "Un error occuring in SetEndOfFile");
    EXPECT_EQ(shown.captions[0], "Tarvo Emulator");
    EXPECT_EQ(Ini(), "[Oru_Settings_RecentFile]\r\nFile0=,1,xyz\r\nFile1=,1,x\r\n");
}

// Garbled, cut and oversized files: every reader gives a value or its default and
// never reads outside a buffer (the sanitizer build watches).
TEST_F(SettingsStoreTest, GarbledFilesReadWithoutHarm) {
    const std::string header = "[Oru_Settings_RecentFile]\r\n";
    // The length is passed explicitly because a string built from the literal alone would stop at
    // the embedded null. The reader is expected to stop there and give "a".
    const std::string nul("K=,1,a\0b\r\n", 10);
    struct Case {
        std::string content;
        const char* string;    // read_string("K", "d")
        // An integer needs all eight digits: "0000000A" reads as 10 even without a CR, while "12"
        // gives the default 99. The type must be a single known digit, so "1x" and "11" give
        // defaults too.
        std::uint32_t number;  // read_int("K", 99)
    } cases[] = {
        {header + "K=", "d", 99},
        {header + "K=,1", "d", 99},
        {header + "K=,1,abc", "abc", 99},                      // no CR: the value runs to the end
        {header + "K=,1,abc\nL=,1,x\r\n", "abc\nL=,1,x", 99},  // runs on to the next CR
        {header + "K=,4,12", "d", 99},
        {header + "K=,4,ZZZZZZZZ\r\n", "d", 99},
        {header + "K=,4,0000000A", "d", 10},
        {header + "K=,3,0", "d", 99},
        {header + "K=,3,ZZ\r\n", "d", 99},
        {header + "K=,x,abc\r\n", "d", 99},
        {header + "K=,1x,abc\r\n", "d", 99},
        {header + "K=,11,abc\r\n", "d", 99},
        {header + "K=,,\r\n", "d", 99},
        {header + nul, "a", 99},
        {header + std::string(2000, 'K') + "=,1,long\r\nK=,1,ok\r\n", "ok", 99},
        {header + "K=,1," + std::string(settings_store::kValueMax + 10, 'v'), "d", 99},
        {"[Oru_Settings_RecentFile\r\nK=,1,x\r\n", "d", 99},
        {"[" + std::string(3000, 'O') + "]\r\nK=,1,x\r\n", "d", 99},
        {std::string("\xff\xfe[\0]\n\n,,,=,=\r\r\r", 15), "d", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 60));
        OpenWith(c.content);
        EXPECT_EQ(std::string(store->read_string("K", "d").GetText()), c.string);
        EXPECT_EQ(store->read_int("K", 99), c.number);
        std::uint8_t small[1];
        // The results of this and the next calls are ignored. They run so that an access outside
        // these one-byte buffers would show up.
        store->read_bytes("K", small, 1);
        store->read_float("K", 0);
        int type;
        std::int32_t len = 0;
        char one[1];
        store->read_value("K", one, &type, &len);  // a zero-byte buffer never overflows
        store->close_store();
    }
}

// An existing directory beside the executable wins and comes back unchanged. Otherwise the first
// environment entry is used with /oru added, provided it is an absolute path. After that comes the
// home entry with /.config/oru, and with neither the result is empty.
TEST(SettingsLocation, BesideTheExecutableOrTheUsersConfig) {
    const std::string tmp = testing::TempDir();
    struct Case {
        std::string exe_dir;
        settings_env env;
        std::string want;
    } cases[] = {
        {tmp, {"/x/cfg", "/home/u"}, tmp},
        {"/no/such/dir", {"/x/cfg", "/home/u"}, "/x/cfg/oru"},
        {"/no/such/dir", {"relative", "/home/u"}, "/home/u/.config/oru"},
        {"/no/such/dir", {"", "/home/u"}, "/home/u/.config/oru"},
        {"/no/such/dir", {nullptr, "/home/u"}, "/home/u/.config/oru"},
        {"/proc/self/exe", {"/x/cfg", nullptr}, "/x/cfg/oru"},  // not a directory
        {"", {nullptr, nullptr}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe_dir);
        EXPECT_EQ(settings_directory(c.exe_dir, c.env), c.want);
    }
    EXPECT_FALSE(executable_directory().empty());
}

TEST_F(SettingsStoreTest, CreateMakesTheConfigDirectory) {
    const std::string cfg = settings_directory("/no/such/dir", {dir.c_str(), nullptr});
    settings_store fallback(cfg);
    // Nothing has made the oru directory yet, so opening with create set must make the directory
    // before the file.
    ASSERT_TRUE(fallback.open_store(kRecentPath, true));
    fallback.close_store();
    EXPECT_TRUE(Exists("oru/Settings.ini"));
}

}  // namespace
