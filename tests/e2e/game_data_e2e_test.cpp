// A program laid out as games are, run end to end: data below its own memory-stick
// folder, settings, memory given back, saves, an asynchronous read, modules, and its
// exit; --log names no function it lacks.

#include "e2e_fixture.h"

namespace e2e {
namespace {

// Sets up a small directory tree on the host, runs one guest program over it, and judges the run
// from three sides. The runner's status and statistics are checked first, then the key/value
// report the guest wrote, then what is left on the host's disk. The strings written during setup
// come back as expected report values, so the two must be changed together.
class game_data_e2e : public guest_run {};

TEST_F(game_data_e2e, RunsFromItsOwnFolderAndEndsCleanly) {
    install("game_data.elf");
    install("second.prx");
    fs::create_directories(work / "Data" / "Levels");
    // Five bytes: the length and the text return as level_read and level, and again from the
    // asynchronous read as read_result and async_bytes.
    write_text(work / "Data" / "Levels" / "Level1.DAT", "stage");
    write_text(work / "Data" / "folder.txt", "work");  // the program directory's name
    write_text(work / "beside.txt", "flat");
    // Lies one level above the directory the program runs in, so a read that climbs out must give
    // -1.
    write_text(root / "outside.txt", "secret");

    const run_result r = run({"--log", "--stats", "game_data.elf"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err_lines("oru-run: unimplemented"), std::vector<std::string>{}) << r.err;
    // The statistic counts calls even without --log, so it does not depend on the log lines
    // checked above.
    EXPECT_EQ(r.stat("unimplemented"), "0") << r.err;
    EXPECT_EQ(r.stat("exit"), "game") << r.err;
    EXPECT_FALSE(fs::exists(work / "ran_on.txt"));

    const report rep(read_text(work / "game_data.txt"));
    // Stops here if the guest did not finish, since the values below would then mean little.
    ASSERT_EQ(rep["done"], "1");
    const std::pair<const char*, const char*> expected[] = {
        {"level_read", "5"},
        {"level", "stage"},
        {"level_case_read", "5"},
        {"beside_read", "4"},
        {"beside", "flat"},
        {"climb_read", "-1"},
        {"language_call", "0"},
        {"language", "1"},
        {"button_call", "0"},
        {"button", "1"},
        {"nickname", "Oru"},
        {"free", "0"},
        {"free_again", "800200cb"},
        {"reused", "1"},
        {"free_b", "0"},
        {"mkdir", "0"},
        {"rename", "0"},
        {"chdir", "0"},
        {"relative_read", "5"},
        {"relative", "saved"},
        {"remove", "1"},
        {"chdir_back", "0"},
        {"rmdir", "0"},
        {"open_async_ok", "1"},
        {"open_result_is_fd", "1"},
        {"read_async", "0"},
        {"wait", "0"},
        {"read_result", "5"},
        {"async_bytes", "stage"},
        {"close_wait", "0"},
        {"av_load", "0"},
        {"av_again", "80111102"},
        {"av_unload", "0"},
        {"load", "1"},
        {"stop", "0"},
        {"unload", "0"},
        {"load_again", "1"},
        {"unload_again", "0"},
        {"md5", "90015098"},
        {"leap_2024", "1"},
        {"firmware", "06060010"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(rep[key], value) << key;
    // The guest's rmdir result is only its own view; this looks at the host directory itself.
    EXPECT_FALSE(fs::exists(work / "SAVE0"));
    EXPECT_EQ(read_text(root / "outside.txt"), "secret");
}

}  // namespace
}  // namespace e2e
