// Thread life and death, priorities, system time, callbacks and interrupt masking, all
// through guest calls.

#include <cstring>

#include "kernel/sync_objects.h"
#include "kernel_fixture.h"
#include "loader/program_boot.h"

namespace {

constexpr u32 LUI(u32 rt, u32 imm) {
    return (0x0Fu << 26) | (rt << 16) | (imm & 0xFFFF);
}
constexpr u32 SW(u32 rt, u32 base, u32 offset) {
    return (0x2Bu << 26) | (base << 21) | (rt << 16) | (offset & 0xFFFF);
}
constexpr u32 LW(u32 rt, u32 base, u32 offset) {
    return (0x23u << 26) | (base << 21) | (rt << 16) | (offset & 0xFFFF);
}
constexpr u32 JR_RA = 0x03E00008;
constexpr u32 B_SELF = 0x1000FFFF;  // beq zero, zero, -1: spins
enum : u32 { V0 = 2, A0 = 4, A1 = 5, T0 = 8, T1 = 9 };

constexpr u32 ENTRY = 0x08020000;    // a thread that returns 7
constexpr u32 SPINNER = 0x08021000;  // a thread that spins
constexpr u32 HANDLER = 0x08022000;  // a callback: stores its a0 and a1, returns *RESULT
constexpr u32 SEEN = 0x08030000;     // the callback's a0 and a1 land here
constexpr u32 RUNS = 0x08030008;     // its number of runs
constexpr u32 RESULT = 0x0803000C;   // what it returns

class thread_manager_test : public kernel_test {
protected:
    void SetUp() override {
        kernel_test::SetUp();
        boot();
        mem_write32(EXIT_STUB_ADDRESS, EXIT_STUB);
        mem_write32(EXIT_STUB_ADDRESS + 4, kenc::NOP);
        place({kenc::ADDIU(V0, 0, 7), JR_RA, kenc::NOP}, ENTRY);
        place({B_SELF, kenc::NOP}, SPINNER);
        place({LUI(T0, SEEN >> 16), SW(A0, T0, SEEN & 0xFFFF), SW(A1, T0, (SEEN + 4) & 0xFFFF),
               LW(T1, T0, RUNS & 0xFFFF), kenc::ADDIU(T1, T1, 1), SW(T1, T0, RUNS & 0xFFFF),
               LW(V0, T0, RESULT & 0xFFFF), JR_RA, kenc::NOP},
              HANDLER);
        write_string(0x08001000, "t");
    }

    // A thread made and started through the guest calls; its UID.
    u32 spawn(u32 entry, u32 priority = 32) {
        as_current(main_thread);
        guest_call("sceKernelCreateThread", {0x08001000, entry, priority, 0x1000});
        const u32 uid = cpu.gpr[2];
        guest_call("sceKernelStartThread", {uid, 0, 0});
        EXPECT_EQ(cpu.gpr[2], 0u);
        main_thread->slice_used = 0;
        return uid;
    }
    psp_thread* thread(u32 uid) { return kernel.threads.thread(uid); }
    // Steps until t runs (bounded).
    void run_until(psp_thread* t) {
        for (int i = 0; i < 2000000 && running_thread() != t; ++i) cpu_step();
        ASSERT_EQ(running_thread(), t);
    }
};

// A thread that returns from its entry ends at the exit stub: dormant, its v0 the exit
// status, which WaitThreadEnd returns. Started again, it runs from its entry.
TEST_F(thread_manager_test, returning_ends_the_thread_and_a_new_start_runs_it_again) {
    const u32 uid = spawn(ENTRY);
    guest_call("sceKernelGetThreadExitStatus", {uid});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_NOT_DORMANT);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(guest_call("sceKernelWaitThreadEnd", {uid, 0}), 4 * 100 + 16 + CPU_SWITCH_COST);
        EXPECT_EQ(running_thread(), thread(uid));
        run_until(main_thread);
        EXPECT_EQ(cpu.gpr[2], 7u);  // the wait's result: the exit status
        EXPECT_EQ(thread(uid)->state, 0);
        EXPECT_EQ(thread(uid)->stack_block_size, 0u);  // the stack went back
        guest_call("sceKernelGetThreadExitStatus", {uid});
        EXPECT_EQ(cpu.gpr[2], 7u);
        // Waiting for a thread that has ended returns at once.
        EXPECT_EQ(guest_call("sceKernelWaitThreadEnd", {uid, 0}), 4 * 100 + 16);
        EXPECT_EQ(cpu.gpr[2], 7u);
        thread(uid)->exit_status = 0;
        guest_call("sceKernelStartThread", {uid, 0, 0});
        EXPECT_EQ(cpu.gpr[2], 0u);
        EXPECT_EQ(thread(uid)->context.pc, ENTRY);
        main_thread->slice_used = 0;
    }
    guest_call("sceKernelStartThread", {uid, 0, 0});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_NOT_DORMANT);
}

// ExitThread ends the caller with its a0; Terminate ends another thread, and the
// waiters for either end are released; a time-out ends the wait with its code.
TEST_F(thread_manager_test, exit_terminate_and_timed_waits_for_the_end) {
    const u32 spinner = spawn(SPINNER);
    mem_write32(0x08005000, 1000);
    const u64 start = total_cycles;
    guest_call("sceKernelWaitThreadEnd", {spinner, 0x08005000});
    run_until(main_thread);
    EXPECT_GT(total_cycles - start, 333000u);
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(mem_read32(0x08005000), 0u);

    // Two waiters for the spinner; main terminates it: both are released with the
    // termination code as its exit status.
    const u32 waiter = spawn(SPINNER, 20);
    as_current(thread(waiter));
    guest_call("sceKernelWaitThreadEndCB", {spinner, 0});
    as_current(main_thread);
    EXPECT_EQ(call("sceKernelTerminateThread", {spinner}), 200);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(thread(waiter)->state, THREAD_READY);
    EXPECT_EQ(thread(waiter)->context.gpr[2], KERNEL_ERROR_THREAD_TERMINATED);
    call("sceKernelTerminateThread", {spinner});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_DORMANT);
    call("sceKernelWaitThreadEnd", {0, 0});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_THID);

    // ExitThread(0x42) from the waiter itself.
    make_current(kernel.threads, thread(waiter));
    EXPECT_EQ(guest_call("sceKernelExitThread", {0x42}), 4 * 200 + 16 + CPU_SWITCH_COST);
    EXPECT_EQ(thread(waiter)->state, 0);
    EXPECT_EQ(thread(waiter)->exit_status, 0x42u);
}

// Priorities: the query answers the caller's, the change (0 = the caller) re-sorts the
// list and gives the processor up to a ready thread now more urgent; out of range
// priorities are refused.
TEST_F(thread_manager_test, priorities_change_sort_and_yield) {
    const u32 a = spawn(SPINNER, 40);
    const u32 b = spawn(SPINNER, 50);
    main_thread->priority = 30;
    EXPECT_EQ(guest_call("sceKernelGetThreadCurrentPriority"), 4 * 100 + 16);
    EXPECT_EQ(cpu.gpr[2], 30u);
    // b becomes more urgent than a: the list follows; the caller keeps running.
    main_thread->slice_used = 0;
    EXPECT_EQ(guest_call("sceKernelChangeThreadPriority", {b, 35}), 4 * 200 + 16);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(kernel.threads.at(0), idle);  // 24
    EXPECT_EQ(kernel.threads.at(1), main_thread);
    EXPECT_EQ(kernel.threads.at(2), thread(b));
    EXPECT_EQ(thread(b)->slice_limit, thread_slice_limit(35));
    // The caller drops below b: it yields at the end of the call.
    EXPECT_EQ(guest_call("sceKernelChangeThreadPriority", {0, 45}), 4 * 200 + 16 + CPU_SWITCH_COST);
    EXPECT_EQ(main_thread->priority, 45);
    EXPECT_EQ(kernel.threads.at(3), main_thread);
    EXPECT_NE(running_thread(), main_thread);
    as_current(main_thread);
    for (u32 bad : {0u, 7u, 0x78u, 0xFFFFFFFFu}) {
        call("sceKernelChangeThreadPriority", {a, bad});
        EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_PRIORITY) << bad;
        call("sceKernelCreateThread", {0x08001000, SPINNER, bad, 0x1000});
        EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_PRIORITY) << bad;
    }
    EXPECT_EQ(thread(a)->priority, 40);
}

// Rotating moves the caller behind the other threads of its priority and yields.
TEST_F(thread_manager_test, rotate_moves_the_caller_behind_its_equals) {
    const u32 a = spawn(SPINNER, 40);
    const u32 b = spawn(SPINNER, 40);
    const u32 c = spawn(SPINNER, 40);
    make_current(kernel.threads, thread(a));
    EXPECT_EQ(guest_call("sceKernelRotateThreadReadyQueue", {0}), 4 * 200 + 16 + CPU_SWITCH_COST);
    // main (0), idle (24), then the three of priority 40.
    EXPECT_EQ(kernel.threads.at(2), thread(b));
    EXPECT_EQ(kernel.threads.at(3), thread(c));
    EXPECT_EQ(kernel.threads.at(4), thread(a));
    EXPECT_EQ(kernel.threads.thread(a), thread(a));  // the UID index follows the move
    EXPECT_EQ(running_thread(), main_thread);        // the round goes on after a's old place
}

// The round-robin position follows a start that re-sorts the list: the thread after
// the current one runs next, none is skipped or run twice.
TEST_F(thread_manager_test, a_start_that_resorts_keeps_the_round_robin_position) {
    const u32 a = spawn(SPINNER, 40);
    const u32 b = spawn(SPINNER, 40);
    main_thread->state |= THREAD_SLEEPING;
    make_current(kernel.threads, thread(a));
    guest_call("sceKernelCreateThread", {0x08001000, SPINNER, 20, 0x1000});
    const u32 c = cpu.gpr[2];
    guest_call("sceKernelStartThread", {c, 0, 0});  // sorts before a
    EXPECT_EQ(kernel.threads.current_index, kernel.threads.IndexOf(thread(a)) - 1);
    thread(a)->slice_used = thread(a)->slice_limit;
    for (u32 next : {b, c, a, b}) {
        run_switches(1);
        EXPECT_EQ(running_thread(), thread(next)) << next;
    }
}

TEST_F(thread_manager_test, system_time_and_clock_conversions) {
    total_cycles = 333ull * 5000000123ull;  // 5000 s and 123 us since power-on
    const u64 us = 5000000123ull;
    EXPECT_EQ(call("sceKernelGetSystemTimeWide"), 100);
    EXPECT_EQ(cpu.gpr[2], static_cast<u32>(us));
    EXPECT_EQ(cpu.gpr[3], static_cast<u32>(us >> 32));
    call("sceKernelGetSystemTimeLow");
    EXPECT_EQ(cpu.gpr[2], static_cast<u32>(us));
    call("sceKernelGetSystemTime", {0x08005004});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(mem_read32(0x08005004), static_cast<u32>(us));
    EXPECT_EQ(mem_read32(0x08005008), static_cast<u32>(us >> 32));
    call("sceKernelSysClock2USec", {0x08005004, 0x08005010, 0x08005014});
    EXPECT_EQ(mem_read32(0x08005010), 5000u);
    EXPECT_EQ(mem_read32(0x08005014), 123u);
    call("sceKernelSysClock2USecWide", {2500001, 0, 0x08005010, 0x08005014});
    EXPECT_EQ(mem_read32(0x08005010), 2u);
    EXPECT_EQ(mem_read32(0x08005014), 500001u);
    call("sceKernelUSec2SysClock", {77, 0x08005020});
    EXPECT_EQ(mem_read32(0x08005020), 77u);
    EXPECT_EQ(mem_read32(0x08005024), 0u);
    call("sceKernelUSec2SysClockWide", {77});
    EXPECT_EQ(cpu.gpr[2], 77u);
    EXPECT_EQ(cpu.gpr[3], 0u);
    // Records outside RAM are refused.
    call("sceKernelGetSystemTime", {0x0BFFFFFC});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_ADDR);
    call("sceKernelDelaySysClockThread", {0x0BFFFFFC});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_ADDR);
    EXPECT_EQ(main_thread->Count(), 0);

    // DelaySysClockThread waits for the 64-bit count of microseconds.
    mem_write32(0x08005020, 2000);
    const u64 start = total_cycles;
    spawn(SPINNER);
    guest_call("sceKernelDelaySysClockThread", {0x08005020});
    run_until(main_thread);
    EXPECT_GT(total_cycles - start, 2000u * 333);
    EXPECT_EQ(cpu.gpr[2], 0u);
}

// A notified callback runs on its thread when that thread makes a CB wait (here a CB
// sleep), with the notify count and argument; then the sleep goes on. A callback that
// returns nonzero is deleted.
TEST_F(thread_manager_test, callbacks_run_at_the_cb_sleep_and_then_it_sleeps) {
    spawn(SPINNER);
    as_current(main_thread);
    guest_call("sceKernelCreateCallback", {0x08001000, HANDLER, 0x99});
    const u32 cb = cpu.gpr[2];
    guest_call("sceKernelNotifyCallback", {cb, 0x1234});
    guest_call("sceKernelNotifyCallback", {cb, 0x5678});
    guest_call("sceKernelGetCallbackCount", {cb});
    EXPECT_EQ(cpu.gpr[2], 2u);
    main_thread->slice_used = 0;
    guest_call("sceKernelSleepThreadCB");
    // The callback ran first (count 2, the last argument), then the call came back and
    // slept.
    for (int i = 0; i < 200 && !(main_thread->state & THREAD_SLEEPING); ++i) cpu_step();
    EXPECT_EQ(mem_read32(SEEN), 2u);
    EXPECT_EQ(mem_read32(SEEN + 4), 0x5678u);
    EXPECT_EQ(mem_read32(RUNS), 1u);
    EXPECT_TRUE(main_thread->state & THREAD_SLEEPING);
    call("sceKernelGetCallbackCount", {cb});  // the sleep's call word stays at kCode
    EXPECT_EQ(cpu.gpr[2], 0u);

    // Notified while it sleeps: it wakes to run the callback, then sleeps again. This
    // time the callback returns 1 and is deleted.
    mem_write32(RESULT, 1);
    as_current(kernel.threads.at(kernel.threads.Count() - 1));
    call("sceKernelNotifyCallback", {cb, 0xAB});
    EXPECT_EQ(cpu.gpr[2], 0u);
    run_until(main_thread);
    for (int i = 0; i < 200 && !(main_thread->state & THREAD_SLEEPING); ++i) cpu_step();
    EXPECT_EQ(mem_read32(RUNS), 2u);
    EXPECT_EQ(mem_read32(SEEN + 4), 0xABu);
    EXPECT_TRUE(main_thread->state & THREAD_SLEEPING);
    EXPECT_EQ(get_object(kernel.callbacks, cb), nullptr);
}

// CheckCallback runs the pending callbacks on demand and says whether one ran; a plain
// wait never runs them. Refer reports the record; the exit callback is kept.
TEST_F(thread_manager_test, check_callback_refer_and_the_exit_callback) {
    guest_call("sceKernelCreateCallback", {0x08001000, HANDLER, 0x99});
    const u32 cb = cpu.gpr[2];
    guest_call("sceKernelCheckCallback");
    EXPECT_EQ(cpu.gpr[2], 0u);
    guest_call("sceKernelNotifyCallback", {cb, 5});
    guest_call("sceKernelCheckCallback", {}, door::syscall);
    for (int i = 0; i < 100 && cpu.pc != kCode; ++i) cpu_step();
    ASSERT_EQ(cpu.pc, kCode);  // back at the call, which now answers
    EXPECT_EQ(mem_read32(RUNS), 1u);
    cpu_step();
    EXPECT_EQ(cpu.gpr[2], 1u);

    EXPECT_EQ(guest_call("sceKernelRegisterExitCallback", {cb}), 4 * 50 + 16);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(exit_callback_uid(), cb);
    const u32 info = 0x08006000;
    mem_write32(info, 0x38);
    guest_call("sceKernelReferCallbackStatus", {cb, info});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(mem_read8(info + 4), 't');
    EXPECT_EQ(mem_read32(info + 0x24), main_thread->uid);
    EXPECT_EQ(mem_read32(info + 0x28), HANDLER);
    EXPECT_EQ(mem_read32(info + 0x2C), 0x99u);
    EXPECT_EQ(mem_read32(info + 0x30), 0u);
    EXPECT_EQ(mem_read32(info + 0x34), 5u);
    guest_call("sceKernelCancelCallback", {77});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_UNKNOWN_CBID);
    guest_call("sceKernelNotifyCallback", {77, 0});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_UNKNOWN_CBID);
}

// Masked interrupts hold the processor: a slice that ends meanwhile does not switch;
// the switch comes at the unmask.
TEST_F(thread_manager_test, masked_interrupts_defer_the_switch_to_the_resume) {
    spawn(SPINNER);
    as_current(main_thread);
    guest_call("sceKernelIsCpuIntrEnable");
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(guest_call("sceKernelCpuSuspendIntr"), 4 * 100 + 16);
    const u32 flags = cpu.gpr[2];
    EXPECT_EQ(flags, 1u);
    guest_call("sceKernelCpuSuspendIntr");
    EXPECT_EQ(cpu.gpr[2], 0u);  // already masked
    guest_call("sceKernelIsCpuIntrSuspended", {0});
    EXPECT_EQ(cpu.gpr[2], 1u);
    guest_call("sceKernelIsCpuIntrEnable");
    EXPECT_EQ(cpu.gpr[2], 0u);
    // Spin past several slices: the main thread keeps the processor.
    place({B_SELF, kenc::NOP});
    cpu.pc = kCode;
    const int before = switches;
    for (u32 i = 0; i < 3 * main_thread->slice_limit / 16; ++i) cpu_step();
    EXPECT_EQ(running_thread(), main_thread);
    EXPECT_GT(switches, before);  // slices ended, none switched
    // Resume with the inner flags (0) keeps them masked; with the outer ones it
    // switches at the end of the call.
    guest_call("sceKernelCpuResumeIntr", {0});
    EXPECT_EQ(running_thread(), main_thread);
    EXPECT_EQ(guest_call("sceKernelCpuResumeIntr", {flags}), 4 * 100 + 16 + CPU_SWITCH_COST);
    EXPECT_NE(running_thread(), main_thread);
}

}  // namespace
