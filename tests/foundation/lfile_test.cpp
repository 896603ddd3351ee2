/*
 * Exercises LFile against real files in a temporary directory: opening by disposition and access
 * mask, reading, writing, seeking, resizing and closing. Most tests write a file with the fixture,
 * act on it through LFile, then compare return values and the bytes left on disk. Access rights
 * are tested by the counts that Read and Write return, since a refused transfer yields 0. The
 * later tests cover name handling, formatted output and the scope that confines a lookup to the
 * current directory.
 */
#include "foundation/lfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace {

using LFileTest = TempDirTest;

// The outcome depends on the disposition and on whether the file was there before. The last two
// rows use values just outside the defined range of 1 to 5; they must fail and leave the content
// alone.
TEST_F(LFileTest, DispositionsOnMissingAndExistingFiles) {
    const struct {
        std::uint32_t disposition;
        bool existing, opens;
        const char* content_after;  // null: the file must not exist
    } cases[] = {
        {OPEN_EXISTING, false, false, nullptr},
        {OPEN_EXISTING, true, true, "old"},
        {CREATE_ALWAYS, false, true, ""},
        {CREATE_ALWAYS, true, true, ""},
        {OPEN_ALWAYS, false, true, ""},
        {OPEN_ALWAYS, true, true, "old"},
        {CREATE_NEW, true, false, "old"},
        {TRUNCATE_EXISTING, false, false, nullptr},
        {0, true, false, "old"},
        {6, true, false, "old"},
    };
    for (const auto& c : cases) {
        // The name joins the disposition and the starting state, for example "f3e" for
        // OPEN_EXISTING on an existing file, so no row finds a file left by another.
        const std::string name = "f" + std::to_string(c.disposition) + (c.existing ? "e" : "m");
        if (c.existing) WriteFile(name, "old");
        LFile f(Path(name).c_str());
        EXPECT_EQ(f.Open(GENERIC_READ | GENERIC_WRITE, c.disposition, 0), c.opens ? 1 : 0) << name;
        EXPECT_EQ(f.IsOpen(), c.opens ? 1 : 0);
        f.Close();
        if (c.content_after)
            EXPECT_EQ(ReadFile(name), c.content_after) << name;
        else
            EXPECT_FALSE(Exists(name)) << name;
    }
}

TEST_F(LFileTest, CreateAlwaysWithNoAccessStillTruncates) {
    WriteFile("t", "content");
    LFile f(Path("t").c_str());
    // Access 0 still gives an open file, and the truncation belongs to the disposition rather than
    // to the write right; the transfers below are refused all the same.
    ASSERT_EQ(f.Open(0, CREATE_ALWAYS, 0), 1);
    char b[4];
    EXPECT_EQ(f.Write("x", 1), 0u);
    EXPECT_EQ(f.Read(b, 4), 0u);
    f.Close();
    EXPECT_EQ(ReadFile("t"), "");
}

TEST_F(LFileTest, AccessMaskDecidesWhatReadAndWriteMayDo) {
    const struct {
        std::uint32_t access;
        std::uint32_t read, written;
    } cases[] = {
        {0, 0, 0},
        {GENERIC_READ, 5, 0},
        {GENERIC_WRITE, 0, 2},
        {FILE_APPEND_DATA, 0, 2},
        {GENERIC_READ | GENERIC_WRITE, 5, 2},
    };
    for (const auto& c : cases) {
        // Written afresh for each row because some rows change it. Otherwise the GENERIC_WRITE row
        // would leave "XYllo", the append row "XYlloXY", and the last row would read 7 bytes
        // instead of 5.
        WriteFile("a", "hello");
        LFile f(Path("a").c_str());
        ASSERT_EQ(f.Open(c.access, OPEN_EXISTING, 0), 1) << c.access;
        char b[8] = {};
        EXPECT_EQ(f.Read(b, sizeof b), c.read) << c.access;
        EXPECT_EQ(f.Write("XY", 2), c.written) << c.access;
    }
}

TEST_F(LFileTest, OpenOnAnOpenFileKeepsTheFirstHandleAndAccess) {
    WriteFile("o", "data");
    LFile f(Path("o").c_str());
    ASSERT_EQ(f.Open(GENERIC_READ, OPEN_EXISTING, 0), 1);
    const int fd = f.GetHandle();
    // Open on an open file reports success but ignores its arguments, so a caller can't take the 1
    // as proof that it got the access or the truncation it asked for.
    EXPECT_EQ(f.Open(GENERIC_WRITE, CREATE_ALWAYS, 0), 1);
    EXPECT_EQ(f.GetHandle(), fd);
    EXPECT_EQ(f.GetAccess(), GENERIC_READ);
    EXPECT_EQ(f.Write("x", 1), 0u);
    EXPECT_EQ(ReadFile("o"), "data");  // not truncated
    // Closed again, it opens with the new arguments.
    f.Close();
    EXPECT_EQ(f.GetHandle(), -1);
    // A second Close must do nothing, and the object must stay usable for the Open that follows.
    f.Close();
    ASSERT_EQ(f.Open(GENERIC_WRITE, CREATE_ALWAYS, 0), 1);
    EXPECT_EQ(f.GetAccess(), GENERIC_WRITE);
    EXPECT_EQ(f.Write("new", 3), 3u);
    f.Close();
    EXPECT_EQ(ReadFile("o"), "new");
}

TEST_F(LFileTest, FailedOpenKeepsTheAccessAndStaysClosed) {
    LFile f(Path("missing").c_str());
    EXPECT_EQ(f.Open(GENERIC_READ, OPEN_EXISTING, 0), 0);
    // The requested access is recorded even when the open fails, so only IsOpen or the handle
    // tells whether there is a file.
    EXPECT_EQ(f.GetAccess(), GENERIC_READ);
    EXPECT_EQ(f.GetHandle(), -1);
}

// Failure values differ by method: transfers give 0, Seek and Tell give -1, GetSize gives
// 0xFFFFFFFF and the rest give 0. None of the calls may open or create the file as a side effect.
TEST_F(LFileTest, ClosedFileResults) {
    LFile f(Path("never").c_str());
    char b[4];
    std::uint32_t high = 7;
    EXPECT_EQ(f.Read(b, 4), 0u);
    EXPECT_EQ(f.Write("abcd", 4), 0u);
    EXPECT_EQ(f.Seek(0, 0), -1);
    EXPECT_EQ(f.GetSize(&high), 0xFFFFFFFFu);
    EXPECT_EQ(f.SetSize(10), 0);
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_EQ(f.SeekToStart(), 0);
    EXPECT_EQ(f.SeekToEnd(), 0);
    EXPECT_EQ(f.IsOpen(), 0);
    EXPECT_EQ(f.GetSize(nullptr), 0xFFFFFFFFu);
    EXPECT_FALSE(Exists("never"));
}

TEST_F(LFileTest, AppendLandsAtTheEndWhileReadUsesTheSeekPosition) {
    WriteFile("log", "0123456789");
    LFile f(Path("log").c_str());
    ASSERT_EQ(f.Open(GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS, 0), 1);
    ASSERT_EQ(f.SeekToStart(), 1);
    // The position is 0 here, yet the bytes land after the ten digits, which moves the position to
    // 10 + 2 = 12.
    EXPECT_EQ(f.Write("AB", 2), 2u);
    EXPECT_EQ(f.Tell(), 12);
    EXPECT_EQ(f.Seek(3, 0), 3);
    char b[3] = {};
    EXPECT_EQ(f.Read(b, 3), 3u);
    EXPECT_EQ(std::string(b, 3), "345");
    // The read left the position at 6; this write must again go to the end and not over "67".
    EXPECT_EQ(f.Write("CD", 2), 2u);
    f.Close();
    EXPECT_EQ(ReadFile("log"), "0123456789ABCD");
}

TEST_F(LFileTest, SeekOrigins) {
    WriteFile("s", "0123456789");
    LFile f(Path("s").c_str());
    ASSERT_EQ(f.Open(GENERIC_READ, OPEN_EXISTING, 0), 1);
    const struct {
        // The steps share one file, so a result depends on the position left by the step before:
        // 4, then 4 + 2 = 6, then 10 - 1 = 9. Moving 20 back from 9 would fall before the start
        // and fails, while 10 + 5 = 15 past the end is allowed. Origins other than 0, 1 and 2 are
        // refused.
        std::int32_t offset, origin, result;
    } steps[] = {
        {4, 0, 4},    {2, 1, 6},  {-1, 2, 9},  {0, 1, 9},
        {-20, 1, -1}, {0, 1, 9},  // a failed seek does not move
        {5, 2, 15},   {0, 3, -1}, {0, -1, -1}, {-1, 0, -1},
    };
    for (const auto& s : steps) EXPECT_EQ(f.Seek(s.offset, s.origin), s.result) << s.offset;
    EXPECT_EQ(f.SeekToEnd(), 1);
    // The earlier seek to 15 did not lengthen the file, so the end is still 10.
    EXPECT_EQ(f.Tell(), 10);
    EXPECT_EQ(f.SeekToStart(), 1);
    EXPECT_EQ(f.Tell(), 0);
    // Starts at a nonzero value so that the check below proves GetSize stored the high half.
    std::uint32_t high = 99;
    EXPECT_EQ(f.GetSize(&high), 10u);
    EXPECT_EQ(high, 0u);
}

TEST_F(LFileTest, SetSizeTruncatesAndExtendsWithTellAtTheNewEnd) {
    WriteFile("z", "0123456789");
    LFile f(Path("z").c_str());
    ASSERT_EQ(f.Open(GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0), 1);
    EXPECT_NE(f.SetSize(4), 0);
    EXPECT_EQ(f.Tell(), 4);
    EXPECT_EQ(f.GetSize(nullptr), 4u);
    EXPECT_NE(f.SetSize(8), 0);
    EXPECT_EQ(f.Tell(), 8);
    EXPECT_EQ(f.GetSize(nullptr), 8u);
    f.Close();
    // The length is passed because the literal contains zero bytes; without it the string would
    // end after "0123". The bytes gained by growing from 4 to 8 must be zero, not the old "4567".
    EXPECT_EQ(ReadFile("z"), std::string("0123\0\0\0\0", 8));
}

TEST_F(LFileTest, SetSizeFailsWhereTheMoveFails) {
    // The move takes a signed 32-bit distance, as Seek does: 2 GiB and more cannot be
    // reached, and the file and its position stay as they were.
    WriteFile("big", "0123456789");
    LFile f(Path("big").c_str());
    ASSERT_EQ(f.Open(GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0), 1);
    ASSERT_EQ(f.Seek(3, 0), 3);
    // As signed 32-bit distances these are -2147483648 and -1, both before the start of the file.
    // The position was set to 3, neither start nor end, so a stray move in either direction would
    // show.
    for (std::uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(f.SetSize(size), 0) << size;
        EXPECT_EQ(f.Tell(), 3);
        EXPECT_EQ(f.GetSize(nullptr), 10u);
    }
}

TEST_F(LFileTest, SetSizeNeedsTheWriteRight) {
    // The append right allows Write but not a change of size.
    for (std::uint32_t access : {GENERIC_READ, FILE_APPEND_DATA}) {
        WriteFile("r", "0123456789");
        LFile f(Path("r").c_str());
        ASSERT_EQ(f.Open(access, OPEN_EXISTING, 0), 1);
        EXPECT_EQ(f.SetSize(2), 0) << access;
        f.Close();
        EXPECT_EQ(ReadFile("r"), "0123456789");
    }
}

TEST_F(LFileTest, ReleaseClosesAndFreesAFileMadeWithNew) {
    LFile* f = new LFile(Path("rel").c_str());
    ASSERT_EQ(f->Open(GENERIC_WRITE, CREATE_ALWAYS, 0), 1);
    // The descriptor is saved now because the object no longer exists after Release.
    const int fd = f->GetHandle();
    EXPECT_EQ(f->Write("xyz", 3), 3u);
    // Releasing through the base pointer checks that the call reaches LFile's own clean-up.
    LStream* s = f;
    s->Release();                         // the leak checker catches a missing delete
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // descriptor closed
    EXPECT_EQ(ReadFile("rel"), "xyz");
    // A null stream is accepted and ignored.
    ReleaseStream(nullptr);
}

TEST_F(LFileTest, DestructorCloses) {
    int fd;
    {
        LFile f(Path("d").c_str());
        ASSERT_EQ(f.Open(GENERIC_WRITE, CREATE_ALWAYS, 0), 1);
        fd = f.GetHandle();
    }
    // Asking for the flags of a closed descriptor gives -1. The check comes before anything else
    // is opened, since the system could hand out the same number again.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST_F(LFileTest, NamesThatCannotOpen) {
    LFile null_name(nullptr);
    // A null name is stored as an empty string, so GetName can be used without a null check.
    EXPECT_STREQ(null_name.GetName(), "");
    EXPECT_EQ(null_name.Open(GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0), 0);
    LFile empty("");
    EXPECT_EQ(empty.Open(GENERIC_WRITE, CREATE_ALWAYS, 0), 0);
    // A directory is not a file.
    LFile directory(dir.c_str());
    EXPECT_EQ(directory.Open(GENERIC_READ, OPEN_EXISTING, 0), 0);
    // A pipe would block the first read; it is refused at once.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    LFile fifo(Path("fifo").c_str());
    EXPECT_EQ(fifo.Open(GENERIC_READ, OPEN_EXISTING, 0), 0);
}

TEST_F(LFileTest, OverlongNameIsCutAndNeverOpens) {
    // The first 259 characters name a file that exists; the full name does not.
    const std::string prefix = dir + "/";
    // The next line subtracts this size from the 259-character limit; a prefix longer than the
    // limit would wrap the unsigned result to a huge length.
    ASSERT_LE(prefix.size(), 250u) << "the temporary directory path is too long for this test";
    const std::string cut_name(LFile::kMaxName - prefix.size(), 'n');
    WriteFile(cut_name, "other file");
    const std::string full = prefix + cut_name + "-tail";
    LFile f(full.c_str());
    EXPECT_EQ(std::string(f.GetName()), prefix + cut_name);
    // Opening the cut name would empty the wrong file, so Open must fail even though GetName
    // returns a name that exists.
    EXPECT_EQ(f.Open(GENERIC_WRITE, CREATE_ALWAYS, 0), 0);
    EXPECT_EQ(ReadFile(cut_name), "other file");
    // Exactly 259 characters is fine.
    LFile fits((prefix + cut_name).c_str());
    EXPECT_EQ(fits.Open(GENERIC_READ, OPEN_EXISTING, 0), 1);
}

TEST_F(LFileTest, OpensBackslashPathsWithOtherLetterCase) {
    std::filesystem::create_directory(Path("Data"));
    WriteFile("Data/Level1.BIN", "level");
    std::string guest = dir + "\\data\\LEVEL1.bin";
    LFile f(guest.c_str());
    ASSERT_EQ(f.Open(GENERIC_READ, OPEN_EXISTING, 0), 1);
    char b[5];
    EXPECT_EQ(f.Read(b, 5), 5u);
    EXPECT_EQ(std::string(b, 5), "level");
}

TEST_F(LFileTest, StreamPrintfWritesAtMost1024Characters) {
    LFile f(Path("p").c_str());
    ASSERT_EQ(f.Open(GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, 0), 1);
    const std::string long_text(1500, 'q');
    StreamPrintf(&f, "%s", long_text.c_str());
    // Of the 1500 characters only the first 1024 are written; the rest are dropped, not sent in a
    // second write.
    EXPECT_EQ(f.GetSize(nullptr), 1024u);
    StreamPrintf(&f, "[%s]\r\n", "Section");
    StreamPrintf(&f, "%s", "");
    StreamPrintf(nullptr, "%d", 1);
    f.Close();
    EXPECT_EQ(ReadFile("p"), std::string(1024, 'q') + "[Section]\r\n");
}

// A file the guest names is looked up below the current directory only; the user's
// own paths (the program on the command line, settings) may lead anywhere.
TEST_F(LFileTest, GuestFilesStayBelowTheCurrentDirectory) {
    std::filesystem::create_directory(Path("run"));
    WriteFile("outside.txt", "out");
    WriteFile("run/inside.txt", "in");
    // A link's relative target is resolved from the directory holding the link, so "out" leads
    // from run up to outside.txt, while "in" stays inside.
    std::filesystem::create_symlink("../outside.txt", Path("run/out"));
    std::filesystem::create_symlink("inside.txt", Path("run/in"));
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(Path("run"));
    const struct {
        const char* name;
        LFile::Scope scope;
        bool opens;
    } cases[] = {
        {"out", LFile::kAnyPath, true},
        {"../outside.txt", LFile::kAnyPath, true},
        {"out", LFile::kBeneathCurrentDirectory, false},
        {".\\OUT", LFile::kBeneathCurrentDirectory, false},
        {"../outside.txt", LFile::kBeneathCurrentDirectory, false},
        {"in", LFile::kBeneathCurrentDirectory, true},
        {".\\IN", LFile::kBeneathCurrentDirectory, true},
    };
    for (const auto& c : cases) {
        LFile f(c.name, c.scope);
        EXPECT_EQ(f.Open(GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0), c.opens ? 1 : 0)
            << c.name << " scope " << c.scope;
    }
    // CREATE_ALWAYS would truncate the link's target if it were followed; the final check on
    // outside.txt shows that it was not.
    LFile create("out", LFile::kBeneathCurrentDirectory);
    EXPECT_EQ(create.Open(GENERIC_WRITE, CREATE_ALWAYS, 0), 0);
    std::filesystem::current_path(saved);
    EXPECT_EQ(ReadFile("outside.txt"), "out");
}

// Skip moves as far as Read would, without reading, and only with the read right.
TEST_F(LFileTest, SkipMovesAsReadWould) {
    WriteFile("s", "0123456789");
    LFile f(Path("s").c_str());
    ASSERT_EQ(f.Open(GENERIC_READ, OPEN_EXISTING, 0), 1);
    EXPECT_EQ(f.Skip(3), 3u);
    EXPECT_EQ(f.Tell(), 3);
    EXPECT_EQ(f.Skip(0xFFFFFFFF), 7u);  // to the end only
    EXPECT_EQ(f.Tell(), 10);
    EXPECT_EQ(f.Skip(1), 0u);
    // The distance left is 10 - 20, which is negative; Skip must return 0 rather than that value
    // wrapped to a large unsigned count.
    EXPECT_EQ(f.Seek(20, 0), 20);  // past the end: nothing left to skip
    EXPECT_EQ(f.Skip(1), 0u);
    EXPECT_EQ(f.Tell(), 20);
    f.Close();
    EXPECT_EQ(f.Skip(1), 0u);
    LFile w(Path("s").c_str());
    ASSERT_EQ(w.Open(GENERIC_WRITE, OPEN_EXISTING, 0), 1);
    EXPECT_EQ(w.Skip(4), 0u);
    EXPECT_EQ(w.Tell(), 0);
}

}  // namespace
