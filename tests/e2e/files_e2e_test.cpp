// The file and directory services seen from a guest program, and the host files it
// leaves behind.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class files_e2e : public guest_run {
protected:
    report r{""};

    void SetUp() override {
        guest_run::SetUp();
        if (IsSkipped()) return;
        install("files.elf");
        write_text(work / "CaseFile.txt", "hello");
        // Known access and write times (UTC), with sub-second parts.
        const timespec times[2] = {{1588748889, 123456789}, {1612325106, 987654321}};
        ASSERT_EQ(utimensat(AT_FDCWD, (work / "CaseFile.txt").c_str(), times, 0), 0);
        fs::create_directory(work / "sub");
        write_text(work / "sub" / "inner.txt", "xyz");
        write_text(root / "outside.txt", "keep out");
    }

    // Seconds since the epoch of a reported UTC time "YYYY-MM-DD hh:mm:ss"; -1 when the
    // text is no such time.
    static long long utc_seconds(const std::string& text) {
        std::tm tm{};
        char rest = 0;
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon,
                        &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &rest) != 6)
            return -1;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        return static_cast<long long>(timegm(&tm));
    }

    void run_program(std::vector<std::string> extra = {}) {
        r = run_report("files.elf", "files.txt", std::move(extra));
        ASSERT_EQ(r["done"], "1");
    }
};

TEST_F(files_e2e, StatusRecordOfAFiveByteFile) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    run_program();
    EXPECT_EQ(r["getstat"], "1");
    EXPECT_EQ(r["stat_mode"], "1de");
    EXPECT_EQ(r["stat_attributes"], "26");
    EXPECT_EQ(r["stat_size"], "0:5");
    EXPECT_EQ(r["stat_accessed"], "2020-05-06 07:08:09");
    EXPECT_EQ(r["stat_accessed_us"], "123000");
    EXPECT_EQ(r["stat_modified"], "2021-02-03 04:05:06");
    EXPECT_EQ(r["stat_modified_us"], "987000");
    // The creation time is the status-change time: when the set-up wrote the file.
    const long long created = utc_seconds(r["stat_created"]);
    EXPECT_NE(created, -1) << r["stat_created"];
    EXPECT_LE(std::llabs(created - now), 60) << r["stat_created"];
    EXPECT_EQ(r["stat_reserved_kept"], "1");
    EXPECT_EQ(r["getstat_rooted"], "1");
    EXPECT_EQ(r["getstat_inner"], "1 size=3");
    EXPECT_EQ(r["getstat_dir"], "1 mode=1de");
    EXPECT_EQ(r["getstat_missing"], "-1");
    EXPECT_EQ(r["getstat_null"], "-1");
}

// Each case writes "ab", seeks to 0, writes "cd", seeks to 0 and reads back; cases
// marked existing start from "12345".
TEST_F(files_e2e, OpenFlagsDecideAccessAndDisposition) {
    run_program();
    struct open_case {
        const char* name;
        const char* reported;
        const char* host_content;  // nullptr: no host file
    };
    const open_case cases[] = {
        {"r_missing.txt", "-1", nullptr},
        {"w_missing.txt", "-1", nullptr},
        {"none_missing.txt", "-1", nullptr},
        {"w.txt", "ok write=2,2 seek=0 read=0: close=1", "cd345"},
        {"rw.txt", "ok write=2,2 seek=0 read=5:cd345 close=1", "cd345"},
        {"wc.txt", "ok write=2,2 seek=0 read=0: close=1", "cd"},  // create empties
        {"wct_new.txt", "ok write=2,2 seek=0 read=0: close=1", "cd"},
        {"rwct.txt", "ok write=2,2 seek=0 read=2:cd close=1", "cd"},
        // Append: every write goes to the end, even after a seek to the start.
        {"wa_new.txt", "ok write=2,2 seek=0 read=0: close=1", "abcd"},
        {"rwa.txt", "ok write=2,2 seek=0 read=9:12345abcd close=1", "12345abcd"},
        {"wca.txt", "ok write=2,2 seek=0 read=0: close=1", "12345abcd"},
        {"ra_new.txt", "ok write=2,2 seek=0 read=4:abcd close=1", "abcd"},
        // Neither read nor write: opened with no access right.
        {"none.txt", "ok write=0,0 seek=0 read=0: close=1", "12345"},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r[std::string("open_") + c.name], c.reported);
        if (c.host_content)
            EXPECT_EQ(read_text(work / c.name), c.host_content);
        else
            EXPECT_FALSE(fs::exists(work / c.name));
    }
    // Read only; removed later by the program.
    EXPECT_EQ(r["open_r.txt"], "ok write=0,0 seek=0 read=5:12345 close=1");
}

TEST_F(files_e2e, SeeksReadsAndUnknownHandles) {
    run_program();
    const std::pair<const char*, const char*> expected[] = {
        {"seek32_end", "10"},
        {"seek32_cur", "7"},
        {"read_at_7", "2:78"},
        {"seek64_set", "2"},
        {"seek64_cur", "5"},
        {"seek64_end", "0:9"},
        {"seek64_big", "0:4"},  // only the low word of a 64-bit offset counts
        {"read_at_4", "3:456"},
        {"seek32_before_start", "-1"},
        {"seek64_unknown", "ffffffff:ffffffff"},
        {"seek32_unknown", "-1"},
        {"read_unknown", "-1"},
        {"write_unknown", "-1"},
        {"close", "1"},
        {"close_again", "-1"},
        {"seek_closed", "-1"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(r[key], value) << key;
}

TEST_F(files_e2e, PathsDropDevicesAndDirectoriesAndIgnoreCase) {
    run_program();
    EXPECT_EQ(r["case_read"], "5:hello");
    EXPECT_EQ(r["device_open"], "1");
    EXPECT_EQ(r["device_write"], "4");
    EXPECT_EQ(read_text(work / "made.txt"), "made");  // ms0:/dir/sub/made.txt
    EXPECT_FALSE(fs::exists(work / "dir"));
    EXPECT_EQ(r["rooted_open"], "1");
    EXPECT_TRUE(fs::exists(work / "rooted.txt"));
    EXPECT_EQ(r["open_no_name"], "-1");
}

TEST_F(files_e2e, DirectoryListings) {
    run_program();
    EXPECT_EQ(r["dopen"], "1");
    const std::vector<std::string> entries = r.all("entry");
    const std::set<std::string> names(entries.begin(), entries.end());
    EXPECT_EQ(names.size(), entries.size()) << "an entry came twice";
    for (const char* name : {".", "..", "CaseFile.txt", "files.elf", "sub", "made.txt", "r.txt"})
        EXPECT_TRUE(names.count(name)) << name;
    EXPECT_FALSE(names.count("outside.txt"));
    EXPECT_EQ(r["dread_end"], "-1");
    EXPECT_EQ(r["dread_status_kept"], "1");  // only the name field is written
    EXPECT_EQ(r["dread_after_end"], "-1");
    EXPECT_EQ(r["dclose"], "1");
    EXPECT_EQ(r["dread_closed"], "-1");
    EXPECT_EQ(r["dclose_unknown"], "1");
    EXPECT_EQ(r["dopen_sub"], "1");
    std::vector<std::string> sub = r.all("sub_entry");
    std::sort(sub.begin(), sub.end());
    EXPECT_EQ(sub, (std::vector<std::string>{".", "..", "inner.txt"}));
    EXPECT_EQ(r["pattern_case_match"], "1");
    EXPECT_NE(r["dopen_trailing_slash"], "-1");  // a directory opens with a slash after it
}

TEST_F(files_e2e, RemoveAlwaysReportsSuccess) {
    run_program();
    EXPECT_EQ(r["remove"], "1");
    EXPECT_EQ(r["open_removed"], "-1");
    EXPECT_FALSE(fs::exists(work / "r.txt"));
    EXPECT_EQ(r["remove_missing"], "1");
}

// Paths that climb out of the program's directory and buffers outside guest RAM.
TEST_F(files_e2e, HostileArgumentsAreRefused) {
    run_program();
    EXPECT_EQ(read_text(root / "outside.txt"), "keep out");
    const std::pair<const char*, const char*> expected[] = {
        {"escape_getstat", "-1"},
        {"escape_open", "-1"},
        {"escape_dopen", "-1"},
        {"escape_dopen_device", "-1"},
        // Only the ten bytes of the file are stored, and they fit below the end of RAM.
        {"read_past_ram", "10"},
        {"write_past_ram", "-1"},
        {"write_unmapped", "-1"},
        {"write_huge", "-1"},
        {"getstat_past_ram", "-1"},
        {"getstat_one_byte_short", "-1"},
        {"dread_past_ram", "-1"},
        {"open_unmapped_path", "-1"},
        {"open_endless_path", "-1"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(r[key], value) << key;
    EXPECT_EQ(read_text(work / "seek.txt"), "0123456789");
}

TEST_F(files_e2e, ConsoleHandles) {
    run_program();
    EXPECT_EQ(r["stdout_handle"], "7000001");
    EXPECT_EQ(r["stderr_handle"], "7000002");
    EXPECT_EQ(r["stdout_write"], "-1");
    EXPECT_EQ(r["stderr_write"], "-1");

    const run_result loud = run({"--stdout", "files.elf"});
    ASSERT_EQ(loud.status, 0) << loud.err;
    r = report(read_text(work / "files.txt"));
    EXPECT_EQ(r["stdout_write"], "13");
    EXPECT_EQ(r["stderr_write"], "13");
    EXPECT_EQ(loud.out, "guest stdout\n");
    EXPECT_NE(loud.err.find("guest stderr\n"), std::string::npos) << loud.err;
}

}  // namespace
}  // namespace e2e
