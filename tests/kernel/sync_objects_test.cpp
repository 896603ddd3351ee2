#include "kernel/sync_objects.h"

#include <initializer_list>

#include "kernel_fixture.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFF;

class sync_test : public kernel_test {
protected:
    void SetUp() override {
        kernel_test::SetUp();
        boot();
        // A second ready thread that can do the signalling while main waits.
        const i32 uid = create_thread(kernel.threads, "helper", 0x08010000, 0x1000, 10);
        start_thread(kernel.threads, static_cast<u32>(uid), 0, 0);
        helper = kernel.threads.thread(static_cast<u32>(uid));
        as_current(main_thread);
    }

    u32 create_sema(i32 init, i32 max) {
        guest_call("sceKernelCreateSema", {0, 0, static_cast<u32>(init), static_cast<u32>(max)},
                   door::syscall);
        return cpu.gpr[2];
    }
    u32 create_flag(u32 pattern) {
        guest_call("sceKernelCreateEventFlag", {0, 0, pattern, 0}, door::syscall);
        return cpu.gpr[2];
    }
    psp_semaphore* sema(u32 uid) {
        return static_cast<psp_semaphore*>(get_object(kernel.semaphores, uid));
    }
    psp_event_flag* flag(u32 uid) {
        return static_cast<psp_event_flag*>(get_object(kernel.event_flags, uid));
    }
    // WaitEventFlag from guest code on the main thread; t0 points at the time-out
    // word when timeout_us is not kNone.
    i32 wait_flag(u32 uid, u32 bits, u32 mode, u32 timeout_us = kNone) {
        cpu.gpr[4] = uid;
        cpu.gpr[5] = bits;
        cpu.gpr[6] = mode;
        cpu.gpr[7] = 0;
        cpu.gpr[8] = 0;
        if (timeout_us != kNone) {
            mem_write32(0x08005000, timeout_us);
            cpu.gpr[8] = 0x08005000;
        }
        return hle("sceKernelWaitEventFlag");
    }
    i32 wait_sema(u32 uid) {
        cpu.gpr[4] = uid;
        cpu.gpr[5] = 1;
        cpu.gpr[6] = 0;
        return hle("sceKernelWaitSema");
    }
    bool waiting(psp_thread* t) { return (t->state & THREAD_WAITING) != 0; }

    static constexpr i32 kWaitSemaCost = 4 * 50 + 16;
    static constexpr i32 kWaitFlagCost = 4 * 100 + 16;
    psp_thread* helper = nullptr;
};

TEST_F(sync_test, semaphore_taken_at_once_then_blocks_until_signalled) {
    const u32 s = create_sema(1, 1);
    EXPECT_EQ(s, 1u);
    cpu.gpr[2] = 0x55;
    EXPECT_EQ(wait_sema(s), kWaitSemaCost);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(sema(s)->count, 0);
    EXPECT_EQ(running_thread(), main_thread);

    EXPECT_EQ(wait_sema(s), kWaitSemaCost + CPU_SWITCH_COST);
    EXPECT_TRUE(waiting(main_thread));
    EXPECT_EQ(running_thread(), helper);
    main_thread->context.gpr[2] = 0x55;

    EXPECT_EQ(guest_call("sceKernelSignalSema", {s, 1}), 4 * 100 + 16);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_FALSE(waiting(main_thread));
    EXPECT_EQ(main_thread->context.gpr[2], 0u);
    EXPECT_EQ(main_thread->slice_used, 0u);
    EXPECT_EQ(sema(s)->count, 0);
}

TEST_F(sync_test, signal_is_not_bounded_by_the_maximum) {
    const u32 s = create_sema(0, 1);
    guest_call("sceKernelSignalSema", {s, 3});
    EXPECT_EQ(sema(s)->count, 3);
    EXPECT_EQ(sema(s)->max_count, 1);
    cpu.gpr[2] = 0x55;
    EXPECT_EQ(guest_call("sceKernelSignalSema", {77, 1}), 4 * 100 + 16);
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_UNKNOWN_SEMID);
}

// The helper (priority 10) begins to wait first, then main (priority 0): a FIFO
// semaphore releases the helper first, one with the priority attribute main.
TEST_F(sync_test, waiters_are_released_in_fifo_or_priority_order) {
    for (const u32 attr : {0u, ATTR_PRIORITY_QUEUE}) {
        SCOPED_TRACE(attr);
        guest_call("sceKernelCreateSema", {0, attr, 0, 5}, door::syscall);
        const u32 s = cpu.gpr[2];
        as_current(helper);
        guest_call("sceKernelWaitSema", {s, 1, 0});
        as_current(main_thread);
        guest_call("sceKernelWaitSema", {s, 1, 0});
        ASSERT_TRUE(waiting(main_thread) && waiting(helper));
        psp_thread* first = attr ? main_thread : helper;
        psp_thread* second = attr ? helper : main_thread;
        guest_call("sceKernelSignalSema", {s, 1});
        EXPECT_FALSE(waiting(first));
        EXPECT_TRUE(waiting(second));
        EXPECT_EQ(sema(s)->count, 0);
        guest_call("sceKernelSignalSema", {s, 2});
        EXPECT_FALSE(waiting(second));
        EXPECT_EQ(sema(s)->count, 1);
    }
}

// Deleting an object ends the waits on it: the waiter runs again, and its wait
// returns the handheld's wait-delete code. The record is freed: its UID names nothing.
TEST_F(sync_test, delete_ends_the_waits_and_frees_the_object) {
    struct row {
        const char* name;
        const char* deleter;
        psp_object_list* list;
    };
    for (const row& r : {row{"sema", "sceKernelDeleteSema", &kernel.semaphores},
                         row{"event_flag", "sceKernelDeleteEventFlag", &kernel.event_flags}}) {
        SCOPED_TRACE(r.name);
        const u32 id = r.list == &kernel.semaphores ? create_sema(0, 1) : create_flag(0);
        as_current(helper);
        if (r.list == &kernel.semaphores)
            wait_sema(id);
        else
            wait_flag(id, 0x1, 0);
        ASSERT_EQ(helper->Count(), 1);
        ASSERT_TRUE(waiting(helper));
        as_current(main_thread);
        EXPECT_EQ(guest_call(r.deleter, {id}), 4 * 100 + 16);
        EXPECT_EQ(cpu.gpr[2], 0u);
        EXPECT_EQ(helper->Count(), 0);
        EXPECT_FALSE(waiting(helper));
        EXPECT_EQ(helper->context.gpr[2], KERNEL_ERROR_WAIT_DELETE);
        EXPECT_EQ(r.list->get_object(id), nullptr);
        // A second delete names nothing.
        cpu.gpr[2] = 0;
        guest_call(r.deleter, {id});
        EXPECT_EQ(cpu.gpr[2], r.list == &kernel.semaphores ? KERNEL_ERROR_UNKNOWN_SEMID
                                                           : KERNEL_ERROR_UNKNOWN_EVFID);
    }
}

// Creating and deleting in a loop: the UIDs keep counting, deleted UIDs name nothing,
// the live count stays bounded; past the cap creation fails with the handheld's
// no-memory code until one is deleted.
TEST_F(sync_test, create_delete_loops_keep_counting_and_the_caps_hold) {
    const struct {
        const char* create;
        const char* remove;
        psp_object_list* list;
        u32 unknown;
    } kinds[] = {
        {"sceKernelCreateSema", "sceKernelDeleteSema", &kernel.semaphores,
         KERNEL_ERROR_UNKNOWN_SEMID},
        {"sceKernelCreateEventFlag", "sceKernelDeleteEventFlag", &kernel.event_flags,
         KERNEL_ERROR_UNKNOWN_EVFID},
        {"sceKernelCreateCallback", "sceKernelDeleteCallback", &kernel.callbacks,
         KERNEL_ERROR_UNKNOWN_CBID},
    };
    write_string(0x08001000, "obj");
    for (const auto& k : kinds) {
        u32 uid = 1;
        for (int i = 0; i < 3000; ++i, ++uid) {
            call(k.create, {0x08001000, 0, 1, 1});
            ASSERT_EQ(cpu.gpr[2], uid) << k.create;
            call(k.remove, {uid});
            ASSERT_EQ(cpu.gpr[2], 0u) << k.remove;
            ASSERT_EQ(get_object(*k.list, uid), nullptr) << k.create;
            ASSERT_EQ(k.list->Count(), 0) << k.create;
        }
        call(k.remove, {uid - 1});
        EXPECT_EQ(cpu.gpr[2], k.unknown) << k.remove;

        while (k.list->Count() < static_cast<i32>(OBJECT_CAP)) {
            call(k.create, {0x08001000, 0, 1, 1});
            ASSERT_EQ(cpu.gpr[2], uid++) << k.create;
        }
        call(k.create, {0x08001000, 0, 1, 1});
        EXPECT_EQ(cpu.gpr[2], 0x80020190u) << k.create;
        EXPECT_EQ(k.list->Count(), static_cast<i32>(OBJECT_CAP)) << k.create;
        call(k.remove, {uid - 1});
        call(k.create, {0x08001000, 0, 1, 1});
        EXPECT_EQ(cpu.gpr[2], uid) << k.create;
    }
}

// What each function costs, through the import-stub door.
TEST_F(sync_test, costs) {
    const u32 s = create_sema(0, 1);
    const u32 f = create_flag(0);
    guest_call("sceKernelCreateCallback", {0, 0, 0});
    const u32 cb = cpu.gpr[2];
    const struct {
        const char* name;
        std::initializer_list<u32> args;
        i32 cost;
    } cases[] = {
        {"sceKernelCreateSema", {0, 0, 1, 1}, 200},
        {"sceKernelDeleteEventFlag", {f}, 100},
        {"sceKernelDeleteCallback", {cb}, 100},
        {"sceKernelDeleteSema", {s}, 100},
    };
    for (const auto& c : cases) EXPECT_EQ(guest_call(c.name, c.args), 4 * c.cost + 16) << c.name;
}

TEST_F(sync_test, waiting_on_an_unknown_semaphore_fails_at_once) {
    const u32 s = create_sema(0, 1);
    guest_call("sceKernelDeleteSema", {s});
    for (u32 uid : {42u, s}) {
        cpu.gpr[2] = 0x55;
        EXPECT_EQ(wait_sema(uid), kWaitSemaCost) << uid;
        EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_UNKNOWN_SEMID) << uid;
        EXPECT_FALSE(waiting(main_thread)) << uid;
        EXPECT_EQ(main_thread->Count(), 0) << uid;
        EXPECT_EQ(running_thread(), main_thread) << uid;
    }
}

TEST_F(sync_test, and_wait_needs_every_bit) {
    const u32 f = create_flag(0);
    EXPECT_EQ(f, 1u);
    EXPECT_EQ(wait_flag(f, 0x3, 0), kWaitFlagCost + CPU_SWITCH_COST);
    EXPECT_EQ(running_thread(), helper);
    main_thread->context.gpr[2] = 0x55;
    EXPECT_EQ(guest_call("sceKernelSetEventFlag", {f, 0x1}), 4 * 100 + 16);
    EXPECT_TRUE(waiting(main_thread));
    guest_call("sceKernelSetEventFlag", {f, 0x2});
    EXPECT_FALSE(waiting(main_thread));
    EXPECT_EQ(main_thread->context.gpr[2], 0u);
    EXPECT_EQ(flag(f)->pattern, 0x3u);
}

TEST_F(sync_test, or_clear_wait_met_at_once) {
    const u32 f = create_flag(0x6);
    EXPECT_EQ(wait_flag(f, 0x3, 0x21), kWaitFlagCost);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(flag(f)->pattern, 0x4u);
    EXPECT_EQ(running_thread(), main_thread);
}

TEST_F(sync_test, or_clear_wait_released_later_clears_the_matched_bits) {
    const u32 f = create_flag(0x8);
    EXPECT_EQ(wait_flag(f, 0x3, 0x21), kWaitFlagCost + CPU_SWITCH_COST);
    guest_call("sceKernelSetEventFlag", {f, 0x2});
    EXPECT_FALSE(waiting(main_thread));
    EXPECT_EQ(flag(f)->pattern, 0x8u);
}

TEST_F(sync_test, and_wait_met_at_once_keeps_the_bits_without_clear_mode) {
    const u32 f = create_flag(0x7);
    EXPECT_EQ(wait_flag(f, 0x3, 0), kWaitFlagCost);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(flag(f)->pattern, 0x7u);
}

TEST_F(sync_test, a_wait_for_no_bits_ends_only_by_its_time_out) {
    const u32 f = create_flag(0);
    const u64 start = total_cycles;
    mem_write32(0x08005000, 1000);
    guest_call("sceKernelWaitEventFlag", {f, 0, 1, 0x08006200, 0x08005000});
    EXPECT_TRUE(waiting(main_thread));
    guest_call("sceKernelSetEventFlag", {f, 0xFFFFFFFF});
    EXPECT_TRUE(waiting(main_thread));
    total_cycles = start + 333000;
    EXPECT_EQ(check_waits(main_thread, 0), 0);
    total_cycles = start + 333001;
    EXPECT_EQ(check_waits(main_thread, 0), 1);
    EXPECT_EQ(main_thread->context.gpr[2], KERNEL_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(mem_read32(0x08006200), 0xFFFFFFFFu);  // the pattern it gave up on
    EXPECT_EQ(flag(f)->pattern, 0xFFFFFFFFu);
}

TEST_F(sync_test, time_out_releases_the_thread_as_it_runs) {
    const u32 f = create_flag(0);
    const u64 start = total_cycles;
    EXPECT_EQ(wait_flag(f, 0x1, 0, 1000), kWaitFlagCost + CPU_SWITCH_COST);
    EXPECT_EQ(running_thread(), helper);  // runs nops; each of its switches tests main
    while (running_thread() != main_thread && total_cycles - start < 1000000) cpu_step();
    ASSERT_EQ(running_thread(), main_thread);
    EXPECT_GT(total_cycles - start, 333000u);
    // A failure, never reported as success; the time-out word says none is left.
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(mem_read32(0x08005000), 0u);
    EXPECT_EQ(flag(f)->pattern, 0u);
}

TEST_F(sync_test, clear_set_and_failures) {
    const u32 f = create_flag(0x3);
    guest_call("sceKernelClearEventFlag", {f, 0x1});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(flag(f)->pattern, 0x2u);

    // Every flag function on a UID that names no flag gives the unknown-flag code.
    for (const char* name :
         {"sceKernelSetEventFlag", "sceKernelClearEventFlag", "sceKernelWaitEventFlag",
          "sceKernelWaitEventFlagCB", "sceKernelPollEventFlag", "sceKernelReferEventFlagStatus",
          "sceKernelCancelEventFlag", "sceKernelDeleteEventFlag"}) {
        cpu.gpr[2] = 0x55;
        main_thread->slice_used = 0;  // no switch between the call and the test
        guest_call(name, {9, 1, 0, 0});
        EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_UNKNOWN_EVFID) << name;
    }
    EXPECT_EQ(main_thread->Count(), 0);
    // No current thread: nothing recorded.
    kernel.threads.current = nullptr;
    EXPECT_EQ(guest_call("sceKernelWaitEventFlag", {f, 4, 0, 0, 0}), 4 * 100 + 16);
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_THID);
}

// WaitSema takes a1 units (a wait for 2 does not pass with 1) and reads its time-out
// in microseconds from *a2; a count of 0, below or above the maximum is refused.
TEST_F(sync_test, wait_sema_takes_its_count_and_times_out) {
    const u32 s = create_sema(1, 5);
    EXPECT_EQ(guest_call("sceKernelWaitSema", {s, 2, 0}), kWaitSemaCost + CPU_SWITCH_COST);
    EXPECT_TRUE(waiting(main_thread));
    EXPECT_EQ(sema(s)->count, 1);
    as_current(helper);
    guest_call("sceKernelSignalSema", {s, 2});
    EXPECT_FALSE(waiting(main_thread));
    EXPECT_EQ(main_thread->context.gpr[2], 0u);
    EXPECT_EQ(sema(s)->count, 1);

    for (u32 bad : {0u, 6u, 0xFFFFFFFFu}) {
        as_current(main_thread);
        main_thread->slice_used = 0;
        guest_call("sceKernelWaitSema", {s, bad, 0});
        EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_COUNT) << bad;
        EXPECT_FALSE(waiting(main_thread));
    }
    // A 10 ms time-out ends the wait with the time-out code after 10 ms of guest time;
    // the time-out word is left with the time not used (none).
    make_current(kernel.threads, main_thread);
    mem_write32(0x08005000, 10000);
    const u64 start = total_cycles;
    guest_call("sceKernelWaitSema", {s, 3, 0x08005000});
    EXPECT_EQ(running_thread(), helper);
    while (running_thread() != main_thread && total_cycles - start < 10000000) cpu_step();
    ASSERT_EQ(running_thread(), main_thread);
    EXPECT_GT(total_cycles - start, 3330000u);
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(mem_read32(0x08005000), 0u);
    EXPECT_EQ(sema(s)->count, 1);
    // Released before it: the time left is written back.
    mem_write32(0x08005000, 10000);
    guest_call("sceKernelWaitSema", {s, 3, 0x08005000});
    total_cycles += 333 * 4000;
    as_current(helper);
    guest_call("sceKernelSignalSema", {s, 2});
    EXPECT_EQ(main_thread->context.gpr[2], 0u);
    const u32 left = mem_read32(0x08005000);
    EXPECT_LE(left, 6000u);
    EXPECT_GT(left, 5900u);
}

// A thread that was deleted (or ended) while it waited takes no units afterwards.
TEST_F(sync_test, a_deleted_waiter_takes_nothing) {
    const u32 s = create_sema(0, 5);
    as_current(helper);
    guest_call("sceKernelWaitSema", {s, 1, 0});
    ASSERT_TRUE(waiting(helper));
    as_current(main_thread);
    guest_call("sceKernelTerminateDeleteThread", {helper->uid});
    EXPECT_EQ(cpu.gpr[2], 0u);
    guest_call("sceKernelSignalSema", {s, 1});
    EXPECT_EQ(sema(s)->count, 1);

    // A thread deleted while it is still the current one is only marked until the
    // switch that follows; its wait is gone already.
    psp_thread* marked = kernel.threads.thread(
        static_cast<u32>(create_thread(kernel.threads, "m", 0x08010000, 0x1000, 30)));
    start_thread(kernel.threads, marked->uid, 0, 0);
    as_current(marked);
    guest_call("sceKernelWaitSema", {s, 2, 0});
    ASSERT_TRUE(waiting(marked));
    as_current(marked);
    delete_thread(kernel.threads, marked->uid);
    ASSERT_TRUE(marked->state & THREAD_DELETED);
    as_current(main_thread);
    guest_call("sceKernelSignalSema", {s, 1});
    EXPECT_EQ(sema(s)->count, 2);
}

// Poll takes units only when they are there; Refer reports the record; Cancel wakes
// every waiter with the cancel code, says how many, and sets the count (-1: initial).
TEST_F(sync_test, poll_refer_and_cancel_semaphores) {
    write_string(0x08001000, "sem");
    guest_call("sceKernelCreateSema", {0x08001000, 0x100, 2, 9});
    const u32 s = cpu.gpr[2];
    guest_call("sceKernelPollSema", {s, 3});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_SEMA_ZERO);
    guest_call("sceKernelPollSema", {s, 0});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_COUNT);
    guest_call("sceKernelPollSema", {s, 2});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(sema(s)->count, 0);

    as_current(helper);
    guest_call("sceKernelWaitSemaCB", {s, 1, 0});
    as_current(main_thread);
    const u32 info = 0x08006000;
    mem_write32(info, 0x38);
    main_thread->slice_used = 0;
    guest_call("sceKernelReferSemaStatus", {s, info});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(mem_read32(info + 4), 0x006D6573u);  // "sem"
    const u32 expected[] = {0x100, 2, 0, 9, 1};    // attr, init, count, max, waiters
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(mem_read32(info + 0x24 + 4 * i), expected[i]) << i;

    guest_call("sceKernelCancelSema", {s, 0xFFFFFFFF, 0x08006100});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(mem_read32(0x08006100), 1u);
    EXPECT_FALSE(waiting(helper));
    EXPECT_EQ(helper->context.gpr[2], KERNEL_ERROR_WAIT_CANCEL);
    EXPECT_EQ(sema(s)->count, 2);
    guest_call("sceKernelCancelSema", {s, 10, 0});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_COUNT);
    for (const char* name : {"sceKernelPollSema", "sceKernelReferSemaStatus", "sceKernelCancelSema",
                             "sceKernelWaitSemaCB"}) {
        main_thread->slice_used = 0;
        guest_call(name, {77, 1, 0});
        EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_UNKNOWN_SEMID) << name;
    }
}

// The pattern that met the wait goes where a3 points: at once, and when released
// later; Poll does the same without waiting; Cancel and Refer.
TEST_F(sync_test, flag_results_reach_the_guest) {
    const u32 f = create_flag(0x6);
    const u32 out = 0x08006200;
    main_thread->slice_used = 0;
    guest_call("sceKernelWaitEventFlag", {f, 0x2, 0x21, out, 0});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(mem_read32(out), 0x6u);  // the pattern before the clear
    EXPECT_EQ(flag(f)->pattern, 0x4u);

    guest_call("sceKernelWaitEventFlagCB", {f, 0x18, 0, out, 0});
    ASSERT_TRUE(waiting(main_thread));
    as_current(helper);
    guest_call("sceKernelSetEventFlag", {f, 0x8});
    EXPECT_TRUE(waiting(main_thread));
    guest_call("sceKernelSetEventFlag", {f, 0x10});
    EXPECT_FALSE(waiting(main_thread));
    EXPECT_EQ(main_thread->context.gpr[2], 0u);
    EXPECT_EQ(mem_read32(out), 0x1Cu);

    guest_call("sceKernelPollEventFlag", {f, 0x1, 1, out});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_EVF_COND);
    EXPECT_EQ(mem_read32(out), 0x1Cu);
    guest_call("sceKernelPollEventFlag", {f, 0x0, 1, out});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_EVF_ILPAT);
    guest_call("sceKernelPollEventFlag", {f, 0x4, 0x21, out});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(flag(f)->pattern, 0x18u);

    as_current(main_thread);
    guest_call("sceKernelWaitEventFlag", {f, 0x1, 0, 0, 0});
    as_current(helper);
    const u32 info = 0x08006000;
    mem_write32(info, 0x34);
    guest_call("sceKernelReferEventFlagStatus", {f, info});
    EXPECT_EQ(mem_read32(info + 0x28), 0x6u);   // initial
    EXPECT_EQ(mem_read32(info + 0x2C), 0x18u);  // now
    EXPECT_EQ(mem_read32(info + 0x30), 1u);     // one waiter
    guest_call("sceKernelCancelEventFlag", {f, 0x3, 0x08006100});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(mem_read32(0x08006100), 1u);
    EXPECT_EQ(main_thread->context.gpr[2], KERNEL_ERROR_WAIT_CANCEL);
    EXPECT_EQ(flag(f)->pattern, 0x3u);
    // A result pointer outside RAM is refused before anything changes.
    guest_call("sceKernelPollEventFlag", {f, 0x1, 0x21, 0x0C000000});
    EXPECT_EQ(cpu.gpr[2], KERNEL_ERROR_ILLEGAL_ADDR);
    EXPECT_EQ(flag(f)->pattern, 0x3u);
}

TEST_F(sync_test, flag_records_keep_their_creation_words) {
    guest_call("sceKernelCreateEventFlag", {0, 0x200, 0x5, 0x08006000});
    psp_event_flag* f = flag(cpu.gpr[2]);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->attr, 0x200u);
    EXPECT_EQ(f->pattern, 0x5u);
    EXPECT_EQ(f->option, 0x08006000u);
    EXPECT_STREQ(f->name, "");
}

}  // namespace
