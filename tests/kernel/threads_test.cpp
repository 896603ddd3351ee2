#include <climits>
#include <cstring>
#include <ostream>
#include <string>

#include "kernel/memory_partitions.h"
#include "kernel/sync_objects.h"
#include "kernel_fixture.h"

namespace {

class threads_test : public kernel_test {
protected:
    // A new thread, started (ready, with a stack), by its UID.
    psp_thread* started(const char* name, i32 priority, u32 entry = kCode) {
        const i32 uid = create_thread(kernel.threads, name, entry, 0x1000, priority);
        EXPECT_GT(uid, 0);
        EXPECT_EQ(start_thread(kernel.threads, static_cast<u32>(uid), 0, 0), 1);
        return kernel.threads.thread(static_cast<u32>(uid));
    }
    // Runs the given thread from its context until the first switch; the number of
    // steps that took (the switching step included).
    int steps_to_switch(psp_thread* t) {
        make_current(kernel.threads, t);
        const int before = switches;
        int steps = 0;
        while (switches == before && steps < 1000000) {
            cpu_step();
            ++steps;
        }
        return steps;
    }
};

TEST(thread_slice_limit, formula_and_its_limits) {
    const struct {
        i32 priority;
        u32 limit;
    } cases[] = {
        {0, 6660}, {16, 4995}, {24, 4162},   {32, 3330},           {63, 104}, {64, 0}, {65, 0},
        {1000, 0}, {-1, 6764}, {INT_MAX, 0}, {INT_MIN, 0x7FFFFFFF}};
    for (const auto& c : cases) EXPECT_EQ(thread_slice_limit(c.priority), c.limit) << c.priority;
}

struct slice_case {
    i32 priority;
    u32 limit;
};
void PrintTo(const slice_case& c, std::ostream* os) {
    *os << "priority " << c.priority << ", slice " << c.limit;
}

class slice_test : public threads_test, public ::testing::WithParamInterface<slice_case> {};

TEST_P(slice_test, switch_follows_the_step_that_passes_the_limit) {
    const slice_case c = GetParam();
    boot();
    psp_thread* t = started("worker", c.priority, 0x08010000);
    EXPECT_EQ(t->slice_limit, c.limit);
    // Alone with the sleeping main thread and the dormant idle thread, a thread of
    // 16-cycle nops switches at the first step whose charge pushes slice_used past
    // slice_limit, and is chosen again to run on from where it stopped.
    main_thread->state |= THREAD_SLEEPING;
    const int steps = static_cast<int>(c.limit / 16 + 1);
    EXPECT_EQ(steps_to_switch(t), steps);
    EXPECT_EQ(running_thread(), t);
    EXPECT_EQ(t->slice_used, 0u);
    EXPECT_EQ(cpu.pc, 0x08010000 + 4u * steps);
}

INSTANTIATE_TEST_SUITE_P(priorities, slice_test,
                         ::testing::Values(slice_case{0, 6660}, slice_case{16, 4995},
                                           slice_case{24, 4162}, slice_case{32, 3330},
                                           slice_case{63, 104}, slice_case{64, 0},
                                           slice_case{200, 0}),
                         [](const ::testing::TestParamInfo<slice_case>& info) {
                             return "priority_" + std::to_string(info.param.priority);
                         });

TEST_F(threads_test, the_switching_step_costs_333_more_and_swaps_registers) {
    boot();
    psp_thread* a = started("a", 32, 0x08010000);
    psp_thread* b = started("b", 32, 0x08020000);
    main_thread->state |= THREAD_SLEEPING;
    make_current(kernel.threads, a);
    cpu.gpr[8] = 0xAAAA;
    b->context.gpr[8] = 0xBBBB;
    i32 cost = 0;
    for (int i = 0; i < 3330 / 16 + 1; ++i) cost = cpu_step();
    EXPECT_EQ(cost, 16 + CPU_SWITCH_COST);
    EXPECT_EQ(running_thread(), b);
    EXPECT_EQ(kernel.threads.current, b);
    EXPECT_EQ(cpu.gpr[8], 0xBBBBu);
    EXPECT_EQ(cpu.pc, 0x08020000u);
    EXPECT_EQ(a->context.gpr[8], 0xAAAAu);
    EXPECT_EQ(a->context.pc, 0x08010000u + 4 * (3330 / 16 + 1));
}

TEST_F(threads_test, round_robin_tests_the_current_thread_last) {
    boot();
    psp_thread* a = started("a", 10);
    psp_thread* b = started("b", 10);
    psp_thread* c = started("c", 10);
    main_thread->state |= THREAD_SLEEPING;
    // Order now: main (0), a, b, c, idle (24).
    ASSERT_EQ(kernel.threads.at(0), main_thread);
    ASSERT_EQ(kernel.threads.at(1), a);
    ASSERT_EQ(kernel.threads.at(4), idle);
    // Running their nops, each slice's end passes the processor on down the list and
    // wraps past the sleeping main thread.
    make_current(kernel.threads, a);
    for (psp_thread* next : {b, c, a, b}) {
        run_switches(1);
        EXPECT_EQ(running_thread(), next) << next->name;
        EXPECT_EQ(kernel.threads.current, next) << next->name;
    }
    as_current(b);
    EXPECT_EQ(schedule(kernel.threads), c);
    EXPECT_EQ(schedule(kernel.threads), a);
    EXPECT_EQ(schedule(kernel.threads), b);
    EXPECT_EQ(kernel.threads.current_index, 2);

    // The scan never hands out semaphore units: a count raised behind the object's
    // back releases no waiter (a signal does, in the semaphore's queue order).
    psp_semaphore sema{};
    begin_wait(a, WAIT_SEMA, &sema, 0);
    c->state |= THREAD_SUSPENDED;
    sema.count = 1;
    as_current(b);
    EXPECT_EQ(schedule(kernel.threads), b);
    EXPECT_EQ(sema.count, 1);
    EXPECT_TRUE(a->state & THREAD_WAITING);

    // Only the current thread can run: it is chosen again.
    as_current(b);
    EXPECT_EQ(schedule(kernel.threads), b);
    EXPECT_EQ(b->state & THREAD_STATE_MASK, THREAD_READY);
}

TEST_F(threads_test, fallback_runs_position_zero_idle_before_any_start_main_after) {
    boot();
    // Before any start the idle thread holds position 0: when the main thread sleeps
    // and nothing can run, the fallback runs it, at address 0.
    EXPECT_EQ(guest_call("sceKernelSleepThread"), 4 * 50 + 16 + CPU_SWITCH_COST);
    EXPECT_EQ(running_thread(), idle);
    EXPECT_EQ(kernel.threads.current_index, 0);
    EXPECT_EQ(cpu.pc, 0u);

    main_thread->state &= ~THREAD_SLEEPING;
    make_current(kernel.threads, main_thread);
    write_string(0x08001000, "worker");
    guest_call("sceKernelCreateThread", {0x08001000, 0x08010000, 32, 0x800});
    const u32 worker = cpu.gpr[2];
    EXPECT_EQ(worker, 3u);
    EXPECT_EQ(guest_call("sceKernelStartThread", {worker, 0, 0}), 4 * 100 + 16);
    EXPECT_EQ(cpu.gpr[2], 0u);
    // The start sorted the list: main (0), idle (24), worker (32).
    ASSERT_EQ(kernel.threads.at(0), main_thread);
    ASSERT_EQ(kernel.threads.at(1), idle);
    ASSERT_EQ(kernel.threads.at(2)->uid, worker);
    // The worker is in a long delay; the main thread, now at position 0, sleeps. Nothing
    // can run: the idle thread spins, and the main thread stays asleep (run on, its
    // sleep would have returned while the worker still waited).
    kernel.threads.thread(worker)->state |= THREAD_WAITING;
    begin_wait(kernel.threads.thread(worker), WAIT_DELAY, nullptr, 1000000);
    EXPECT_EQ(guest_call("sceKernelSleepThread"), 4 * 50 + 16 + CPU_SWITCH_COST);
    EXPECT_EQ(running_thread(), idle);
    EXPECT_EQ(kernel.threads.current_index, 1);
    EXPECT_TRUE(main_thread->state & THREAD_SLEEPING);
    EXPECT_EQ(cpu.pc, 0u);
}

// Once the main thread sorts first, a wait of its own with nothing else to run must
// still block it: the idle thread spins meanwhile. Were the main thread run on, its
// still-recorded wait, met later, would rewrite v0 in the middle of other code.
TEST_F(threads_test, fallback_never_runs_a_waiting_thread_past_its_wait) {
    boot();
    write_string(0x08001000, "worker");
    guest_call("sceKernelCreateThread", {0x08001000, 0x08010000, 32, 0x800});
    const u32 worker = cpu.gpr[2];
    guest_call("sceKernelStartThread", {worker, 0, 0});
    guest_call("sceKernelSuspendThread", {worker});
    ASSERT_EQ(kernel.threads.at(0), main_thread);

    const u64 start = total_cycles;
    cpu.gpr[2] = 0x77;
    EXPECT_EQ(guest_call("sceKernelDelayThread", {1000}), 4 * 50 + 16 + CPU_SWITCH_COST);
    EXPECT_EQ(running_thread(), idle);
    EXPECT_EQ(cpu.pc, 0u);
    while (running_thread() != main_thread && total_cycles - start < 1000000) cpu_step();
    ASSERT_EQ(running_thread(), main_thread);
    EXPECT_GT(total_cycles - start, 333000u);
    EXPECT_EQ(cpu.gpr[2], 0u);  // the delay's result
    EXPECT_EQ(main_thread->Count(), 0);
    EXPECT_EQ(main_thread->state & THREAD_STATE_MASK, THREAD_READY);

    // A semaphore wait that nothing can meet blocks for good.
    guest_call("sceKernelCreateSema", {0x08001000, 0, 0, 1});
    const u32 sema = cpu.gpr[2];
    guest_call("sceKernelWaitSema", {sema, 1, 0});
    EXPECT_EQ(running_thread(), idle);
    run_switches(20);
    EXPECT_EQ(running_thread(), idle);
    EXPECT_TRUE(kernel_all_idle());
}

TEST_F(threads_test, priority_sort_is_stable) {
    boot();
    psp_thread* p30a = started("p30a", 30);
    psp_thread* p10 = started("p10", 10);
    psp_thread* p30b = started("p30b", 30);
    psp_thread* expected[] = {main_thread, p10, idle, p30a, p30b};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(kernel.threads.at(i), expected[i]) << i;
}

TEST_F(threads_test, delay_ends_at_the_first_test_after_more_than_its_cycles) {
    boot();
    cpu.gpr[4] = 1000;
    cpu.gpr[2] = 0x77;
    const u64 start = total_cycles;
    EXPECT_EQ(hle("sceKernelDelayThread"), 4 * 50 + 16 + CPU_SWITCH_COST);
    EXPECT_EQ(running_thread(), idle);  // the fallback: nothing else can run
    EXPECT_EQ(main_thread->state & THREAD_STATE_MASK, THREAD_READY | THREAD_WAITING);

    // The idle thread spins at address 0; each end of its slice tests the delay.
    u64 last_refused = 0;
    while (running_thread() != main_thread && total_cycles - start < 1000000) {
        const int before = switches;
        cpu_step();
        if (switches != before && running_thread() != main_thread) last_refused = total_cycles;
    }
    ASSERT_EQ(running_thread(), main_thread);
    EXPECT_LE(last_refused - start, 333000u);
    EXPECT_GT(total_cycles - start, 333000u);
    EXPECT_LE(total_cycles - start, 333000u + 4162 + 16);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(cpu.pc, kCode + 4);  // the stub's delay slot, then the caller
    EXPECT_EQ(main_thread->Count(), 0);
}

TEST_F(threads_test, delay_boundary_is_strict) {
    boot();
    const u64 start = total_cycles;
    begin_wait(main_thread, WAIT_DELAY, nullptr, 1000);
    total_cycles = start + 333000;
    EXPECT_EQ(check_waits(main_thread, 0), 0);
    total_cycles = start + 333001;
    EXPECT_EQ(check_waits(main_thread, 0), 1);
    EXPECT_EQ(main_thread->state & THREAD_WAITING, 0);
}

TEST_F(threads_test, a_long_delay_does_not_wrap) {
    boot();
    const u64 start = total_cycles;
    begin_wait(main_thread, WAIT_DELAY, nullptr, 20000000);  // 20 s
    total_cycles = start + 0x100000000ull;
    EXPECT_EQ(check_waits(main_thread, 0), 0);
    total_cycles = start + 20000000ull * 333 + 1;
    EXPECT_EQ(check_waits(main_thread, 0), 1);
}

TEST_F(threads_test, vblank_wait_begun_during_the_blank_needs_the_bit_to_fall_and_rise) {
    boot();
    machine.frame_flags = FRAME_IN_VBLANK;
    cpu.gpr[2] = 0x99;
    EXPECT_EQ(hle("sceDisplayWaitVblankStart"), 4 * 50 + 16 + CPU_SWITCH_COST);
    EXPECT_EQ(running_thread(), idle);
    run_switches(3);
    EXPECT_EQ(running_thread(), idle);  // still in the same blank
    machine.frame_flags = 0;
    run_switches(2);
    EXPECT_EQ(running_thread(), idle);  // the bit fell: not yet
    machine.frame_flags = FRAME_IN_VBLANK;
    run_switches(1);
    EXPECT_EQ(running_thread(), main_thread);
    EXPECT_EQ(cpu.gpr[2], 0x99u);  // the vertical-blank wait leaves v0 alone
}

TEST_F(threads_test, vblank_wait_begun_outside_the_blank_ends_when_it_starts) {
    boot();
    EXPECT_EQ(hle("sceDisplayWaitVblankStart"), 4 * 50 + 16 + CPU_SWITCH_COST);
    run_switches(2);
    EXPECT_EQ(running_thread(), idle);
    machine.frame_flags = FRAME_IN_VBLANK;
    run_switches(1);
    EXPECT_EQ(running_thread(), main_thread);
}

TEST_F(threads_test, vblank_start_multi_waits_for_that_many_starts) {
    boot();
    cpu.gpr[4] = 3;
    hle("sceDisplayWaitVblankStartMulti");
    for (int start = 1; start <= 3; ++start) {
        EXPECT_EQ(running_thread(), idle) << start;
        machine.frame_flags = FRAME_IN_VBLANK;
        run_switches(1);
        machine.frame_flags = 0;
        if (start < 3) run_switches(1);
    }
    EXPECT_EQ(running_thread(), main_thread);
}

TEST_F(threads_test, vblank_wait_without_a_current_thread_does_nothing) {
    EXPECT_EQ(call("sceDisplayWaitVblankStart"), 50);
    EXPECT_EQ(kernel.threads.Count(), 0);
}

TEST_F(threads_test, start_thread_places_stack_arguments_and_registers) {
    boot();
    cpu.gpr[28] = 0x08ABCDEF;
    const u32 args = 0x08003000;
    for (u32 i = 0; i < 8; ++i) mem_write8(args + i, 0xA0 + i);
    const i32 uid = create_thread(kernel.threads, "t", 0x08010000, 0x1001, 32);
    ASSERT_EQ(start_thread(kernel.threads, static_cast<u32>(uid), 8, args), 1);
    psp_thread* t = kernel.threads.thread(static_cast<u32>(uid));
    // Stack of 0x1004 bytes (rounded) plus the 8 argument bytes, at the managed start.
    ASSERT_EQ(kernel.segments.Count(), 1);
    EXPECT_EQ(kernel.segments.at(0)->address, MANAGED_START);
    EXPECT_EQ(kernel.segments.at(0)->size, 0x1004u + 8);
    EXPECT_EQ(t->context.gpr[29], MANAGED_START + 0x1004);
    EXPECT_EQ(t->context.gpr[5], t->context.gpr[29]);
    EXPECT_EQ(t->context.gpr[4], 8u);  // the argument length
    EXPECT_EQ(t->context.gpr[31], CPU_EXIT_STUB);
    EXPECT_EQ(t->context.gpr[28], 0x08ABCDEFu);
    EXPECT_EQ(t->context.pc, 0x08010000u);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(mem_read8(t->context.gpr[29] + i), 0xA0 + i);
    EXPECT_EQ(t->state, THREAD_READY);
    EXPECT_EQ(t->context.fcr31, CPU_FCR31_POWER_ON);

    // A second start of a thread that runs is refused and changes nothing; a thread
    // without arguments and with no room starts with base 0.
    ASSERT_EQ(start_thread(kernel.threads, static_cast<u32>(uid), 0, 0),
              static_cast<i32>(KERNEL_ERROR_NOT_DORMANT));
    EXPECT_EQ(kernel.segments.Count(), 1);
    EXPECT_EQ(t->context.gpr[29], MANAGED_START + 0x1004);
    const i32 big = create_thread(kernel.threads, "big", 0, 0x2000000, 32);
    ASSERT_EQ(start_thread(kernel.threads, static_cast<u32>(big), 0, 0), 1);
    EXPECT_EQ(kernel.threads.thread(static_cast<u32>(big))->context.gpr[29], 0x2000000u);
    EXPECT_EQ(start_thread(kernel.threads, 99, 0, 0), -1);
}

// Starts that cannot give the thread a stack block holding its arguments, or whose
// arguments do not lie in RAM, are refused with the handheld's code: the thread stays
// dormant, nothing is allocated and nothing is copied.
TEST_F(threads_test, refused_starts_leave_the_thread_dormant) {
    constexpr u32 NO_MEMORY = 0x80020190, ILLEGAL_ADDR = 0x800200D3;
    const struct {
        const char* what;
        u32 stack_size, arg_length, arg_address;
        bool tight_gap;  // only 0x1000 bytes free at the managed start
        u32 v0;
    } cases[] = {
        {"stack size wraps when rounded", 0xFFFFFFFF, 0, 0, false, NO_MEMORY},
        {"stack size wraps, with arguments", 0xFFFFFFFD, 8, 0x08003000, false, NO_MEMORY},
        {"stack and arguments pass 4 GiB", 0xFFFFFFF0, 0x20, 0x08003000, false, NO_MEMORY},
        {"arguments larger than the free memory", 0x100, 0x01F00000, 0x08000000, false, NO_MEMORY},
        {"stack fits, stack and arguments do not", 0x1000, 8, 0x08003000, true, NO_MEMORY},
        {"4 GiB of arguments", 0x100, 0xFFFFFFFF, 0x08000000, false, ILLEGAL_ADDR},
        {"arguments run past the end of RAM", 0x100, 8, MEM_RAM_END - 4, false, ILLEGAL_ADDR},
        {"arguments outside RAM", 0x100, 8, 0x04000000, false, ILLEGAL_ADDR},
    };
    for (const auto& c : cases) {
        kernel_reset(kernel);
        boot();
        if (c.tight_gap) kernel.segments.add_range(MANAGED_START + 0x1000, MANAGED_SIZE - 0x1000);
        const i32 segments = kernel.segments.Count();
        const i32 uid = create_thread(kernel.threads, "t", 0x08010000, c.stack_size, 32);
        const u32 mark = 0x5A5A5A5A;
        mem_write32(MANAGED_START, mark);
        cpu.gpr[2] = 0x77;
        EXPECT_EQ(
            call("sceKernelStartThread", {static_cast<u32>(uid), c.arg_length, c.arg_address}), 100)
            << c.what;
        EXPECT_EQ(cpu.gpr[2], c.v0) << c.what;
        const psp_thread* t = kernel.threads.thread(static_cast<u32>(uid));
        ASSERT_NE(t, nullptr) << c.what;
        EXPECT_EQ(t->state, 0) << c.what;
        EXPECT_EQ(t->context.gpr[29], 0u) << c.what;
        EXPECT_EQ(t->context.gpr[5], 0u) << c.what;
        EXPECT_EQ(kernel.segments.Count(), segments) << c.what;
        EXPECT_EQ(mem_read32(MANAGED_START), mark) << c.what;
    }
}

// The copy is one move of exactly the asked bytes into the room above the stack top.
// A thread that ended gives its block back; its next start takes a new one sized for
// its new arguments. The cost grows by one per 4 bytes copied.
TEST_F(threads_test, argument_copy_is_exact_and_a_restart_takes_a_new_block) {
    boot();
    const u32 src = 0x08400000, len = 0x2000;
    for (u32 i = 0; i < len; i += 4) mem_write32(src + i, 0xC0DE0000u | (i >> 2));
    const i32 uid = create_thread(kernel.threads, "t", 0x08010000, 0x1000, 32);
    mem_write32(MANAGED_START + 0x1000 + len, 0xEEEEEEEE);  // just past the block
    EXPECT_EQ(guest_call("sceKernelStartThread", {static_cast<u32>(uid), len, src}, door::syscall),
              100 + static_cast<i32>(len / 4) + 4);
    EXPECT_EQ(cpu.gpr[2], 0u);
    psp_thread* t = kernel.threads.thread(static_cast<u32>(uid));
    EXPECT_EQ(t->context.gpr[5], MANAGED_START + 0x1000);
    EXPECT_EQ(kernel.segments.at(0)->size, 0x1000u + len);
    for (u32 i = 0; i < len; i += 4)
        ASSERT_EQ(mem_read32(MANAGED_START + 0x1000 + i), 0xC0DE0000u | (i >> 2)) << i;
    EXPECT_EQ(mem_read32(MANAGED_START + 0x1000 + len), 0xEEEEEEEEu);

    // While it runs, a start is refused and copies nothing.
    mem_write32(src, 0xAAAAAAAA);
    call("sceKernelStartThread", {static_cast<u32>(uid), 4, src});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_NOT_DORMANT);
    EXPECT_EQ(mem_read32(MANAGED_START + 0x1000), 0xC0DE0000u);
    // Ended, it holds no block; a start with more bytes than before gets a new one.
    t->context.gpr[29] -= 0x100;
    end_thread(t, 0);
    EXPECT_EQ(kernel.segments.Count(), 0);
    call("sceKernelStartThread", {static_cast<u32>(uid), len + 4, src});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(kernel.segments.at(0)->size, 0x1000u + len + 4);
    EXPECT_EQ(t->context.gpr[29], MANAGED_START + 0x1000);
    EXPECT_EQ(t->context.gpr[4], len + 4);
    EXPECT_EQ(mem_read32(MANAGED_START + 0x1000), 0xAAAAAAAAu);
}

// Deleting frees the record: its UID names nothing any more, and its stack block is
// given back. A thread that deletes itself is freed by the switch that ends its step;
// the interpreter's slice counters then point at the next thread (the sanitizers
// catch a stale pointer here).
TEST_F(threads_test, delete_frees_the_thread_and_its_stack) {
    boot();
    const i32 segments = kernel.segments.Count();
    psp_thread* other = started("other", 10, 0x08010000);
    const u32 uid = other->uid;
    EXPECT_EQ(kernel.segments.Count(), segments + 1);
    as_current(main_thread);
    // Only a dormant thread is deleted: one that runs is refused.
    EXPECT_EQ(call("sceKernelDeleteThread", {uid}), 100);
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_NOT_DORMANT);
    EXPECT_EQ(call("sceKernelTerminateThread", {uid}), 200);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(other->state, 0);
    EXPECT_EQ(call("sceKernelDeleteThread", {uid}), 100);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(kernel.threads.thread(uid), nullptr);
    EXPECT_EQ(kernel.threads.Count(), 2);
    EXPECT_EQ(kernel.segments.Count(), segments);
    cpu.gpr[2] = 0x77;
    call("sceKernelReferThreadStatus", {uid, 0x08004000});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_UNKNOWN_THID);
    // The list is still walked in order, and current_index follows.
    EXPECT_EQ(kernel.threads.current_index, kernel.threads.IndexOf(main_thread) - 1);

    for (const char* how : {"sceKernelExitDeleteThread", "sceKernelTerminateDeleteThread"}) {
        psp_thread* self = started("self", 10, 0x08010000);
        psp_thread* peer = started("peer", 10, 0x08020000);
        const u32 self_uid = self->uid;
        make_current(kernel.threads, self);
        main_thread->state |= THREAD_SLEEPING;
        if (std::strcmp(how, "sceKernelTerminateDeleteThread") == 0) {
            // A thread may not terminate or delete itself that way: refused, it runs on.
            EXPECT_EQ(guest_call(how, {self_uid}), 4 * 200 + 16) << how;
            EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_THID);
            EXPECT_EQ(guest_call("sceKernelDeleteThread", {0}), 4 * 100 + 16) << how;
            EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_THID);
            EXPECT_EQ(running_thread(), self);
            main_thread->state &= ~THREAD_SLEEPING;
            make_current(kernel.threads, main_thread);
            for (u32 uid_left : {self_uid, peer->uid}) {
                call("sceKernelTerminateDeleteThread", {uid_left});
                EXPECT_EQ(cpu.gpr[2], 0u);
            }
            continue;
        }
        EXPECT_EQ(guest_call(how, {0}), 4 * 100 + 16 + CPU_SWITCH_COST) << how;
        EXPECT_EQ(kernel.threads.thread(self_uid), nullptr) << how;
        EXPECT_EQ(running_thread(), peer) << how;
        EXPECT_EQ(kernel.threads.current, peer) << how;
        EXPECT_EQ(kernel.threads.current_index, kernel.threads.IndexOf(peer) - 1) << how;
        EXPECT_EQ(cpu.pc, 0x08020000u) << how;
        for (int i = 0; i < 10; ++i) cpu_step();
        main_thread->state &= ~THREAD_SLEEPING;
        make_current(kernel.threads, main_thread);
        call("sceKernelTerminateDeleteThread", {peer->uid});
        EXPECT_EQ(cpu.gpr[2], 0u);
    }
    EXPECT_EQ(kernel.threads.Count(), 2);
    EXPECT_EQ(kernel.segments.Count(), segments);

    // A thread at the head deleting itself with nothing else to run: the idle thread
    // runs, never the deleted one.
    psp_thread* head = started("head", -5, 0x08010000);
    head->init_priority = head->priority;
    ASSERT_EQ(kernel.threads.at(0), head);
    main_thread->state |= THREAD_SLEEPING;
    make_current(kernel.threads, head);
    guest_call("sceKernelExitDeleteThread");
    EXPECT_EQ(running_thread(), idle);
    EXPECT_EQ(kernel.threads.Count(), 2);
}

// A guest that creates and deletes threads in a loop: the UIDs keep counting, deleted
// UIDs name nothing, the live count stays bounded, and creating past the cap fails
// with the handheld's no-memory code until a thread is deleted.
TEST_F(threads_test, create_delete_loop_keeps_counting_and_the_cap_holds) {
    boot();
    write_string(0x08001000, "loop");
    u32 expected_uid = 3;
    for (int i = 0; i < 10000; ++i, ++expected_uid) {
        call("sceKernelCreateThread", {0x08001000, 0x08010000, 32, 0x1000});
        ASSERT_EQ(cpu.gpr[2], expected_uid);
        if (i % 2) {
            call("sceKernelStartThread", {expected_uid, 0, 0});
            call("sceKernelTerminateDeleteThread", {expected_uid});
        } else {
            call("sceKernelDeleteThread", {expected_uid});
        }
        ASSERT_EQ(cpu.gpr[2], 0u);
        ASSERT_EQ(kernel.threads.thread(expected_uid), nullptr);
        ASSERT_EQ(kernel.threads.Count(), 2);
    }
    EXPECT_EQ(kernel.threads.thread(5), nullptr);
    EXPECT_EQ(kernel.segments.Count(), 0);  // every stack given back

    while (kernel.threads.Count() < static_cast<i32>(THREAD_CAP)) {
        call("sceKernelCreateThread", {0x08001000, 0x08010000, 32, 0x100});
        ASSERT_EQ(cpu.gpr[2], expected_uid++);
    }
    call("sceKernelCreateThread", {0x08001000, 0x08010000, 32, 0x100});
    EXPECT_EQ(cpu.gpr[2], 0x80020190u);
    EXPECT_EQ(kernel.threads.Count(), static_cast<i32>(THREAD_CAP));
    call("sceKernelDeleteThread", {expected_uid - 1});
    call("sceKernelCreateThread", {0x08001000, 0x08010000, 32, 0x100});
    EXPECT_EQ(cpu.gpr[2], expected_uid);  // a new number, not the freed one
}

TEST_F(threads_test, sleep_wakeup_suspend_resume_delete) {
    boot();
    psp_thread* other = started("other", 10, 0x08010000);
    as_current(main_thread);

    // Wake-ups that come before the sleep are counted: each later sleep consumes one
    // and returns at once; CancelWakeupThread returns the count and clears it.
    for (int i = 0; i < 3; ++i) call("sceKernelWakeupThread", {main_thread->uid});
    EXPECT_EQ(hle("sceKernelSleepThread"), 4 * 50 + 16);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(main_thread->state, THREAD_READY);
    EXPECT_EQ(running_thread(), main_thread);
    call("sceKernelCancelWakeupThread", {0});
    EXPECT_EQ(cpu.gpr[2], 2u);
    call("sceKernelCancelWakeupThread", {main_thread->uid});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(hle("sceKernelSleepThread"), 4 * 50 + 16 + CPU_SWITCH_COST);
    EXPECT_TRUE(main_thread->state & THREAD_SLEEPING);
    EXPECT_EQ(running_thread(), other);
    call("sceKernelWakeupThread", {main_thread->uid});
    EXPECT_EQ(main_thread->state, THREAD_READY);

    // Suspending another thread only ends that thread's slice.
    other->slice_used = 5;
    call("sceKernelSuspendThread", {main_thread->uid});
    EXPECT_EQ(main_thread->slice_used, main_thread->slice_limit);
    EXPECT_EQ(other->slice_used, 5u);
    EXPECT_EQ(cpu_step(), 16);
    EXPECT_EQ(running_thread(), other);
    call("sceKernelResumeThread", {main_thread->uid});
    EXPECT_EQ(main_thread->state, THREAD_READY);
    EXPECT_EQ(main_thread->slice_used, 0u);

    // A resume of a thread not suspended, a second suspend, and operations on the
    // caller that it may not do to itself are refused.
    call("sceKernelResumeThread", {main_thread->uid});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_NOT_SUSPEND);
    call("sceKernelSuspendThread", {main_thread->uid});
    call("sceKernelSuspendThread", {main_thread->uid});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_SUSPEND);
    call("sceKernelResumeThread", {main_thread->uid});
    call("sceKernelSuspendThread", {other->uid});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_THID);

    // Unknown UIDs give the unknown-thread code; the idle thread is the system's own.
    struct {
        const char* f;
        i32 cost;
    } calls[] = {{"sceKernelWakeupThread", 50},          {"sceKernelSuspendThread", 50},
                 {"sceKernelResumeThread", 50},          {"sceKernelDeleteThread", 100},
                 {"sceKernelTerminateThread", 200},      {"sceKernelStartThread", 100},
                 {"sceKernelWaitThreadEnd", 100},        {"sceKernelGetThreadExitStatus", 100},
                 {"sceKernelChangeThreadPriority", 200}, {"sceKernelReferThreadStatus", 100},
                 {"sceKernelCancelWakeupThread", 100}};
    for (const auto& c : calls) {
        cpu.gpr[2] = 0x1234;
        EXPECT_EQ(call(c.f, {77, 0x20, 0}), c.cost) << c.f;
        EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_UNKNOWN_THID) << c.f;
        call(c.f, {IDLE_THREAD_UID, 0x20, 0});
        EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_THID) << c.f;
    }
    EXPECT_EQ(idle->state, 0);

    // other is running: deleting it only marks it until the switch.
    as_current(main_thread);
    set_running_thread(other);
    call("sceKernelTerminateDeleteThread", {other->uid});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_TRUE(other->state & THREAD_DELETED);
    EXPECT_EQ(schedule(kernel.threads), main_thread);
}

// The whole record, up to the size the guest put in its first word.
TEST_F(threads_test, refer_thread_status_fills_the_record_up_to_its_size) {
    boot();
    const u32 info = 0x08004000;
    auto fill = [&](u32 size) {
        for (u32 i = 0; i < 0x80; i += 4) mem_write32(info + i, 0xEEEEEEEE);
        mem_write32(info, size);
    };
    cpu.gpr[28] = 0x08123456;
    write_string(0x08001000, "worker");
    call("sceKernelCreateThread", {0x08001000, 0x08010000, 40, 0x1000, 0x80004000});
    const u32 uid = cpu.gpr[2];
    call("sceKernelStartThread", {uid, 0, 0});
    call("sceKernelChangeThreadPriority", {uid, 50});
    call("sceKernelWakeupThread", {uid});
    psp_thread* t = kernel.threads.thread(uid);
    begin_wait(t, WAIT_DELAY, nullptr, 1000);
    fill(0x68);
    EXPECT_EQ(call("sceKernelReferThreadStatus", {uid, info}), 100);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(mem_read32(info), 0x68u);  // the size word stays the guest's
    char name[8] = {};
    for (u32 i = 0; i < 8; ++i) name[i] = static_cast<char>(mem_read8(info + 4 + i));
    EXPECT_STREQ(name, "worker");
    const struct {
        u32 offset, value;
    } fields[] = {
        {0x24, 0x80004000}, {0x28, 4},  // waiting
        {0x2C, 0x08010000}, {0x30, MANAGED_START},
        {0x34, 0x1000},     {0x38, 0x08123456},
        {0x3C, 40},         {0x40, 50},
        {0x44, 2},  // a delay
        {0x48, 0},          {0x4C, 1},
        {0x50, 0},          {0x64, 0},
        {0x68, 0xEEEEEEEE},  // past the record
    };
    for (const auto& f : fields) EXPECT_EQ(mem_read32(info + f.offset), f.value) << f.offset;

    // Status: running (the caller, UID 0), ready, suspended on top of a wait, dormant
    // with its exit status.
    fill(0x68);
    call("sceKernelReferThreadStatus", {0, info});
    EXPECT_EQ(mem_read32(info + 0x28), 1u);
    EXPECT_EQ(mem_read32(info + 0x40), 0u);
    t->state |= THREAD_SUSPENDED;
    call("sceKernelReferThreadStatus", {uid, info});
    EXPECT_EQ(mem_read32(info + 0x28), 0xCu);
    end_thread(t, 0x55);
    call("sceKernelReferThreadStatus", {uid, info});
    EXPECT_EQ(mem_read32(info + 0x28), 0x10u);
    EXPECT_EQ(mem_read32(info + 0x50), 0x55u);

    // A short size word: only that much is written.
    fill(0x30);
    call("sceKernelReferThreadStatus", {uid, info});
    EXPECT_EQ(mem_read32(info + 0x2C), 0x08010000u);
    EXPECT_EQ(mem_read32(info + 0x30), 0xEEEEEEEEu);

    // Unknown UID: nothing written; a record outside RAM is refused.
    fill(0x68);
    call("sceKernelReferThreadStatus", {99, info});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_UNKNOWN_THID);
    for (u32 i = 4; i < 0x68; i += 4) EXPECT_EQ(mem_read32(info + i), 0xEEEEEEEEu);
    call("sceKernelReferThreadStatus", {uid, 0x0A000000});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_ADDR);
    mem_write32(0x09FFFFF0, 0x68);  // the record would run past the end of RAM
    call("sceKernelReferThreadStatus", {uid, 0x09FFFFF0});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_ADDR);
}

TEST_F(threads_test, a_thread_waits_on_one_thing_and_keeps_nonzero_extra_words) {
    boot();
    psp_event_flag flag{};
    begin_wait(main_thread, WAIT_DELAY, nullptr, 7);
    begin_wait(main_thread, WAIT_EVENT_FLAG, &flag, 0, 0x3, 0x21, 0, 9);  // replaces it
    ASSERT_EQ(main_thread->Count(), 1);
    const psp_wait* w = main_thread->wait_at(0);
    EXPECT_EQ(w->type, WAIT_EVENT_FLAG);
    EXPECT_EQ(w->args[0], 0x3u);
    EXPECT_EQ(w->args[1], 0x21u);
    EXPECT_EQ(w->args[2], 0u);
    EXPECT_EQ(w->args[3], 0u);  // stopped at the first zero word
    EXPECT_FALSE(w->timed);
    EXPECT_EQ(main_thread->slice_used, main_thread->slice_limit);
    EXPECT_EQ(main_thread->wait_start, total_cycles);
}

TEST_F(threads_test, idle_detection) {
    boot();
    EXPECT_FALSE(kernel_all_idle());  // the main thread is ready
    main_thread->state |= THREAD_SLEEPING;
    EXPECT_TRUE(kernel_all_idle());

    psp_thread* t = started("t", 10);
    EXPECT_FALSE(kernel_all_idle());
    psp_semaphore sema{};
    begin_wait(t, WAIT_SEMA, &sema, 0);
    EXPECT_TRUE(kernel_all_idle());

    psp_event_flag flag{};
    psp_thread* f = started("f", 10);
    begin_wait(f, WAIT_EVENT_FLAG, &flag, 0, 0x1, 0);
    EXPECT_TRUE(kernel_all_idle());

    psp_thread* timed = started("timed", 10);
    begin_wait(timed, WAIT_EVENT_FLAG, &flag, 100, 0x1, 0);
    EXPECT_FALSE(kernel_all_idle());  // a time-out ends by itself
    timed->state |= THREAD_SUSPENDED;
    EXPECT_TRUE(kernel_all_idle());

    psp_thread* d = started("d", 10);
    begin_wait(d, WAIT_DELAY, nullptr, 100);
    EXPECT_FALSE(kernel_all_idle());
    d->state |= THREAD_DELETED;
    psp_thread* v = started("v", 10);
    begin_wait(v, WAIT_VBLANK, nullptr, 0);
    EXPECT_FALSE(kernel_all_idle());
    v->Clear();  // waiting with nothing left to wait for (as after DeleteSema)
    EXPECT_TRUE(kernel_all_idle());
}

}  // namespace
