#include "kernel/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/console_output.h"
#include "kernel/guest_path.h"
#include "kernel/kernel_fixture.h"
#include "kernel/temp_dir_fixture.h"
#include "platform/host_path.h"

namespace {

constexpr u32 FAIL = 0xFFFFFFFF;

std::vector<std::string> readdir_names(const char* dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir);
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    return names;
}

class file_services_test : public kernel_test, public temp_dir {
protected:
    static constexpr u32 kPath = 0x08100000;
    static constexpr u32 kBuf = 0x08200000;

    void SetUp() override {
        kernel_test::SetUp();
        enter();
    }
    void TearDown() override {
        console_passthrough = false;
        kernel_reset(kernel);  // closes what the test left open, before the directory goes
        leave();
        kernel_test::TearDown();
    }

    u32 v0() const { return cpu.gpr[2]; }

    // Each returns v0; the cost of the last call is in cost.
    u32 open(const char* path, u32 flags) {
        write_string(kPath, path);
        cost = call("sceIoOpen", {kPath, flags, 0777});
        return v0();
    }
    u32 close(u32 uid) {
        cost = call("sceIoClose", {uid});
        return v0();
    }
    u32 write(u32 uid, const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) mem_write8(kBuf + i, static_cast<u8>(bytes[i]));
        cost = call("sceIoWrite", {uid, kBuf, static_cast<u32>(bytes.size())});
        return v0();
    }
    // Reads up to n bytes; the text read, or "<fail>".
    std::string read(u32 uid, u32 n) {
        cost = call("sceIoRead", {uid, kBuf, n});
        if (v0() == FAIL) return "<fail>";
        std::string s;
        for (u32 i = 0; i < v0(); ++i) s += static_cast<char>(mem_read8(kBuf + i));
        return s;
    }
    u32 lseek32(u32 uid, i32 offset, u32 origin) {
        cost = call("sceIoLseek32", {uid, static_cast<u32>(offset), origin});
        return v0();
    }
    u32 path_call(const char* name, const char* path, u32 a1 = 0) {
        write_string(kPath, path);
        cost = call(name, {kPath, a1});
        return v0();
    }
    // Every name a listing hands out, in order.
    std::vector<std::string> list(u32 uid) {
        std::vector<std::string> names;
        while (call("sceIoDread", {uid, kBuf}) == 100 && v0() == 1) {
            std::string s;
            for (u32 a = kBuf + 88; mem_read8(a); ++a) s += static_cast<char>(mem_read8(a));
            names.push_back(s);
        }
        return names;
    }
    // What f writes to the host descriptor fd (1 or 2), caught in a file.
    template <class F>
    std::string captured(int fd, F f) {
        std::fflush(nullptr);
        const std::string file = "captured." + std::to_string(fd);
        const int saved = dup(fd);
        const int sink = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(saved, 0);
        EXPECT_GE(sink, 0);
        dup2(sink, fd);
        f();
        std::fflush(nullptr);
        dup2(saved, fd);
        ::close(saved);
        ::close(sink);
        const std::string text = read_file(file);
        std::filesystem::remove(file);
        return text;
    }
    static int open_descriptors() {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    }

    i32 cost = 0;
};

// ---- open flags -----------------------------------------------------------------

struct flag_case {
    u32 flags;
    const char* before;  // file content before the open; null: no file
    bool opens;
    const char* read;   // what a read of 16 bytes right after the open gives
    u32 written;        // what a write of "xy" after that read returns
    const char* after;  // file content after closing
};

TEST_F(file_services_test, open_flags_give_access_and_disposition) {
    const flag_case cases[] = {
        {0x0001, nullptr, false, "", 0, nullptr},      // read, missing: open existing fails
        {0x0002, nullptr, false, "", 0, nullptr},      // write alone opens existing only
        {0x0001, "hello", true, "hello", 0, "hello"},  // no write right
        {0x0002, "hello", true, "", 2, "xyllo"},       // no read right, no truncation
        {0x0003, "hello", true, "hello", 2, "helloxy"},
        {0x0602, "hello", true, "", 2, "xy"},          // create truncates
        {0x0202, nullptr, true, "", 2, "xy"},          // create makes the file
        {0x0401, "hello", true, "hello", 0, "hello"},  // truncate bit alone is ignored
        {0x0102, "hello", true, "", 2, "helloxy"},     // append: open always, at the end
        {0x0100, nullptr, true, "", 2, "xy"},          // append alone creates and writes
        {0x0101, "hello", true, "hello", 2, "helloxy"},
        {0x0000, "hello", true, "", 0, "hello"},  // no access at all
        {0x0200, nullptr, true, "", 0, ""},       // created, but no access
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        std::filesystem::remove("f.bin");
        if (c.before) write_file("f.bin", c.before);
        const u32 uid = open("f.bin", c.flags);
        EXPECT_EQ(cost, 300);
        if (!c.opens) {
            EXPECT_EQ(uid, FAIL);
            EXPECT_FALSE(std::filesystem::exists("f.bin"));
            continue;
        }
        ASSERT_NE(uid, FAIL);
        EXPECT_EQ(read(uid, 16), c.read);
        EXPECT_EQ(write(uid, "xy"), c.written);
        EXPECT_EQ(close(uid), 1u);
        EXPECT_EQ(read_file("f.bin"), c.after);
    }
}

TEST_F(file_services_test, append_writes_land_at_the_end_after_a_seek) {
    write_file("log.txt", "abc");
    const u32 uid = open("log.txt", 0x0103);
    ASSERT_NE(uid, FAIL);
    EXPECT_EQ(write(uid, "12"), 2u);
    EXPECT_EQ(lseek32(uid, 0, 0), 0u);
    EXPECT_EQ(read(uid, 2), "ab");  // reads follow the seek
    EXPECT_EQ(write(uid, "34"), 2u);
    EXPECT_EQ(lseek32(uid, 0, 1), 7u);
    close(uid);
    EXPECT_EQ(read_file("log.txt"), "abc1234");
}

TEST_F(file_services_test, read_write_costs_and_unknown_handles) {
    write_file("a.txt", "hello");
    const u32 uid = open("a.txt", 0x0003);
    EXPECT_EQ(read(uid, 3), "hel");
    EXPECT_EQ(cost, 200);
    EXPECT_EQ(read(uid, 0xFFFFFFFF), "lo");  // a huge count reads what there is
    EXPECT_EQ(write(uid, "!"), 1u);
    EXPECT_EQ(cost, 200);
    EXPECT_EQ(read(99, 3), "<fail>");
    EXPECT_EQ(cost, 100);
    EXPECT_EQ(write(99, "x"), FAIL);
    EXPECT_EQ(cost, 100);
    EXPECT_EQ(close(99), FAIL);
    EXPECT_EQ(cost, 200);
    EXPECT_EQ(lseek32(99, 0, 0), FAIL);
}

TEST_F(file_services_test, console_handles_are_no_files) {
    call("sceKernelStdout");
    const u32 out = v0();
    EXPECT_EQ(out, IO_STDOUT_HANDLE);
    // Without --stdout the handles name no open file: the bytes go nowhere.
    EXPECT_EQ(captured(1, [&] { EXPECT_EQ(write(out, "hi"), FAIL); }), "");
    EXPECT_EQ(cost, 100);
    EXPECT_EQ(captured(2, [&] { EXPECT_EQ(write(IO_STDERR_HANDLE, "hi"), FAIL); }), "");
}

// oru-run --stdout: the bytes reach the host's stdout or stderr and v0 is their count.
TEST_F(file_services_test, console_passthrough_writes_to_the_host) {
    console_passthrough = true;
    std::string err;
    const std::string out = captured(1, [&] {
        err = captured(2, [&] {
            EXPECT_EQ(write(IO_STDOUT_HANDLE, "to stdout\n"), 10u);
            EXPECT_EQ(cost, 200);
            EXPECT_EQ(write(IO_STDERR_HANDLE, "to stderr\n"), 10u);
            EXPECT_EQ(write(IO_STDOUT_HANDLE, ""), 0u);
            cost = call("sceIoWrite", {IO_STDOUT_HANDLE, 0x09FFFFFF, 2});  // only from RAM
            EXPECT_EQ(v0(), FAIL);
            EXPECT_EQ(cost, 100);
        });
    });
    EXPECT_EQ(out, "to stdout\n");
    EXPECT_EQ(err, "to stderr\n");
    EXPECT_EQ(write(2, "x"), FAIL);  // other handles are still files
}

// ---- results and costs ----------------------------------------------------------

// One call of a file function: its arguments, then the v0 and cost it must give.
struct io_step {
    const char* function;
    std::initializer_list<u32> args;
    u32 v0;
    i32 cost;
};

// The first UIDs of the file and directory lists.
constexpr u32 kFileUid = 1;
constexpr u32 kDirUid = 1;

TEST_F(file_services_test, every_function_gives_its_result_and_cost) {
    write_file("data.bin", "0123456789");
    write_string(kPath, "data.bin");
    write_string(kPath + 0x100, "missing.bin");
    const u32 kMissing = kPath + 0x100;
    const io_step steps[] = {
        {"sceIoOpen", {kMissing, 0x0001, 0}, FAIL, 300},
        {"sceIoOpen", {kPath, 0x0003, 0}, 1, 300},
        {"sceIoRead", {kFileUid, kBuf, 4}, 4, 200},
        {"sceIoRead", {99, kBuf, 4}, FAIL, 100},
        {"sceIoWrite", {kFileUid, kBuf, 2}, 2, 200},
        {"sceIoWrite", {99, kBuf, 2}, FAIL, 100},
        {"sceIoLseek32", {kFileUid, 3, 0}, 3, 100},
        {"sceIoLseek32", {kFileUid, static_cast<u32>(-1), 0}, FAIL, 100},
        {"sceIoLseek32", {99, 0, 0}, FAIL, 100},
        {"sceIoLseek", {kFileUid, 0, 8, 0, 0}, 8, 100},
        {"sceIoLseek", {99, 0, 0, 0, 0}, FAIL, 100},
        {"sceIoGetstat", {kPath, kBuf}, 1, 200},
        {"sceIoGetstat", {kMissing, kBuf}, FAIL, 200},
        {"sceIoGetstat", {0, kBuf}, FAIL, 200},
        {"sceIoDopen", {kPath}, 1, 100},
        {"sceIoDopen", {kMissing}, FAIL, 100},
        {"sceIoDread", {kDirUid, kBuf}, 1, 100},
        {"sceIoDread", {kDirUid, kBuf}, FAIL, 100},  // the one entry is handed out
        {"sceIoDread", {99, kBuf}, FAIL, 100},
        {"sceIoDclose", {kDirUid}, 1, 100},
        {"sceIoDclose", {kDirUid}, 1, 100},  // unknown by now: still 1
        {"sceIoClose", {kFileUid}, 1, 200},
        {"sceIoClose", {kFileUid}, FAIL, 200},
        {"sceIoRemove", {kPath}, 1, 300},
        {"sceIoRemove", {kPath}, 1, 300},  // already gone: still 1
    };
    for (const io_step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.function << " step " << (&s - steps));
        cpu.gpr[2] = 0x5A5A5A5A;
        EXPECT_EQ(call(s.function, s.args), s.cost);
        EXPECT_EQ(v0(), s.v0);
    }
    EXPECT_FALSE(std::filesystem::exists("data.bin"));
}

// ---- seeks ----------------------------------------------------------------------

TEST_F(file_services_test, lseek32_origins) {
    write_file("s.bin", "0123456789");
    const u32 uid = open("s.bin", 0x0001);
    EXPECT_EQ(lseek32(uid, 4, 0), 4u);
    EXPECT_EQ(cost, 100);
    EXPECT_EQ(lseek32(uid, 2, 1), 6u);
    EXPECT_EQ(read(uid, 2), "67");
    EXPECT_EQ(lseek32(uid, -3, 2), 7u);
    EXPECT_EQ(read(uid, 5), "789");
    EXPECT_EQ(lseek32(uid, -20, 1), FAIL);  // before the start
    EXPECT_EQ(lseek32(uid, 0, 1), 10u);     // and the position is kept
    EXPECT_EQ(lseek32(uid, 0, 3), FAIL);    // no such origin
}

TEST_F(file_services_test, lseek_uses_the_low_word_and_sets_v1) {
    write_file("s.bin", "0123456789");
    const u32 uid = open("s.bin", 0x0001);
    cpu.gpr[3] = 0x55;
    cpu.gpr[8] = 0;  // origin in t0; a3 holds the high word, not used
    EXPECT_EQ(call("sceIoLseek", {uid, 0, 5, 1}), 100);
    EXPECT_EQ(cpu.gpr[2], 5u);
    EXPECT_EQ(cpu.gpr[3], 0u);
    cpu.gpr[8] = 2;
    call("sceIoLseek", {uid, 0, static_cast<u32>(-1), 0});
    EXPECT_EQ(cpu.gpr[2], 9u);
    EXPECT_EQ(read(uid, 4), "9");

    cpu.gpr[8] = 0;
    call("sceIoLseek", {uid, 0, static_cast<u32>(-1), 0});  // seek fails: v0 -1, v1 0
    EXPECT_EQ(cpu.gpr[2], FAIL);
    EXPECT_EQ(cpu.gpr[3], 0u);
    call("sceIoLseek", {uid + 1, 0, 0, 0});  // unknown file: both -1
    EXPECT_EQ(cpu.gpr[2], FAIL);
    EXPECT_EQ(cpu.gpr[3], FAIL);
}

// ---- paths ----------------------------------------------------------------------

TEST_F(file_services_test, open_keeps_only_the_bare_name) {
    write_file("LEVEL1.BIN", "lvl");
    write_file("ile.txt", "ile");
    const struct {
        const char* path;
        const char* content;  // null: the open fails
    } cases[] = {
        {"ms0:/PSP/GAME/APP/DATA/LEVEL1.BIN", "lvl"},
        {"/LEVEL1.BIN", "lvl"},
        {"level1.bin", "lvl"},     // other letter case
        {"host0:ile.txt", "ile"},  // a device name without a separator after it
        {"ms0:/", nullptr},        // no name left
        {"", nullptr},
        {"ms0:/nothing/here.bin", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const u32 uid = open(c.path, 0x0001);
        if (!c.content) {
            EXPECT_EQ(uid, FAIL);
            continue;
        }
        ASSERT_NE(uid, FAIL);
        EXPECT_EQ(read(uid, 16), c.content);
        close(uid);
    }
    // Creating through a long path makes the bare name in the current directory.
    const u32 uid = open("ms0:/PSP/SAVE/new.dat", 0x0602);
    ASSERT_NE(uid, FAIL);
    close(uid);
    EXPECT_TRUE(std::filesystem::exists("new.dat"));
}

TEST_F(file_services_test, names_are_found_without_regard_to_case) {
    write_file("CaseFile.txt", "hello");
    std::filesystem::create_directory("SubDir");
    write_file("SubDir/Inner.TXT", "xyz");
    u32 uid = open("casefile.TXT", 0x0001);
    EXPECT_EQ(read(uid, 16), "hello");
    close(uid);
    EXPECT_EQ(path_call("sceIoGetstat", "subdir/INNER.txt", kBuf), 1u);
    EXPECT_EQ(mem_read32(kBuf + 8), 3u);
    EXPECT_EQ(list(path_call("sceIoDopen", "SUBDIR/inner.*")),
              std::vector<std::string>{"Inner.TXT"});  // the name as stored

    // Creating through another case empties the one file, as on a case-blind host.
    uid = open("ms0:/CASEFILE.txt", 0x0602);
    EXPECT_EQ(write(uid, "new"), 3u);
    close(uid);
    EXPECT_EQ(read_file("CaseFile.txt"), "new");
    EXPECT_EQ(path_call("sceIoRemove", "/subdir/inner.txt"), 1u);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator("."))
        left.push_back(e.path().generic_string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"./CaseFile.txt", "./SubDir"}));
}

TEST_F(file_services_test, path_text_ends_where_guest_memory_does) {
    write_file("tail.txt", "t");
    // No zero before the end of RAM: the unmapped byte after it reads as one.
    const char name[] = "tail.txt";
    for (u32 i = 0; i < 8; ++i) mem_write8(0x09FFFFF8 + i, static_cast<u8>(name[i]));
    call("sceIoOpen", {0x09FFFFF8, 0x0001, 0});
    EXPECT_NE(v0(), FAIL);
    call("sceIoGetstat", {0x09FFFFF8, kBuf});
    EXPECT_EQ(v0(), 1u);

    // An unmapped address reads as the empty path: no name to open and nothing to
    // remove; for a listing the empty path is the current directory.
    call("sceIoOpen", {0x00000010, 0x0602, 0});
    EXPECT_EQ(v0(), FAIL);
    call("sceIoRemove", {0x00000010});
    EXPECT_EQ(v0(), 1u);
    EXPECT_TRUE(std::filesystem::exists("tail.txt"));
    call("sceIoDopen", {0x00000010});
    EXPECT_EQ(list(v0()), readdir_names("."));
}

TEST_F(file_services_test, uids_count_up_and_are_not_reused) {
    write_file("a", "");
    EXPECT_EQ(open("a", 1), 1u);
    EXPECT_EQ(close(1), 1u);
    EXPECT_EQ(open("a", 1), 2u);
    EXPECT_EQ(open("a", 1), 3u);
    EXPECT_EQ(close(1), FAIL);
    EXPECT_EQ(open("missing", 1), FAIL);
    EXPECT_EQ(open("a", 1), 4u);  // a failed open takes no number
}

TEST_F(file_services_test, reset_closes_open_files_and_listings) {
    write_file("a", "x");
    const int before = open_descriptors();
    open("a", 1);
    open("a", 0x0602);
    path_call("sceIoDopen", "ms0:/");
    EXPECT_EQ(open_descriptors(), before + 3);
    kernel_reset(kernel);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(open("a", 1), 1u);
}

// ---- status ---------------------------------------------------------------------

u32 rd32(u32 a) {
    return mem_read32(a);
}

void expect_time_block(u32 at, const timespec& ts) {
    std::tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    EXPECT_EQ(mem_read16(at + 0), static_cast<u32>(tm.tm_year + 1900));
    EXPECT_EQ(mem_read16(at + 2), static_cast<u32>(tm.tm_mon + 1));
    EXPECT_EQ(mem_read16(at + 4), static_cast<u32>(tm.tm_mday));
    EXPECT_EQ(mem_read16(at + 6), static_cast<u32>(tm.tm_hour));
    EXPECT_EQ(mem_read16(at + 8), static_cast<u32>(tm.tm_min));
    EXPECT_EQ(mem_read16(at + 10), static_cast<u32>(tm.tm_sec));
    EXPECT_EQ(rd32(at + 12), static_cast<u32>(ts.tv_nsec / 1000000 * 1000));  // ms x 1000
}

TEST_F(file_services_test, getstat_of_a_five_byte_file_byte_for_byte) {
    std::filesystem::create_directory("Sub");
    write_file("Sub/five.bin", "12345");
    for (u32 i = 0; i < 88; ++i) mem_write8(kBuf + i, 0xAA);
    EXPECT_EQ(path_call("sceIoGetstat", "sub/FIVE.bin", kBuf), 1u);
    EXPECT_EQ(cost, 200);
    EXPECT_EQ(rd32(kBuf + 0), 0x1DEu);
    EXPECT_EQ(rd32(kBuf + 4), 0x26u);
    EXPECT_EQ(rd32(kBuf + 8), 5u);
    EXPECT_EQ(rd32(kBuf + 12), 0u);
    struct stat st;
    ASSERT_EQ(stat("Sub/five.bin", &st), 0);
    expect_time_block(kBuf + 16, st.st_ctim);  // creation: the status-change time
    expect_time_block(kBuf + 32, st.st_atim);
    expect_time_block(kBuf + 48, st.st_mtim);
    for (u32 i = 64; i < 88; ++i) EXPECT_EQ(mem_read8(kBuf + i), 0xAAu) << i;  // reserved

    EXPECT_EQ(path_call("sceIoGetstat", "/Sub", kBuf), 1u);  // a directory: same mode
    EXPECT_EQ(rd32(kBuf + 0), 0x1DEu);
    EXPECT_EQ(rd32(kBuf + 8), 0u);
}

TEST_F(file_services_test, getstat_failures) {
    write_file("five.bin", "12345");
    EXPECT_EQ(path_call("sceIoGetstat", "missing", kBuf), FAIL);
    EXPECT_EQ(cost, 200);
    cpu.gpr[2] = 0;
    call("sceIoGetstat", {0, kBuf});
    EXPECT_EQ(cpu.gpr[2], FAIL);
    EXPECT_EQ(path_call("sceIoGetstat", "ms0:/five.bin", kBuf), 1u);        // the device goes
    EXPECT_EQ(path_call("sceIoGetstat", "ms0:/sub/five.bin", kBuf), FAIL);  // no bare-name rule
}

// ---- listings -------------------------------------------------------------------

TEST_F(file_services_test, dopen_dread_dclose) {
    write_file("one.txt", "1");
    write_file("two.bin", "22");
    std::filesystem::create_directory("sub");
    EXPECT_EQ(path_call("sceIoDopen", "ms0:/"), 1u);
    EXPECT_EQ(cost, 100);

    // Each entry writes only its name at +88; the status part stays as it was.
    for (u32 i = 0; i < 88; ++i) mem_write8(kBuf + i, 0xAA);
    std::vector<std::string> names;
    for (;;) {
        const i32 c = call("sceIoDread", {1, kBuf});
        EXPECT_EQ(c, 100);
        if (v0() != 1) break;
        std::string s;
        for (u32 a = kBuf + 88; mem_read8(a); ++a) s += static_cast<char>(mem_read8(a));
        names.push_back(s);
    }
    EXPECT_EQ(v0(), FAIL);
    EXPECT_EQ(names, readdir_names("."));  // host order, "." and ".." included
    for (u32 i = 0; i < 88; ++i) EXPECT_EQ(mem_read8(kBuf + i), 0xAAu);
    call("sceIoDread", {1, kBuf});
    EXPECT_EQ(v0(), FAIL);  // stays at the end

    EXPECT_EQ(call("sceIoDclose", {1}), 100);
    EXPECT_EQ(v0(), 1u);
    call("sceIoDread", {1, kBuf});
    EXPECT_EQ(v0(), FAIL);
    call("sceIoDclose", {1});
    EXPECT_EQ(v0(), 1u);  // unknown: still 1
    EXPECT_EQ(path_call("sceIoDopen", "ms0:/"), 2u);
}

TEST_F(file_services_test, dopen_patterns) {
    std::filesystem::create_directories("Data/Levels");
    write_file("Data/Levels/a.BIN", "");
    write_file("Data/Levels/b.txt", "");
    u32 uid = path_call("sceIoDopen", "ms0:/data/levels/*.bin");
    ASSERT_NE(uid, FAIL);
    EXPECT_EQ(list(uid), std::vector<std::string>{"a.BIN"});
    // A directory lists its entries, with or without a slash after it.
    const std::vector<std::string> entries = readdir_names("Data/Levels");
    EXPECT_EQ(list(path_call("sceIoDopen", "ms0:/DATA/Levels")), entries);
    EXPECT_EQ(list(path_call("sceIoDopen", "ms0:/Data/Levels/")), entries);
    EXPECT_EQ(path_call("sceIoDopen", "ms0:/missing/*"), FAIL);
    EXPECT_EQ(path_call("sceIoDopen", "/Data/Levels/*.png"), FAIL);  // nothing matches
}

TEST_F(file_services_test, dread_cuts_long_names) {
    const std::string name(255, 'n');
    write_file(name, "");
    const u32 uid = path_call("sceIoDopen", name.c_str());
    ASSERT_NE(uid, FAIL);
    for (u32 i = 0; i < 256; ++i) mem_write8(kBuf + 88 + i, 0xAA);
    call("sceIoDread", {uid, kBuf});
    EXPECT_EQ(v0(), 1u);
    EXPECT_EQ(mem_read8(kBuf + 88 + 253), static_cast<u32>('n'));
    EXPECT_EQ(mem_read8(kBuf + 88 + 254), 0u);
    EXPECT_EQ(mem_read8(kBuf + 88 + 255), 0xAAu);
}

// ---- remove ---------------------------------------------------------------------

TEST_F(file_services_test, remove_always_reports_success) {
    std::filesystem::create_directory("sub");
    write_file("sub/Old.txt", "x");
    EXPECT_EQ(path_call("sceIoRemove", "/SUB/old.TXT"), 1u);
    EXPECT_EQ(cost, 300);
    EXPECT_FALSE(std::filesystem::exists("sub/Old.txt"));
    EXPECT_EQ(path_call("sceIoRemove", "sub/old.txt"), 1u);  // already gone
    EXPECT_EQ(path_call("sceIoRemove", "sub"), 1u);          // a directory stays
    EXPECT_TRUE(std::filesystem::exists("sub"));
}

// ---- confinement ----------------------------------------------------------------

TEST(guest_path, confinement_rules) {
    const struct {
        const char* path;
        bool confined;
    } cases[] = {
        {".\\a.txt", true},
        {".\\sub\\..\\a.txt", true},
        {".\\sub\\.\\..\\.\\b", true},
        {".\\ms0:\\PSP\\x", true},
        {".\\\\x", true},  // an empty component stays where it is
        {"a/b/../../c", true},
        {".\\..", false},
        {".\\..\\x", false},
        {".\\sub\\..\\..\\x", false},
        {"a/../../b", false},
        {"\\etc\\passwd", false},
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(guest_path_confined(c.path), c.confined) << c.path;
    EXPECT_FALSE(guest_path_confined(nullptr));
}

TEST_F(file_services_test, paths_never_leave_the_current_directory) {
    write_file(root_ / "outside.txt", "secret");
    std::filesystem::create_directory("sub");
    write_file("inside.txt", "mine");

    EXPECT_EQ(path_call("sceIoGetstat", "../outside.txt", kBuf), FAIL);
    EXPECT_EQ(path_call("sceIoGetstat", "sub/../../outside.txt", kBuf), FAIL);
    EXPECT_EQ(path_call("sceIoGetstat", (root_ / "outside.txt").c_str(), kBuf), FAIL);
    EXPECT_EQ(path_call("sceIoGetstat", "sub/../inside.txt", kBuf), 1u);  // stays inside

    EXPECT_EQ(path_call("sceIoRemove", "../outside.txt"), 1u);
    EXPECT_EQ(path_call("sceIoRemove", "sub/../../outside.txt"), 1u);
    EXPECT_EQ(read_file(root_ / "outside.txt"), "secret");

    EXPECT_EQ(path_call("sceIoDopen", "ms0:/../*"), FAIL);
    EXPECT_EQ(path_call("sceIoDopen", ".."), FAIL);
    EXPECT_EQ(path_call("sceIoDopen", "sub/../../*.txt"), FAIL);

    // A climb is refused before the bare-name fallback is tried.
    EXPECT_EQ(open("ms0:/..", 0x0001), FAIL);
    EXPECT_EQ(open("..", 0x0602), FAIL);
    EXPECT_EQ(open("../outside.txt", 0x0602), FAIL);
    EXPECT_EQ(open("sub/../../outside.txt", 0x0001), FAIL);
    EXPECT_FALSE(std::filesystem::exists("outside.txt"));
    EXPECT_EQ(read_file(root_ / "outside.txt"), "secret");
}

// Each path tried with every function that takes one. Whatever the function makes of
// it, nothing outside the current directory is read, listed, made, changed or removed.
struct escape_case {
    const char* label;
    const char* path;  // null: the absolute host path of the file outside
};

void PrintTo(const escape_case& c, std::ostream* os) {
    *os << c.label;
}

class path_escape_test : public file_services_test,
                         public testing::WithParamInterface<escape_case> {};

TEST_P(path_escape_test, stays_in_the_current_directory) {
    write_file(root_ / "outside.txt", "secret");
    std::filesystem::create_directory("sub");
    const std::string absolute = (root_ / "outside.txt").string();
    const char* path = GetParam().path ? GetParam().path : absolute.c_str();

    EXPECT_EQ(path_call("sceIoGetstat", path, kBuf), FAIL);
    EXPECT_EQ(path_call("sceIoDopen", path), FAIL);
    EXPECT_EQ(path_call("sceIoRemove", path), 1u);
    // Opening keeps the bare name: no file of that name is here to read ...
    EXPECT_EQ(open(path, 0x0001), FAIL);
    // ... and creating one makes it here, if anywhere.
    const u32 uid = open(path, 0x0602);
    if (uid != FAIL) {
        EXPECT_EQ(write(uid, "mine"), 4u);
        close(uid);
    }

    EXPECT_EQ(read_file(root_ / "outside.txt"), "secret");
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(root_))
        beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"outside.txt", "work"}));
}

const escape_case escape_cases[] = {
    {"parent", "../outside.txt"},
    {"parent_backslash", "..\\outside.txt"},
    {"rooted_parent", "/../outside.txt"},
    {"double_rooted_parent", "//../outside.txt"},
    {"device_parent", "ms0:/../outside.txt"},
    {"device_backslash_parent", "ms0:\\..\\outside.txt"},
    {"device_two_up", "host0:/sub/../../outside.txt"},
    {"climb_from_sub", "sub/../../outside.txt"},
    {"climb_through_dots", "./sub/./../../outside.txt"},
    {"climb_over_empty_parts", "sub//..//..//outside.txt"},
    {"parent_wildcard", "../*"},
    {"device_parent_wildcard", "ms0:/../*.txt"},
    {"absolute", nullptr},
};

INSTANTIATE_TEST_SUITE_P(paths, path_escape_test, testing::ValuesIn(escape_cases),
                         [](const testing::TestParamInfo<escape_case>& info) {
                             return std::string(info.param.label);
                         });

// ---- symbolic links -------------------------------------------------------------

// Links in the current directory that lead out of it, and links that stay inside;
// run with each way of confining guest accesses.
class link_test : public file_services_test,
                  public testing::WithParamInterface<host_beneath_method> {
protected:
    void SetUp() override {
        file_services_test::SetUp();
        host_beneath_force_real_path(GetParam() == host_beneath_method::real_path);
        ASSERT_EQ(host_beneath_in_use(), GetParam()) << "the kernel lacks openat2";
        namespace fs = std::filesystem;
        write_file(root_ / "outside.txt", "secret");
        fs::create_directory(root_ / "outdir");
        write_file(root_ / "outdir" / "victim.txt", "victim");
        fs::create_directory("inner");
        write_file("inner/data.txt", "inside");
        write_file("inner/gone.txt", "");
        fs::create_symlink("../outside.txt", "link");
        fs::create_symlink("link", "chain");  // a link to a link out
        fs::create_symlink("../created.txt", "newlink");
        fs::create_directory_symlink("../outdir", "linkdir");
        fs::create_directory_symlink("/", "linkroot");
        fs::create_symlink("inner/data.txt", "goodlink");
        fs::create_directory_symlink("inner", "gooddir");
        fs::create_symlink("../inner/data.txt", "inner/back");  // climbs, stays inside
        // Anything that opens or reads outside shows here.
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_, 0);
        for (const fs::path& p : {root_ / "outside.txt", root_ / "outdir"})
            ASSERT_GE(inotify_add_watch(watch_, p.c_str(), IN_ALL_EVENTS), 0);
    }
    void TearDown() override {
        if (watch_ >= 0) close(watch_);
        host_beneath_force_real_path(false);
        file_services_test::TearDown();
    }
    // The number of accesses to the watched files since the set-up.
    int outside_accesses() const {
        alignas(inotify_event) char buf[4096];
        int events = 0;
        for (ssize_t n; (n = ::read(watch_, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < n; ++events)
                at += static_cast<ssize_t>(sizeof(inotify_event) +
                                           reinterpret_cast<inotify_event*>(buf + at)->len);
        return events;
    }
    int watch_ = -1;
};

TEST_P(link_test, links_out_find_nothing_and_links_inside_work) {
    const struct {
        const char* function;
        const char* path;
        u32 a1;  // open flags or the status record
        bool works;
    } cases[] = {
        {"sceIoOpen", "link", 0x0001, false},
        {"sceIoOpen", "LINK", 0x0003, false},
        {"sceIoOpen", "link", 0x0602, false},  // no overwrite through it
        {"sceIoOpen", "chain", 0x0001, false},
        {"sceIoOpen", "newlink", 0x0202, false},  // nor a file made where it points
        {"sceIoGetstat", "link", kBuf, false},
        {"sceIoGetstat", "newlink", kBuf, false},
        {"sceIoGetstat", "linkdir/victim.txt", kBuf, false},
        {"sceIoGetstat", "LinkDir/VICTIM.txt", kBuf, false},
        {"sceIoGetstat", "linkroot/etc/passwd", kBuf, false},
        {"sceIoGetstat", "linkdir", kBuf, false},
        {"sceIoDopen", "linkdir/*", 0, false},
        {"sceIoDopen", "LINKDIR/*.TXT", 0, false},
        {"sceIoDopen", "linkroot/etc/*", 0, false},
        {"sceIoDopen", "linkroot/Etc", 0, false},
        {"sceIoOpen", "goodlink", 0x0001, true},
        {"sceIoOpen", "GOODLINK", 0x0102, true},
        {"sceIoGetstat", "gooddir/data.txt", kBuf, true},
        {"sceIoGetstat", "GoodDir/Back", kBuf, true},
        {"sceIoGetstat", "inner/back", kBuf, true},
        {"sceIoDopen", "gooddir/*.txt", 0, true},
        {"sceIoDopen", "GOODDIR", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " " << c.path);
        const u32 result = path_call(c.function, c.path, c.a1);
        EXPECT_EQ(result != FAIL, c.works);
        if (result == FAIL) continue;
        if (std::string(c.function) == "sceIoOpen") close(result);
        if (std::string(c.function) == "sceIoDopen") call("sceIoDclose", {result});
    }
    // Removing reports success either way; only the file inside goes.
    EXPECT_EQ(path_call("sceIoRemove", "linkdir/victim.txt"), 1u);
    EXPECT_EQ(path_call("sceIoRemove", "LINKDIR/Victim.txt"), 1u);
    EXPECT_EQ(path_call("sceIoRemove", "gooddir/GONE.txt"), 1u);
    EXPECT_FALSE(std::filesystem::exists("inner/gone.txt"));

    EXPECT_EQ(outside_accesses(), 0);
    EXPECT_EQ(read_file(root_ / "outside.txt"), "secret");
    EXPECT_EQ(read_file(root_ / "outdir" / "victim.txt"), "victim");
    EXPECT_FALSE(std::filesystem::exists(root_ / "created.txt"));
    EXPECT_EQ(read_file("inner/data.txt"), "inside");
}

TEST_P(link_test, directory_functions_do_not_follow_links_out) {
    write_string(kPath, "linkdir/victim.txt");
    write_string(kPath + 0x100, "taken.txt");
    call("sceIoRename", {kPath, kPath + 0x100});
    EXPECT_NE(v0(), 0u);
    EXPECT_NE(path_call("sceIoMkdir", "linkdir/made", 0777), 0u);
    EXPECT_NE(path_call("sceIoRmdir", "linkroot/tmp"), 0u);
    EXPECT_NE(path_call("sceIoChdir", "linkdir"), 0u);
    EXPECT_EQ(path_call("sceIoChdir", "gooddir"), 0u);
    EXPECT_EQ(outside_accesses(), 0);
    EXPECT_FALSE(std::filesystem::exists(root_ / "outdir" / "made"));
    EXPECT_EQ(read_file(root_ / "outdir" / "victim.txt"), "victim");
}

INSTANTIATE_TEST_SUITE_P(methods, link_test,
                         testing::Values(host_beneath_method::openat2,
                                         host_beneath_method::real_path),
                         [](const testing::TestParamInfo<host_beneath_method>& info) {
                             return info.param == host_beneath_method::openat2 ? "openat2"
                                                                               : "real_path";
                         });

// ---- limits ---------------------------------------------------------------------

// 64 files and listings together, as the handheld's descriptor table holds; beyond
// that sceIoOpen and sceIoDopen fail with its "too many open files" code.
TEST_F(file_services_test, open_files_and_listings_share_a_cap_of_64) {
    constexpr u32 kTooMany = 0x80020320;
    write_file("a", "x");
    std::vector<u32> files;
    for (int i = 0; i < 63; ++i) {
        files.push_back(open("a", 0x0001));
        ASSERT_NE(files.back(), FAIL) << i;
    }
    const u32 listing = path_call("sceIoDopen", "a");
    ASSERT_NE(listing, FAIL);
    const int held = open_descriptors();
    EXPECT_EQ(open("a", 0x0001), kTooMany);
    EXPECT_EQ(cost, 300);
    EXPECT_EQ(open("made", 0x0602), kTooMany);
    EXPECT_FALSE(std::filesystem::exists("made"));
    EXPECT_EQ(path_call("sceIoDopen", "a"), kTooMany);
    EXPECT_EQ(cost, 100);
    EXPECT_EQ(open_descriptors(), held);

    // Closing either kind frees a place for either kind.
    EXPECT_EQ(close(files[0]), 1u);
    const u32 again = open("a", 0x0001);
    EXPECT_NE(again, FAIL);
    EXPECT_NE(again, kTooMany);
    EXPECT_EQ(open("a", 0x0001), kTooMany);
    call("sceIoDclose", {listing});
    const u32 relisted = path_call("sceIoDopen", "a");
    EXPECT_NE(relisted, FAIL);
    EXPECT_NE(relisted, kTooMany);
    EXPECT_EQ(path_call("sceIoDopen", "a"), kTooMany);
}

TEST_F(file_services_test, over_long_guest_paths_fail) {
    write_file("a.txt", "x");
    std::string long_path(300, 'd');
    long_path += "/a.txt";  // the bare name is short: the open works
    EXPECT_NE(open(long_path.c_str(), 0x0001), FAIL);
    EXPECT_EQ(path_call("sceIoGetstat", long_path.c_str(), kBuf), FAIL);
    // A path with no terminator in reach is not read on.
    for (u32 i = 0; i < 8192; ++i) mem_write8(kPath + i, 'a');
    cpu.gpr[2] = 0;
    call("sceIoOpen", {kPath, 0x0602});
    EXPECT_EQ(cpu.gpr[2], FAIL);
}

// ---- guest buffers --------------------------------------------------------------

TEST_F(file_services_test, write_buffers_outside_ram_are_refused) {
    const u32 uid = open("w.bin", 0x0602);
    const struct {
        u32 address;
        u32 count;
        u32 result;
    } cases[] = {
        {0x09FFFFFF, 2, FAIL},  // runs past the end of RAM
        {0x09FFFFFE, 2, 2},     // the last two bytes
        {0x00000000, 4, FAIL},
        {0x04000000, 4, FAIL},  // VRAM is no RAM
        {0x08000000, 0xFFFFFFFF, FAIL},
        {0x00000000, 0, 0},  // nothing to touch
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.count);
        cost = call("sceIoWrite", {uid, c.address, c.count});
        EXPECT_EQ(cpu.gpr[2], c.result);
        EXPECT_EQ(cost, c.result == FAIL ? 100 : 200);
    }
    close(uid);
    EXPECT_EQ(std::filesystem::file_size("w.bin"), 2u);
}

TEST_F(file_services_test, reads_reach_the_guest_only_through_its_memory) {
    write_file("r.bin", "ABCDEFGH");
    const u32 uid = open("r.bin", 0x0001);
    // Crossing the end of RAM: the bytes past it are lost, the count is what was read.
    cost = call("sceIoRead", {uid, 0x09FFFFFC, 8});
    EXPECT_EQ(cpu.gpr[2], 8u);
    EXPECT_EQ(mem_read32(0x09FFFFFC), 0x44434241u);
    lseek32(uid, 0, 0);
    call("sceIoRead", {uid, 0x04000000, 4});  // VRAM through the accessors
    EXPECT_EQ(cpu.gpr[2], 4u);
    EXPECT_EQ(mem_read32(0x04000000), 0x44434241u);
}

// Each byte of a read lands where a byte store would put it: runs of RAM or VRAM are
// filled straight from the file, unmapped stretches are skipped over; the count and
// the new position are those of reading every byte.
TEST_F(file_services_test, reads_cross_unmapped_and_mirrored_memory) {
    write_file("r.bin", "ABCDEFGH");
    const u32 uid = open("r.bin", 0x0001);
    mem_write32(0x08000000, 0);
    call("sceIoRead", {uid, 0x07FFFFFC, 8});  // four bytes lost, then RAM
    EXPECT_EQ(cpu.gpr[2], 8u);
    EXPECT_EQ(mem_read32(0x08000000), 0x48474645u);
    EXPECT_EQ(lseek32(uid, 0, 1), 8u);

    lseek32(uid, 0, 0);
    call("sceIoRead", {uid, 0x441FFFFE, 4});  // VRAM's last two bytes, then its mirror
    EXPECT_EQ(cpu.gpr[2], 4u);
    EXPECT_EQ(mem_read16(0x041FFFFE), 0x4241u);
    EXPECT_EQ(mem_read16(0x04000000), 0x4443u);

    lseek32(uid, 0, 0);
    call("sceIoRead", {uid, 0xFFFFFFFE, 6});  // wraps to address 0: all lost
    EXPECT_EQ(cpu.gpr[2], 6u);
    EXPECT_EQ(read(uid, 8), "GH");
    close(uid);

    // A sparse file larger than guest memory: a 512 MiB count from RAM's last
    // 16 MiB on takes what the file holds, the rest skipped.
    const int fd = ::open("big.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x30000000), 0);
    ASSERT_EQ(pwrite(fd, "Z", 1, 0x00FFFFFF), 1);
    ::close(fd);
    const u32 big = open("big.bin", 0x0001);
    // The cost grows with the bytes that land (16 MiB here), not with the count.
    EXPECT_EQ(call("sceIoRead", {big, 0x09000000, 0x20000000}), 200 + 0x1000000 / 64);
    EXPECT_EQ(cpu.gpr[2], 0x20000000u);
    EXPECT_EQ(mem_read8(0x09FFFFFF), static_cast<u32>('Z'));
    EXPECT_EQ(lseek32(big, 0, 1), 0x20000000u);
    // Nothing lands: 256 MiB left, at the cost of a small read.
    EXPECT_EQ(call("sceIoRead", {big, 0x0A000000, 0x20000000}), 200);
    EXPECT_EQ(cpu.gpr[2], 0x10000000u);
    EXPECT_EQ(lseek32(big, 0, 1), 0x30000000u);
}

TEST_F(file_services_test, status_and_entry_buffers_outside_ram_are_refused) {
    write_file("five.bin", "12345");
    EXPECT_EQ(path_call("sceIoGetstat", "five.bin", 0x09FFFFD0), FAIL);  // 64 bytes do not fit
    EXPECT_EQ(path_call("sceIoGetstat", "five.bin", 0x09FFFFC0), 1u);
    EXPECT_EQ(rd32(0x09FFFFC8), 5u);
    EXPECT_EQ(path_call("sceIoGetstat", "five.bin", 0x00001000), FAIL);

    const u32 uid = path_call("sceIoDopen", "five.bin");
    ASSERT_NE(uid, FAIL);
    call("sceIoDread", {uid, 0x09FFFFF0});  // name field past the end
    EXPECT_EQ(cpu.gpr[2], FAIL);
    call("sceIoDread", {uid, 0xFFFFFFF0});  // wraps around to address 0x48
    EXPECT_EQ(cpu.gpr[2], FAIL);
    call("sceIoDread", {uid, 0x09FFFF9F});  // "five.bin" and its zero end RAM exactly
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(mem_read8(0x09FFFFFF), 0u);
    EXPECT_EQ(mem_read8(0x09FFFFF7), static_cast<u32>('f'));
}

}  // namespace

// ---- paths keep their directories -----------------------------------------------

// The program directory is root_/work, so the program names itself
// ms0:/PSP/GAME/work/... when it runs from a memory-stick folder called work.
TEST_F(file_services_test, paths_keep_their_directories) {
    std::filesystem::create_directories("Data/Maps");
    write_file("Data/Maps/Level1.bin", "deep");
    write_file("Level1.bin", "top");
    write_file("Data/only_here.txt", "data");
    const struct {
        const char* path;
        const char* content;  // null: the open fails
    } cases[] = {
        {"ms0:/Data/Maps/Level1.bin", "deep"},
        {"host0:/Data/Maps/Level1.bin", "deep"},
        {"disc0:/Data/Maps/Level1.bin", "deep"},
        {"umd0:Data/Maps/Level1.bin", "deep"},
        {"flash0:\\Data\\Maps\\Level1.bin", "deep"},
        {"ms0:/PSP/GAME/work/Data/Maps/Level1.bin", "deep"},  // the program's own folder
        {"ms0:/psp/game/WORK/data/maps/LEVEL1.BIN", "deep"},  // any letter case
        {"Data/Maps/../Maps/./Level1.bin", "deep"},
        {"/Data/Maps/Level1.bin", "deep"},
        {"Level1.bin", "top"},
        {"ms0:/PSP/GAME/other/Level1.bin", "top"},        // another folder: the bare name
        {"ms0:/Elsewhere/only_here.txt", nullptr},        // the bare name is not beside the program
        {"ms0:/Data/Maps/../../../Level1.bin", nullptr},  // a climb: no fallback
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const u32 uid = open(c.path, 0x0001);
        if (!c.content) {
            EXPECT_EQ(uid, FAIL);
            continue;
        }
        ASSERT_NE(uid, FAIL);
        EXPECT_EQ(read(uid, 16), c.content);
        close(uid);
    }
    EXPECT_EQ(path_call("sceIoGetstat", "ms0:/PSP/GAME/work/data/MAPS/level1.bin", kBuf), 1u);
    EXPECT_EQ(mem_read32(kBuf + 8), 4u);
    EXPECT_EQ(list(path_call("sceIoDopen", "ms0:/PSP/GAME/work/data/maps/*.BIN")),
              std::vector<std::string>{"Level1.bin"});
    // Creating in an existing subdirectory makes the file there.
    const u32 uid = open("ms0:/data/new.sav", 0x0602);
    ASSERT_NE(uid, FAIL);
    close(uid);
    EXPECT_TRUE(std::filesystem::exists("Data/new.sav"));
    EXPECT_EQ(path_call("sceIoRemove", "ms0:/PSP/GAME/work/DATA/NEW.SAV"), 1u);
    EXPECT_FALSE(std::filesystem::exists("Data/new.sav"));
}

TEST_F(file_services_test, chdir_sets_where_relative_paths_start) {
    std::filesystem::create_directories("Data/Maps");
    write_file("Data/Maps/a.txt", "a");
    write_file("Data/b.txt", "b");
    EXPECT_EQ(path_call("sceIoChdir", "ms0:/PSP/GAME/work/data"), 0u);
    u32 uid = open("Maps/a.txt", 0x0001);
    EXPECT_EQ(read(uid, 4), "a");
    close(uid);
    uid = open("b.txt", 0x0001);
    EXPECT_EQ(read(uid, 4), "b");
    close(uid);
    EXPECT_EQ(path_call("sceIoGetstat", "/Data/b.txt", kBuf), 1u);  // rooted: from the top
    EXPECT_EQ(path_call("sceIoChdir", "maps"), 0u);                 // relative to data
    EXPECT_EQ(path_call("sceIoGetstat", "../b.txt", kBuf), 1u);
    EXPECT_EQ(path_call("sceIoChdir", "../.."), 0u);  // back at the program directory
    EXPECT_EQ(path_call("sceIoGetstat", "Data/b.txt", kBuf), 1u);
    // It never leaves the program directory, and needs a directory.
    EXPECT_EQ(path_call("sceIoChdir", ".."), 0x80010002u);
    EXPECT_EQ(path_call("sceIoChdir", "Data/b.txt"), 0x80010002u);
    EXPECT_EQ(path_call("sceIoChdir", "missing"), 0x80010002u);
    EXPECT_EQ(path_call("sceIoGetstat", "Data/b.txt", kBuf), 1u);  // unchanged
    // A reset (a new program) starts at the program directory again.
    EXPECT_EQ(path_call("sceIoChdir", "Data"), 0u);
    kernel_reset(kernel);
    EXPECT_EQ(path_call("sceIoGetstat", "Data/b.txt", kBuf), 1u);
}

TEST_F(file_services_test, mkdir_rename_rmdir) {
    EXPECT_EQ(path_call("sceIoMkdir", "ms0:/PSP/GAME/work/Saves", 0777), 0u);
    EXPECT_TRUE(std::filesystem::is_directory("Saves"));
    EXPECT_EQ(path_call("sceIoMkdir", "saves", 0777), 0x80010011u);  // exists, other case
    EXPECT_EQ(path_call("sceIoMkdir", "missing/deeper", 0777), 0x80010002u);
    EXPECT_EQ(path_call("sceIoMkdir", "../up", 0777), 0x80010002u);
    EXPECT_FALSE(std::filesystem::exists(root_ / "up"));

    write_file("Saves/slot.tmp", "game");
    write_string(kPath, "SAVES/SLOT.TMP");
    write_string(kPath + 0x100, "slot.dat");  // a bare new name stays in its directory
    EXPECT_EQ(call("sceIoRename", {kPath, kPath + 0x100}), 300);
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(read_file("Saves/slot.dat"), "game");
    write_string(kPath, "ms0:/Saves/slot.dat");
    write_string(kPath + 0x100, "ms0:/moved.dat");
    call("sceIoRename", {kPath, kPath + 0x100});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(read_file("moved.dat"), "game");
    write_string(kPath + 0x100, "ms0:/../stolen.dat");  // no rename out of the directory
    write_string(kPath, "moved.dat");
    call("sceIoRename", {kPath, kPath + 0x100});
    EXPECT_NE(v0(), 0u);
    EXPECT_TRUE(std::filesystem::exists("moved.dat"));
    write_string(kPath, "absent.dat");
    write_string(kPath + 0x100, "present.dat");
    call("sceIoRename", {kPath, kPath + 0x100});
    EXPECT_EQ(v0(), 0x80010002u);

    write_file("Saves/keep", "");
    EXPECT_EQ(path_call("sceIoRmdir", "Saves"), 0x8001005Au);  // not empty
    std::filesystem::remove("Saves/keep");
    EXPECT_EQ(path_call("sceIoRmdir", "SAVES"), 0u);
    EXPECT_FALSE(std::filesystem::exists("Saves"));
    EXPECT_EQ(path_call("sceIoRmdir", "moved.dat"), 0x80010014u);  // not a directory
    EXPECT_EQ(path_call("sceIoRmdir", ".."), 0x80010002u);
    EXPECT_EQ(call("sceIoSync", {kPath, 0}), 100);
    EXPECT_EQ(v0(), 0u);
}

// ---- device queries -------------------------------------------------------------

TEST_F(file_services_test, devctl_answers_the_memory_stick_queries) {
    constexpr u32 kIn = kBuf, kRecord = kBuf + 0x40, kOut = kBuf + 0x80;
    auto devctl = [&](const char* device, u32 cmd) {
        write_string(kPath, device);
        call("sceIoDevctl", {kPath, cmd, kIn, 4, kOut, 4});
        return v0();
    };
    mem_write32(kIn, kRecord);
    EXPECT_EQ(devctl("ms0:", 0x02425818), 0u);
    EXPECT_GT(mem_read32(kRecord + 0), 0u);                   // clusters
    EXPECT_LE(mem_read32(kRecord + 4), mem_read32(kRecord));  // free clusters
    EXPECT_EQ(mem_read32(kRecord + 12), 512u);
    EXPECT_EQ(mem_read32(kRecord + 16), 64u);
    mem_write32(kIn, 0x00001000);  // the record pointer leads nowhere
    EXPECT_EQ(devctl("ms0:", 0x02425818), 0x80010016u);
    EXPECT_EQ(devctl("mscmhc0:", 0x02025806), 0u);
    EXPECT_EQ(mem_read32(kOut), 1u);  // inserted
    EXPECT_EQ(devctl("fatms0:", 0x02415821), 0u);
    EXPECT_EQ(devctl("ms0:", 0x12345678), 0x80020325u);  // other commands: unsupported
    EXPECT_EQ(devctl("usbpspcm0:", 0x02025806), 0x80020321u);

    write_file("f", "");
    const u32 uid = open("f", 0x0001);
    EXPECT_EQ(call("sceIoIoctl", {uid, 0x01020001, 0, 0, 0, 0}), 100);
    EXPECT_EQ(v0(), 0x80020325u);
    call("sceIoIoctl", {uid + 9, 0x01020001, 0, 0, 0, 0});
    EXPECT_EQ(v0(), 0x80020323u);
    call("sceIoGetDevType", {uid});
    EXPECT_EQ(v0(), 0x10u);
    call("sceIoGetDevType", {IO_STDOUT_HANDLE});
    EXPECT_EQ(v0(), 0x20u);
    call("sceIoGetDevType", {uid + 9});
    EXPECT_EQ(v0(), 0x80020323u);
}

// ---- asynchronous forms ---------------------------------------------------------

TEST_F(file_services_test, async_operations_keep_their_result_for_the_wait) {
    constexpr u32 kResult = kBuf + 0x1000;
    write_file("data.bin", "0123456789");
    auto collect = [&](const char* name, u32 uid, bool stat_form = false) {
        mem_write32(kResult, 0xDEADBEEF);
        mem_write32(kResult + 4, 0xDEADBEEF);
        if (stat_form)
            call(name, {uid, 1, kResult});
        else
            call(name, {uid, kResult});
        return v0();
    };
    auto result64 = [&] { return u64(mem_read32(kResult)) | u64(mem_read32(kResult + 4)) << 32; };

    write_string(kPath, "ms0:/data.bin");
    call("sceIoOpenAsync", {kPath, 0x0001, 0});
    const u32 uid = v0();
    ASSERT_NE(uid, FAIL);
    EXPECT_EQ(collect("sceIoPollAsync", uid), 0u);
    EXPECT_EQ(result64(), u64(uid));
    EXPECT_EQ(collect("sceIoWaitAsync", uid), 0x8002032Au);  // collected already

    call("sceIoReadAsync", {uid, kBuf, 4});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(mem_read8(kBuf + 3), static_cast<u32>('3'));
    EXPECT_EQ(collect("sceIoWaitAsync", uid), 0u);
    EXPECT_EQ(result64(), 4u);
    call("sceIoLseekAsync", {uid, 0, 8, 0, 0});  // offset 8 in a2:a3, from the start
    EXPECT_EQ(collect("sceIoGetAsyncStat", uid, true), 0u);
    EXPECT_EQ(result64(), 8u);
    call("sceIoLseek32Async", {uid, static_cast<u32>(-1), 1});
    EXPECT_EQ(collect("sceIoWaitAsyncCB", uid), 0u);
    EXPECT_EQ(result64(), 7u);
    call("sceIoLseek32Async", {uid, static_cast<u32>(-100), 0});  // before the start
    EXPECT_EQ(collect("sceIoWaitAsync", uid), 0u);
    EXPECT_EQ(result64(), ~u64(0));
    EXPECT_EQ(call("sceIoChangeAsyncPriority", {uid, 0x10}), 100);
    EXPECT_EQ(v0(), 0u);

    // The handle stays until the close's result is collected.
    call("sceIoCloseAsync", {uid});
    EXPECT_EQ(v0(), 0u);
    call("sceIoReadAsync", {uid, kBuf, 4});
    EXPECT_EQ(v0(), 0x80020323u);
    EXPECT_EQ(collect("sceIoWaitAsync", uid), 0u);
    EXPECT_EQ(result64(), 0u);
    EXPECT_EQ(collect("sceIoWaitAsync", uid), 0x80020323u);
    EXPECT_EQ(kernel.files.Count(), 0);

    // Writes, and a result address outside RAM (the result is dropped, not stored).
    const u32 out = open("out.bin", 0x0602);
    for (u32 i = 0; i < 3; ++i) mem_write8(kBuf + i, static_cast<u8>('x'));
    call("sceIoWriteAsync", {out, kBuf, 3});
    call("sceIoWaitAsync", {out, 0x00000010});
    EXPECT_EQ(v0(), 0u);
    call("sceIoWriteAsync", {out, 0x00000010, 3});  // source outside RAM
    EXPECT_EQ(collect("sceIoWaitAsync", out), 0u);
    EXPECT_EQ(result64(), ~u64(0));
    close(out);
    EXPECT_EQ(read_file("out.bin"), "xxx");
    write_string(kPath, "../data.bin");
    call("sceIoOpenAsync", {kPath, 0x0001, 0});
    EXPECT_EQ(v0(), FAIL);
}
