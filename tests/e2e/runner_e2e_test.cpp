// The headless runner's command line, exit statuses and stopping rules.

#include <cctype>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class runner_e2e : public guest_run {};

TEST_F(runner_e2e, MissingProgramIsReportedWithStatus2) {
    const run_result r = run({"no_such_program.elf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Unable to read no_such_program.elf"), std::string::npos) << r.err;
}

TEST_F(runner_e2e, FileThatIsNoProgramIsRefused) {
    write_text(work / "text.elf", "this is not an executable");
    const run_result r = run({"text.elf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Unable to read text.elf"), std::string::npos) << r.err;
}

TEST_F(runner_e2e, BadArgumentsShowTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--frames"},
        {"--frames", "0", "spin.elf"},
        {"--frames", "12x", "spin.elf"},
        {"--frames", "99999999999999999999999", "spin.elf"},
        {"--unknown", "spin.elf"},
        {"spin.elf", "extra.elf"},
    };
    install("spin.elf");
    for (const auto& args : cases) {
        const run_result r = run(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: oru-run"), std::string::npos) << testing::PrintToString(args);
    }
}

// A program that never ends and never waits is stopped by the frame count.
TEST_F(runner_e2e, EndlessProgramStopsAfterTheFrameCount) {
    install("spin.elf");
    const run_result r = run({"--frames", "30", "--stats", "spin.elf"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.stat("frames"), "30") << r.err;
    EXPECT_EQ(r.stat("exit"), "frames") << r.err;
}

// --realtime paces frames to the handheld's 59.94 per second: 13 frames cannot end
// before twelve frame periods (about 200 ms) have passed; unpaced, the same run takes
// a few milliseconds. (A lower bound only: a slow host may take longer either way.)
TEST_F(runner_e2e, RealtimePacesFramesToTheHandheldsRate) {
    install("spin.elf");
    const run_result r = run({"--realtime", "--frames", "13", "--stats", "spin.elf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.stat("frames"), "13") << r.err;
    EXPECT_GE(std::stod(r.stat("seconds")), 12 * 1001.0 / 60000) << r.err;
}

// Native code for hot blocks changes nothing but the speed: the demo (threads, system
// calls, the GE, vector-unit code) with and without it runs the same instructions and
// cycles to the same picture.
TEST_F(runner_e2e, NoJitRunsTheSameInstructionsToTheSamePicture) {
    install("demo.elf");
    const run_result with =
        run({"--frames", "90", "--stats", "--screenshot", "jit.png", "demo.elf"});
    const run_result without = run(
        {"--no-jit", "--frames", "90", "--stats", "--screenshot", "interpreted.png", "demo.elf"});
    ASSERT_EQ(with.status, 0) << with.err;
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(with.stat("instructions"), without.stat("instructions"));
    EXPECT_EQ(with.stat("cycles"), without.stat("cycles"));
    EXPECT_NE(with.stat("instructions"), "<missing>");
    const std::string a = read_text(work / "jit.png"), b = read_text(work / "interpreted.png");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

// Without a frame count the run ends once no guest thread can run again: the
// program's threads are done and the main thread sleeps in the exit stub.
TEST_F(runner_e2e, RunEndsWhenTheGuestIsIdle) {
    install("hello.elf");
    const run_result r = run({"--stats", "hello.elf"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("oru-run: frames="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("instructions_per_second="), std::string::npos) << r.err;
    EXPECT_EQ(r.stat("exit"), "idle") << r.err;
    EXPECT_EQ(r.stat("unimplemented"), "0") << r.err;
}

// --stdout passes console writes through; without it they fail as on the handheld's
// emulated kernel (no open file has that handle).
TEST_F(runner_e2e, ConsoleOutputOnlyWithStdout) {
    install("hello.elf");
    const run_result quiet = run({"hello.elf"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");

    const run_result loud = run({"--stdout", "hello.elf"});
    EXPECT_EQ(loud.status, 0);
    EXPECT_NE(loud.out.find("Hello from the guest"), std::string::npos) << loud.out;
    EXPECT_NE(loud.out.find("  ping 1 (thread 3)\n  pong 1 (thread 4)\n"), std::string::npos)
        << loud.out;
    EXPECT_NE(loud.out.find("Goodbye.\n"), std::string::npos) << loud.out;
}

// exit_game.elf calls an unimplemented table function from two sites and a function
// imported under a NID no table knows, then exits while a worker thread spins. --log
// names each function once, with the jal of its first call; the calls leave v0 alone;
// --stats counts every call; the exit ends the run at once with status 0.
TEST_F(runner_e2e, UnimplementedCallsAreReportedAndExitGameEndsTheRunAtOnce) {
    install("exit_game.elf");
    for (const bool log : {true, false}) {
        SCOPED_TRACE(log ? "--log" : "no --log");
        fs::remove(work / "exit_game.txt");
        std::vector<std::string> args = {"--stats", "exit_game.elf"};
        if (log) args.insert(args.begin(), "--log");
        const run_result r = run(args);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        const report rep(read_text(work / "exit_game.txt"));
        ASSERT_EQ(rep["ran_on_open"], "1");
        EXPECT_EQ(rep["v0_first"], "1111");
        EXPECT_EQ(rep["v0_second"], "2222");
        EXPECT_EQ(rep["v0_unknown"], "3333");

        std::vector<std::string> expected;
        if (log) {
            std::string first = rep["first_site"], unknown = rep["unknown_site"];
            for (auto& c : first) c = static_cast<char>(std::toupper(c));
            for (auto& c : unknown) c = static_cast<char>(std::toupper(c));
            expected = {
                "oru-run: unimplemented sceUsbGetState (sceUsb, NID 0xC21645A4) called from 0x" +
                    first,
                "oru-run: unimplemented NID 0x0BADC0DE (oruUnknownLib) called from 0x" + unknown,
            };
        }
        EXPECT_EQ(r.err_lines("oru-run: unimplemented"), expected) << r.err;
        EXPECT_EQ(r.stat("unimplemented"), "3") << r.err;
        EXPECT_EQ(r.stat("exit"), "game") << r.err;
        EXPECT_EQ(r.stat("frames"), "1") << r.err;
        // Neither the exiting thread past its call nor the spinning worker ran on.
        EXPECT_EQ(read_text(work / "ran_on.txt"), "");
    }
}

// jump_to_zero.elf calls through a null pointer. --log names the first fetch outside
// memory, once, with the jump that led there; the guest runs on as before.
TEST_F(runner_e2e, FetchOutsideMemoryIsReportedWithTheJumpThatLedThere) {
    install("jump_to_zero.elf");
    const run_result r = run({"--log", "--stats", "--frames", "2", "jump_to_zero.elf"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    const report rep(read_text(work / "jump_to_zero.txt"));
    std::string site = rep["jump_site"];
    ASSERT_EQ(site.size(), 8u) << site;
    for (auto& c : site) c = static_cast<char>(std::toupper(c));
    const std::vector<std::string> expected = {
        "oru-run: instruction fetch outside memory at 0x00000000, last branch at 0x" + site};
    EXPECT_EQ(r.err_lines("oru-run: instruction fetch"), expected) << r.err;
    EXPECT_EQ(r.stat("exit"), "frames") << r.err;
}

}  // namespace
}  // namespace e2e
