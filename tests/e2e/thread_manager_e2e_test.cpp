// The thread manager through a whole guest program run with oru-run: a worker waited
// for, a mutex, a lightweight mutex, a message box, a fixed pool and an alarm; --log
// must list no call that found no handler.

#include "e2e_fixture.h"

namespace e2e {
namespace {

class thread_manager_e2e : public guest_run {};

TEST_F(thread_manager_e2e, WorkerMutexesBoxPoolAndAlarm) {
    install("thread_manager.elf");
    const run_result run_r = run({"--log", "--stats", "thread_manager.elf"});
    ASSERT_FALSE(run_r.timed_out);
    ASSERT_EQ(run_r.status, 0) << run_r.err;
    EXPECT_EQ(run_r.err_lines("oru-run: unimplemented"), std::vector<std::string>{}) << run_r.err;
    EXPECT_EQ(run_r.stat("unimplemented"), "0") << run_r.err;
    EXPECT_EQ(run_r.stat("exit"), "idle") << run_r.err;

    const report r(read_text(work / "thread_manager.txt"));
    ASSERT_EQ(r["done"], "1") << run_r.err;
    const std::pair<const char*, const char*> expected[] = {
        {"priority", "0"},  // the boot gives the main thread priority 0
        // The worker waits for the mutex main locked twice, until the second unlock;
        // then its message arrives, and its end gives its return value.
        {"mutex_lock", "0"},
        {"start", "0"},
        {"worker_blocked", "1"},
        {"arg_length", "6"},
        {"still_blocked", "1"},
        {"receive", "0"},
        {"message", "hello"},
        {"wait_end", "1234"},
        {"exit_status", "1234"},
        {"restart", "0"},  // ended, it starts again and runs to its end
        {"wait_again", "1234"},
        // The lightweight mutex's work area; a holder that ends gives it up.
        {"lw_create", "0"},
        {"lw_level", "1"},
        {"lw_owner_is_main", "1"},
        {"lw_waiting", "1"},
        {"lw_holder_end", "55"},
        {"lw_free_after_exit", "1"},
        {"lw_relock", "0"},
        // Two 64-byte blocks, then none (no-memory code); a freed block comes back.
        {"blocks_apart", "64"},
        {"pool_empty", "80020190"},
        {"pool_free", "0"},
        {"pool_reuse", "1"},
        // The alarm handler asks for one more run, then ends.
        {"alarm_ok", "1"},
        {"alarm_runs", "2"},
        {"wakeups_left", "1"},
        {"sema_two", "800201a8"},  // the time-out code: one unit is not two
        {"sema_one", "0"},
        {"intr_flags", "1"},
        {"time_passed", "1"},
        {"change_priority", "0"},
        {"new_priority", "48"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(r[key], value) << key;
}

}  // namespace
}  // namespace e2e
