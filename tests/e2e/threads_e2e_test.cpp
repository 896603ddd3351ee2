// Threads, semaphores, event flags and memory blocks across guest threads.

#include "e2e_fixture.h"

namespace e2e {
namespace {

class threads_e2e : public guest_run {};

TEST_F(threads_e2e, ThreadsAndTheirSynchronisation) {
    install("threads.elf");
    const report r = run_report("threads.elf", "threads.txt");
    ASSERT_EQ(r["done"], "1");
    const std::pair<const char*, const char*> expected[] = {
        // UIDs count per list: threads after the idle and main threads.
        {"main_thread_id", "2"},
        {"sema_uid", "1"},
        {"flag_uid", "1"},
        {"worker_uid", "3"},
        {"dormant_result", "0"},
        {"dormant_size_kept", "1"},
        {"dormant_name", "worker"},
        {"dormant_status", "16"},  // dormant
        {"dormant_entry_ok", "1"},
        {"dormant_priority", "32"},
        {"dormant_current_priority", "32"},
        {"start_result", "0"},
        // Arguments are copied to the new thread's stack; a1 points at them, a0 is their
        // length.
        {"sema_wait", "0"},
        {"stage_after_sema", "1"},
        {"worker_a0", "8"},
        {"worker_args", "ARGS123"},
        {"worker_a1_in_ram", "1"},
        // An AND wait for two bits is not released by one.
        {"set_bit0", "0"},
        {"stage_after_bit0", "1"},
        {"set_bit1", "0"},
        {"stage_after_bit1", "2"},
        {"worker_event_result", "0"},
        {"started_result", "0"},
        {"started_status", "4"},  // waiting (asleep)
        {"started_priority", "32"},
        // Sleep and wake-up, suspend and resume.
        {"stage_after_wakeup", "3"},
        {"suspended_still", "1"},
        {"resumed_runs", "1"},
        // Delays and time-outs last their time while another thread runs.
        {"delay_result", "0"},
        {"delay_elapsed_ok", "1"},
        {"or_clear_wait", "0"},
        {"and_after_clear", "0"},
        {"timeout_wait", "-2147352152"},  // the time-out code
        {"timeout_elapsed_ok", "1"},
        {"clear_result", "0"},
        {"cleared_wait_timed_out", "1"},
        // Semaphores: counts above the maximum; waiters released in list order.
        {"signal_three", "0"},
        {"three_waits", "3"},
        {"pair_waiting", "0"},
        {"pair_after_one", "1"},
        {"pair_order", "AB"},
        {"delete_sema", "0"},
        // A UID that names no semaphore (or thread, below) gives its kind's code.
        {"signal_deleted", "-2147352167"},
        {"wait_deleted", "-2147352167"},
        {"delete_unknown", "-2147352167"},
        {"signal_unknown", "-2147352167"},
        // Memory blocks: best fit from the low end, exact sizes.
        {"blocks_distinct", "1"},
        {"block_in_ram", "1"},
        {"total_free_drop", "13"},
        {"largest_free_ok", "1"},
        {"block_memory_ok", "1"},
        {"unknown_block_addr", "0"},
        {"huge_block_created", "0"},  // no room: refused, nothing created
        {"huge_block_addr", "0"},
        {"start_deleted", "-2147352168"},
        {"deleted_ran", "0"},
        {"start_unknown", "-2147352168"},
        {"refer_unknown", "-2147352168"},
        {"refer_unknown_untouched", "1"},
        {"callback_uid", "1"},
        {"final_stage", "4"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(r[key], value) << key;
}

}  // namespace
}  // namespace e2e
