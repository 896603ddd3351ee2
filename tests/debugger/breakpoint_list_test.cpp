// The breakpoint list: its list overrides, breakpoint files written and read byte for
// byte (with and without a header, cut short), when saving writes, and the save when
// the list is destroyed.

#include "debugger/breakpoint_list.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>

#include "foundation/temp_dir.h"

namespace {

// The host side: the save dialog answers with a prepared path (empty: cancelled).
class fake_port final : public breakpoint_list_port {
public:
    std::string answer;
    int asked = 0, destroyed = 0;
    // Returning false stands for a cancelled dialog and leaves the path as it was.
    bool ask_save_path(LBreakpointDlg&, LString* path) override {
        ++asked;
        if (answer.empty()) return false;
        *path = answer.c_str();
        return true;
    }
    void destroy_window(LBreakpointDlg&) override { ++destroyed; }
};

std::string le32(u32 v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

// One record as the file holds it, condition bytes 0..29 = seed + i.
std::string record(u32 address, u8 enabled, u32 pass, u32 hits, u8 seed, u8 kind,
                   const char* description) {
    // The fields are packed without padding: address at 0, enabled at 4, pass count at 5, hit
    // count at 9, condition at 13 and kind at 43. That makes 44 bytes, the version 0 record; a
    // description of 100 bytes brings it to 144. Passing nullptr leaves the description out.
    std::string r = le32(address) + static_cast<char>(enabled) + le32(pass) + le32(hits);
    for (int i = 0; i < BP_CONDITION_SIZE; ++i) r += static_cast<char>(seed + i);
    r += static_cast<char>(kind);
    if (description) {
        std::string d(description);
        d.resize(BP_DESCRIPTION_SIZE, '\0');
        r += d;
    }
    return r;
}

class BreakpointListTest : public TempDirTest {
protected:
    // Destroying a list saves it by force if it has entries, so clearing modified alone would not
    // prevent a write. Emptying the list does, and it happens before the base class finishes with
    // the directory.
    void TearDown() override {
        list.modified = 0;
        list.file_name = "";
        list.Clear();
        TempDirTest::TearDown();
    }
    // Indexes start at 1.
    Breakpoint* at(u32 index) { return static_cast<Breakpoint*>(list.GetAt(index)); }

    // The port is declared before the list so that it is destroyed after it: the list's destructor
    // still calls its port.
    fake_port port;
    LBreakpointDlg list;
};

TEST_F(BreakpointListTest, SavedFileHoldsAHeaderAnd144BytesABreakpoint) {
    Breakpoint* a = CreateBreakpoint(list, 0x08804000, BP_EXECUTE);
    a->pass_count = 3;
    a->hit_count = 0x01020304;
    ParseCondition(a, "r4 == 5", BP_EXECUTE);
    std::strcpy(a->description, "loop");
    // The second address is lower than the first, so the expected file also shows that entries are
    // saved in list order, not sorted by address.
    Breakpoint* b = CreateBreakpoint(list, 0x08801000, BP_WRITE);
    b->enabled = 0;
    for (int i = 0; i < BP_CONDITION_SIZE; ++i) b->condition[i] = static_cast<u8>(0x40 + i);

    ASSERT_EQ(list.SaveFile(Path("a.lst").c_str(), 0), 1);
    // The first record is spelled out because its condition holds parsed bytes, padded with zeros
    // to 30, which the counting pattern of record() cannot express. The description is 4 letters
    // and 96 zeros.
    std::string cond_a = "r\x04\x01v\x05";
    cond_a.resize(BP_CONDITION_SIZE, '\0');
    const std::string want = std::string("VER\x01", 4) +
                             (le32(0x08804000) + '\x01' + le32(3) + le32(0x01020304) + cond_a +
                              '\x00' + std::string("loop").append(96, '\0')) +
                             record(0x08801000, 0, 0, 0, 0x40, BP_WRITE, "");
    EXPECT_EQ(ReadFile("a.lst"), want);
    EXPECT_EQ(want.size(), 4u + 2 * 144);
    EXPECT_EQ(list.modified, 0);
    EXPECT_TRUE(list.file_name.IsEmpty()) << "saving does not change the file name";
}

TEST_F(BreakpointListTest, LoadedFilesComeBackByteForByte) {
    const std::string file = std::string("VER\x01", 4) +
                             record(0x08804010, 1, 2, 77, 0x10, BP_EXECUTE, "first") +
                             record(0x08900000, 0, 0, 5, 0x80, BP_WRITE, "second");
    WriteFile("in.lst", file);
    CreateBreakpoint(list, 0x1234, BP_EXECUTE);  // replaced by the load

    ASSERT_EQ(list.LoadFile(Path("in.lst").c_str()), 1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(at(1)->address, 0x08804010u);
    EXPECT_EQ(at(1)->hit_count, 77u);
    EXPECT_EQ(at(2)->kind, BP_WRITE);
    EXPECT_STREQ(at(2)->description, "second");
    EXPECT_EQ(list.modified, 0);
    EXPECT_STREQ(list.file_name.GetText(), Path("in.lst").c_str());

    // The list is unmodified after the load, so only the force argument makes this save write.
    ASSERT_EQ(list.SaveFile(Path("out.lst").c_str(), 1), 1);
    EXPECT_EQ(ReadFile("out.lst"), file);

    // Reloading by the list's own file name.
    ASSERT_EQ(list.LoadFile(list.file_name.GetText()), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_STREQ(list.file_name.GetText(), Path("in.lst").c_str());
}

TEST_F(BreakpointListTest, HeaderVersionAndTruncatedTails) {
    const std::string v0a = record(0x08804000, 1, 0, 9, 1, BP_EXECUTE, nullptr);
    const std::string v0b = record(0x08804008, 1, 0, 0, 2, BP_EXECUTE, nullptr);
    const std::string v1 = record(0x08804000, 1, 0, 0, 3, BP_EXECUTE, "d");
    struct row {
        const char* name;
        std::string content;
        int count;
        u32 second_address;
    };
    // The header is "VER" in either case plus a version byte. Without it, or with version 0,
    // records are 44 bytes; version 2 is read with the 144-byte layout of version 1. An incomplete
    // last record is dropped, even when 43 of 44 bytes are there, and the load still returns 1.
    // Files with no complete record give an empty list. The explicit string lengths keep the zero
    // byte in "ver\0".
    const row rows[] = {
        {"no header", v0a + v0b, 2, 0x08804008},
        {"lower-case header, version 0", std::string("ver\0", 4) + v0a + v0b, 2, 0x08804008},
        {"Ver header, version 2", std::string("Ver\x02", 4) + v1 + v1, 2, 0x08804000},
        {"cut inside the third record", std::string("VER\x01", 4) + v1 + v1 + v1.substr(0, 10), 2,
         0x08804000},
        {"version 0 cut", v0a + v0b + v0a.substr(0, 43), 2, 0x08804008},
        {"header only", std::string("VER\x01", 4), 0, 0},
        {"shorter than a header", "VE", 0, 0},
        {"empty", "", 0, 0},
    };
    for (const row& r : rows) {
        WriteFile("f.lst", r.content);
        ASSERT_EQ(list.LoadFile(Path("f.lst").c_str()), 1) << r.name;
        ASSERT_EQ(list.Count(), r.count) << r.name;
        if (r.count == 2) {
            EXPECT_EQ(at(2)->address, r.second_address) << r.name;
            // The first condition byte is the seed, which shows that the records were split at the
            // right offsets: 3 for v1, used in the rows that start with a capital V, and 1 for
            // v0a.
            EXPECT_EQ(at(1)->condition[0], r.content[0] == 'V' ? 3 : 1) << r.name;
        }
    }
    WriteFile("f.lst", v0a);
    ASSERT_EQ(list.LoadFile(Path("f.lst").c_str()), 1);
    EXPECT_STREQ(at(1)->description, "") << "version 0 records have no description";
    EXPECT_EQ(at(1)->hit_count, 9u);
}

TEST_F(BreakpointListTest, AFullDescriptionEndsInsideItsField) {
    std::string r = record(0x08804000, 1, 0, 0, 0, BP_EXECUTE, "");
    // Offset 44 is the start of the description. All 100 bytes are filled, leaving no terminator
    // in the file, so the loader must give up the last one for it and keep 99 characters.
    std::memset(r.data() + 44, 'x', BP_DESCRIPTION_SIZE);
    WriteFile("f.lst", std::string("VER\x01", 4) + r);
    ASSERT_EQ(list.LoadFile(Path("f.lst").c_str()), 1);
    EXPECT_EQ(std::strlen(at(1)->description), BP_DESCRIPTION_SIZE - 1u);
}

TEST_F(BreakpointListTest, AFileThatCannotBeReadLeavesTheList) {
    Breakpoint* kept = CreateBreakpoint(list, 0x08804000, BP_EXECUTE);
    list.file_name = "old.lst";
    EXPECT_EQ(list.LoadFile(nullptr), 0);
    EXPECT_EQ(list.LoadFile(Path("missing.lst").c_str()), 0);
    EXPECT_EQ(list.LoadFile(dir.c_str()), 0);  // a directory
    EXPECT_EQ(list.Count(), 1);
    // The same object is still in the list, so a failed load must not have emptied and rebuilt it.
    // The file name and the modified flag stay as well.
    EXPECT_EQ(at(1), kept);
    EXPECT_EQ(list.modified, 1);
    EXPECT_STREQ(list.file_name.GetText(), "old.lst");
}

TEST_F(BreakpointListTest, WhenSavingWritesAndWhere) {
    list.port = &port;
    // Nothing to do: an empty list, or an unmodified one without force.
    EXPECT_EQ(list.SaveFile(Path("x.lst").c_str(), 1), 1);
    Breakpoint* bp = CreateBreakpoint(list, 0x08804000, BP_EXECUTE);
    list.modified = 0;
    EXPECT_EQ(list.SaveFile(Path("x.lst").c_str(), 0), 1);
    EXPECT_FALSE(Exists("x.lst"));
    EXPECT_EQ(port.asked, 0);

    // No path and no file name: the dialog is asked; cancelling writes nothing.
    list.modified = 1;
    EXPECT_EQ(list.SaveFile(nullptr, 0), 0);
    EXPECT_EQ(list.SaveFile("", 0), 0);
    EXPECT_EQ(port.asked, 2);
    EXPECT_EQ(list.modified, 1);
    port.answer = Path("asked.lst");
    EXPECT_EQ(list.SaveFile(nullptr, 0), 1);
    EXPECT_EQ(ReadFile("asked.lst").size(), 4u + 144);
    // A path picked in the dialog serves that one save and is not kept as the list's file name.
    EXPECT_TRUE(list.file_name.IsEmpty());

    // The file name when no path is given; a file that cannot be created keeps modified.
    list.file_name = Path("named.lst").c_str();
    bp->hit_count = 1;
    list.modified = 1;
    EXPECT_EQ(list.SaveFile(nullptr, 0), 1);
    // The hit count starts at byte 13: 4 of header, 4 of address, 1 of enabled and 4 of pass
    // count.
    EXPECT_EQ(ReadFile("named.lst").substr(13, 4), le32(1));
    list.modified = 1;
    EXPECT_EQ(list.SaveFile(Path("no/such/dir.lst").c_str(), 0), 0);
    EXPECT_EQ(list.modified, 1);
    list.port = nullptr;
    list.file_name = "";
    EXPECT_EQ(list.SaveFile(nullptr, 1), 0) << "no host to ask";
}

TEST_F(BreakpointListTest, AShortWriteKeepsTheListModified) {
    CreateBreakpoint(list, 0x08804000, BP_EXECUTE);
    CreateBreakpoint(list, 0x08804004, BP_EXECUTE);
    // A file size limit stands in for a full disk: the second record is cut short.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which would end the process by default. When it is
    // ignored, the write fails with an error that SaveFile can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The first record ends at byte 4 + 144 = 148 and the second would end at 292, so the limit
    // cuts it after 52 bytes. Only the soft limit is lowered, which allows it to be raised again.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = list.SaveFile(Path("full.lst").c_str(), 0);
    // The limit holds for the whole process, so it is lifted before the results are checked and
    // before other tests write files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(list.modified, 1);
}

TEST_F(BreakpointListTest, RemovalsMarkModifiedClearForgetsTheFileName) {
    Breakpoint* a = CreateBreakpoint(list, 0x08804000, BP_EXECUTE);
    CreateBreakpoint(list, 0x08804004, BP_EXECUTE);
    list.modified = 0;
    EXPECT_EQ(list.RemoveAt(5, 1), 0);
    EXPECT_EQ(list.modified, 0);
    EXPECT_EQ(list.Remove(a, 1), 1);
    EXPECT_EQ(list.modified, 1);
    list.modified = 0;
    // With the first entry gone, the second has moved up to index 1.
    EXPECT_EQ(list.RemoveAt(1, 1), 1);
    EXPECT_EQ(list.modified, 1);
    EXPECT_EQ(list.Count(), 0);

    CreateBreakpoint(list, 0x08804000, BP_EXECUTE);
    list.file_name = "a.lst";
    list.modified = 0;
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.file_name.IsEmpty());
    EXPECT_EQ(list.modified, 0);
}

TEST_F(BreakpointListTest, EnableAllAndDisableAllMarkAChange) {
    CreateBreakpoint(list, 0x08804000, BP_EXECUTE);
    // One entry starts disabled, so the first call changes only the other; the second call finds
    // nothing to change and must leave modified at 0.
    CreateBreakpoint(list, 0x08804004, BP_EXECUTE)->enabled = 0;
    list.modified = 0;
    list.SetAllEnabled(0);
    EXPECT_EQ(at(1)->enabled + at(2)->enabled, 0);
    EXPECT_EQ(list.modified, 1);
    list.modified = 0;
    list.SetAllEnabled(0);
    EXPECT_EQ(list.modified, 0) << "nothing changed";
    list.SetAllEnabled(1);
    EXPECT_EQ(at(1)->enabled + at(2)->enabled, 2);
    EXPECT_EQ(list.modified, 1);
}

TEST_F(BreakpointListTest, ChangesReachTheDebugger) {
    int calls = 0;
    list.on_change_user = &calls;
    // The lambda captures nothing, so that it can convert to a plain function pointer; the counter
    // reaches it through on_change_user. Loading a file without records still counts as a change.
    list.on_change = [](void* user) { ++*static_cast<int*>(user); };
    list.Changed();
    WriteFile("f.lst", std::string("VER\x01", 4));
    list.LoadFile(Path("f.lst").c_str());
    EXPECT_EQ(calls, 2);
}

TEST_F(BreakpointListTest, DestructionSavesALoadedListAndClosesTheWindow) {
    WriteFile("f.lst", std::string("VER\x01", 4) + record(0x08804000, 1, 0, 0, 0, 0, ""));
    {
        LBreakpointDlg owned;
        owned.port = &port;
        ASSERT_EQ(owned.LoadFile(Path("f.lst").c_str()), 1);
        // Writing the field directly does not set modified, so the new count reaches the file only
        // through the forced save at the closing brace.
        static_cast<Breakpoint*>(owned.GetAt(1))->hit_count = 42;
    }
    EXPECT_EQ(ReadFile("f.lst").substr(13, 4), le32(42)) << "forced: written though unmodified";
    EXPECT_EQ(port.destroyed, 1);
    EXPECT_EQ(port.asked, 0);

    // With no file name the user is asked for one.
    port.answer = Path("new.lst");
    {
        LBreakpointDlg owned;
        owned.port = &port;
        // This list was never loaded and has no file name, so its destructor has to go through the
        // dialog.
        CreateBreakpoint(owned, 0x08804000, BP_EXECUTE);
    }
    EXPECT_EQ(port.asked, 1);
    EXPECT_EQ(ReadFile("new.lst").size(), 4u + 144);
    // An empty list writes nothing and asks nothing.
    {
        LBreakpointDlg owned;
        owned.port = &port;
    }
    EXPECT_EQ(port.asked, 1);
}

}  // namespace
