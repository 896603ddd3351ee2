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

    cpu.gpr[2] = 0x55;
    EXPECT_EQ(wait_sema(s), kWaitSemaCost + CPU_SWITCH_COST);
    EXPECT_TRUE(waiting(main_thread));
    EXPECT_EQ(running_thread(), helper);
    EXPECT_EQ(main_thread->context.gpr[2], 0x55u);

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
    EXPECT_EQ(cpu.gpr[2], kNone);
}

TEST_F(sync_test, one_unit_releases_the_waiter_nearest_the_head) {
    const u32 s = create_sema(0, 5);
    // The helper begins to wait first, but main (priority 0) is nearer the head of
    // the list, so main is released first.
    as_current(helper);
    guest_call("sceKernelWaitSema", {s, 0, 0});
    as_current(main_thread);
    guest_call("sceKernelWaitSema", {s, 0, 0});
    ASSERT_TRUE(waiting(main_thread) && waiting(helper));
    ASSERT_EQ(kernel.threads.at(0), main_thread);
    guest_call("sceKernelSignalSema", {s, 1});
    EXPECT_FALSE(waiting(main_thread));
    EXPECT_TRUE(waiting(helper));
    EXPECT_EQ(sema(s)->count, 0);
    guest_call("sceKernelSignalSema", {s, 2});
    EXPECT_FALSE(waiting(helper));
    EXPECT_EQ(sema(s)->count, 1);
}

TEST_F(sync_test, delete_sema_drops_the_wait_and_frees_the_semaphore) {
    const u32 s = create_sema(0, 1);
    EXPECT_EQ(wait_sema(s), kWaitSemaCost + CPU_SWITCH_COST);
    ASSERT_EQ(main_thread->Count(), 1);
    EXPECT_EQ(guest_call("sceKernelDeleteSema", {s}), 4 * 100 + 16);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(main_thread->Count(), 0);
    EXPECT_TRUE(waiting(main_thread));
    EXPECT_EQ(sema(s), nullptr);

    // The UID names nothing now; the waiter is never released by it.
    guest_call("sceKernelSignalSema", {s, 1});
    EXPECT_EQ(cpu.gpr[2], kNone);
    EXPECT_TRUE(waiting(main_thread));
    as_current(helper);
    EXPECT_EQ(schedule(kernel.threads), helper);

    cpu.gpr[2] = 0;
    guest_call("sceKernelDeleteSema", {s});
    EXPECT_EQ(cpu.gpr[2], kNone);
}

TEST_F(sync_test, delete_event_flag_drops_the_waits_and_frees_the_flag) {
    const u32 f = create_flag(0);
    EXPECT_EQ(wait_flag(f, 0x1, 0), kWaitFlagCost + CPU_SWITCH_COST);
    ASSERT_EQ(main_thread->Count(), 1);
    EXPECT_EQ(guest_call("sceKernelDeleteEventFlag", {f}), 4 * 100 + 16);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(main_thread->Count(), 0);
    EXPECT_EQ(flag(f), nullptr);
    cpu.gpr[2] = 0x55;
    guest_call("sceKernelSetEventFlag", {f, 1});
    EXPECT_EQ(cpu.gpr[2], 0x55u);  // unknown UID: v0 alone
    guest_call("sceKernelDeleteEventFlag", {f});
    EXPECT_EQ(cpu.gpr[2], kNone);
}

// Creating and deleting in a loop: the UIDs keep counting, deleted UIDs name nothing,
// the live count stays bounded; past the cap creation fails with the handheld's
// no-memory code until one is deleted.
TEST_F(sync_test, create_delete_loops_keep_counting_and_the_caps_hold) {
    const struct {
        const char* create;
        const char* remove;
        psp_object_list* list;
    } kinds[] = {
        {"sceKernelCreateSema", "sceKernelDeleteSema", &kernel.semaphores},
        {"sceKernelCreateEventFlag", "sceKernelDeleteEventFlag", &kernel.event_flags},
        {"sceKernelCreateCallback", "sceKernelDeleteCallback", &kernel.callbacks},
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
        EXPECT_EQ(cpu.gpr[2], kNone) << k.remove;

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
        EXPECT_EQ(cpu.gpr[2], kNone) << uid;
        EXPECT_FALSE(waiting(main_thread)) << uid;
        EXPECT_EQ(main_thread->Count(), 0) << uid;
        EXPECT_EQ(running_thread(), main_thread) << uid;
    }
}

TEST_F(sync_test, and_wait_needs_every_bit) {
    const u32 f = create_flag(0);
    EXPECT_EQ(f, 1u);
    cpu.gpr[2] = 0x55;
    EXPECT_EQ(wait_flag(f, 0x3, 0), kWaitFlagCost + CPU_SWITCH_COST);
    EXPECT_EQ(main_thread->context.gpr[2], kNone);  // -1 until released
    EXPECT_EQ(running_thread(), helper);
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
    EXPECT_EQ(wait_flag(f, 0, 1, 1000), kWaitFlagCost + CPU_SWITCH_COST);
    guest_call("sceKernelSetEventFlag", {f, 0xFFFFFFFF});
    EXPECT_TRUE(waiting(main_thread));
    total_cycles = start + 333000;
    EXPECT_EQ(check_waits(main_thread, 0), 0);
    total_cycles = start + 333001;
    EXPECT_EQ(check_waits(main_thread, 0), 1);
    EXPECT_EQ(main_thread->context.gpr[2], 0u);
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
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(flag(f)->pattern, 0u);
}

TEST_F(sync_test, clear_set_and_failures) {
    const u32 f = create_flag(0x3);
    guest_call("sceKernelClearEventFlag", {f, 0x1});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(flag(f)->pattern, 0x2u);

    for (const char* name : {"sceKernelSetEventFlag", "sceKernelClearEventFlag"}) {
        cpu.gpr[2] = 0x55;
        EXPECT_EQ(guest_call(name, {9, 1}), 4 * 100 + 16);
        EXPECT_EQ(cpu.gpr[2], 0x55u) << name;
    }
    // An unknown flag, or no current thread: -1 and nothing recorded.
    EXPECT_EQ(wait_flag(9, 1, 0), kWaitFlagCost);
    EXPECT_EQ(cpu.gpr[2], kNone);
    EXPECT_EQ(main_thread->Count(), 0);
    kernel.threads.current = nullptr;
    EXPECT_EQ(guest_call("sceKernelWaitEventFlag", {f, 2, 0, 0, 0}), 4 * 100 + 16);
    EXPECT_EQ(cpu.gpr[2], kNone);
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
