/*
 * Tests the host file layer: wildcard matching, directory search, file status and deletion. The
 * matcher is checked directly with pattern and name pairs, while the other tests create real
 * entries in the working directory and reach them through backslash paths, often in a different
 * letter case. Search results are compared with what readdir reports for the same directory, and
 * status fields with a direct stat call, so the expected values come from the system and not from
 * fixed constants.
 */
#include "platform/host_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/temp_dir_fixture.h"

namespace {

struct match_case {
    const char* pattern;
    const char* name;
    bool match;
};

TEST(host_wildcard, windows_matching_rules) {
    const match_case cases[] = {
        {"*.*", "README", true},         // no dot needed
        {"*.*", ".", true},              //
        {"*", "anything.at.all", true},  //
        {"*.txt", "A.TXT", true},        // letter case ignored both ways
        {"*.TXT", "a.txt", true},        //
        {"*.txt", "a.txt.bak", false},   //
        {"*.txt", "a.txtx", false},      //
        {"data?.bin", "DATA1.BIN", true},
        {"data?.bin", "data.bin", false},  // '?' is one character
        {"data?.bin", "data12.bin", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*ab", "aab", true},  // needs the backtrack
        {"level1.bin", "LEVEL1.BIN", true},
        {"level1.bin", "level1.bin2", false},
        {"**", "", true},
        {"?", "", false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports each failing pair; the
    // streamed pattern and name identify it.
    for (const auto& c : cases)
        EXPECT_EQ(host_wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Guest patterns reach the matcher: one with many stars must not take exponential
// time against a long name that almost matches.
TEST(host_wildcard, many_stars_do_not_backtrack_without_end) {
    std::string pattern;
    // Builds 120 "*a" pairs, which need at least 120 letters; the 250-letter name leaves 130 spare
    // for the stars to share out in a vast number of ways.
    for (int i = 0; i < 120; ++i) pattern += "*a";
    const std::string name(250, 'a');
    // The final "b" occurs nowhere in the name, so a naive matcher would try every split before
    // giving up.
    EXPECT_FALSE(host_wildcard_match((pattern + "b").c_str(), name.c_str()));
    EXPECT_TRUE(host_wildcard_match(pattern.c_str(), name.c_str()));
}

class host_files_test : public temp_dir_test {
protected:
    // Every name the search yields, in order.
    static std::vector<std::string> list(const char* pattern) {
        // Stays empty when the search can't start, so a caller sees "no match" as an empty list.
        std::vector<std::string> names;
        host_find_data d{};
        host_find* s = host_find_first(pattern, &d);
        if (!s) return names;
        // The first match is already in d when the search opens, so it must be stored before
        // host_find_next overwrites it; a plain while loop would lose it.
        do names.push_back(d.name);
        while (host_find_next(s, &d));
        host_find_close(s);
        return names;
    }
    // What readdir gives for the directory, in its order, filtered by a predicate.
    template <class F>
    static std::vector<std::string> readdir_order(const char* dir, F keep) {
        // Directory order depends on the file system, so tests take it from here instead of
        // assuming a sorted list. The directory must not change between this call and the search.
        std::vector<std::string> names;
        DIR* d = opendir(dir);
        while (dirent* e = readdir(d))
            if (keep(std::string(e->d_name))) names.push_back(e->d_name);
        closedir(d);
        return names;
    }
};

TEST_F(host_files_test, search_lists_every_entry_in_readdir_order_with_dots) {
    write_file("b.txt", "1");
    write_file("A.TXT", "22");
    write_file("noext", "");
    std::filesystem::create_directory("sub");
    const auto all = list(".\\*.*");
    EXPECT_EQ(all, readdir_order(".", [](const std::string&) { return true; }));
    EXPECT_EQ(all.size(), 6u);  // ".", "..", three files, one directory
}

TEST_F(host_files_test, search_filters_by_pattern_without_regard_to_case) {
    write_file("b.txt", "1");
    write_file("A.TXT", "22");
    write_file("c.bin", "");
    const auto txt = list(".\\*.Txt");
    EXPECT_EQ(
        txt, readdir_order(".", [](const std::string& n) { return n == "b.txt" || n == "A.TXT"; }));
}

TEST_F(host_files_test, search_finds_directory_components_in_other_case) {
    std::filesystem::create_directories("Data/Levels");
    write_file("Data/Levels/one.bin", "x");
    EXPECT_EQ(list(".\\DATA\\levels\\*.BIN"), std::vector<std::string>{"one.bin"});
    host_find_data d{};
    // With no wildcard, the last component is itself looked up in its parent, so the result is the
    // entry and not its contents. The name comes back as stored on disk, "Levels", not as typed.
    host_find* s = host_find_first(".\\data\\levels", &d);  // the directory itself
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(d.name, "Levels");
    EXPECT_EQ(d.attributes, HOST_ATTR_DIRECTORY);
    host_find_close(s);
}

TEST_F(host_files_test, search_failures) {
    std::filesystem::create_directory("sub");
    write_file("sub/a.txt", "");
    host_find_data d{};
    EXPECT_EQ(host_find_first(".\\sub\\", &d), nullptr);         // empty last component
    EXPECT_EQ(host_find_first(".\\missing\\*.*", &d), nullptr);  // no such directory
    // The directory exists and holds a.txt, so the null here comes from the pattern alone; "*.*"
    // would have matched at least the dot entries.
    EXPECT_EQ(host_find_first(".\\sub\\*.bin", &d), nullptr);    // nothing matches
    host_find_close(nullptr);                                    // harmless
}

TEST_F(host_files_test, status_of_file_and_directory) {
    write_file("five.bin", "12345");
    std::filesystem::create_directory("dir");
    host_file_status st{};
    // ASSERT stops the test here on failure, since the field checks below mean nothing without a
    // filled st.
    ASSERT_TRUE(host_get_file_status(".\\FIVE.BIN", &st));
    EXPECT_EQ(st.size, 5u);
    EXPECT_EQ(st.attributes, HOST_ATTR_NORMAL);

    // The broken-down times are the stat times in UTC; creation is the change time.
    struct stat raw;
    ASSERT_EQ(stat("five.bin", &raw), 0);
    std::tm tm{};
    gmtime_r(&raw.st_mtim.tv_sec, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so a January 2024 time holds 124 and 0 and is
    // expected as 2024 and 1.
    EXPECT_EQ(st.last_write.year, tm.tm_year + 1900);
    EXPECT_EQ(st.last_write.month, tm.tm_mon + 1);
    EXPECT_EQ(st.last_write.day, tm.tm_mday);
    EXPECT_EQ(st.last_write.hour, tm.tm_hour);
    EXPECT_EQ(st.last_write.minute, tm.tm_min);
    EXPECT_EQ(st.last_write.second, tm.tm_sec);
    // Integer division drops the remainder: 1999 ns is expected as 1 microsecond.
    EXPECT_EQ(st.last_write.microseconds, raw.st_mtim.tv_nsec / 1000);
    // Reuses tm, so the last_write checks have to come before this call.
    gmtime_r(&raw.st_ctim.tv_sec, &tm);
    EXPECT_EQ(st.creation.second, tm.tm_sec);
    EXPECT_EQ(st.creation.microseconds, raw.st_ctim.tv_nsec / 1000);

    // st still holds the file's attributes, so the next check also shows that the call replaces
    // them.
    ASSERT_TRUE(host_get_file_status(".\\dir", &st));
    EXPECT_EQ(st.attributes, HOST_ATTR_DIRECTORY);
    EXPECT_FALSE(host_get_file_status(".\\missing", &st));
}

TEST_F(host_files_test, delete_removes_files_only) {
    write_file("gone.txt", "x");
    std::filesystem::create_directory("dir");
    EXPECT_TRUE(host_delete_file(".\\GONE.txt"));
    EXPECT_FALSE(std::filesystem::exists("gone.txt"));
    // The file is already gone, so a repeated delete must report failure.
    EXPECT_FALSE(host_delete_file(".\\gone.txt"));
    // The directory is empty, so its refusal can't be put down to remaining contents.
    EXPECT_FALSE(host_delete_file(".\\dir"));
    EXPECT_TRUE(std::filesystem::exists("dir"));
}

}  // namespace
