/*
 * Checks how kernel objects are numbered, found, removed and named. The first tests drive
 * psp_object_list directly with a small record, and one checks the layout of the global kernel.
 * The rest boot the two first threads, put names in guest memory and create objects through the
 * system functions; the UID comes back in v0 (cpu.gpr[2]) and is used to look the object up in its
 * own list. Those tests share the one kernel, which is reset around each of them, so their
 * expected UIDs count from a fresh start.
 */
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "kernel/sync_objects.h"
#include "kernel_fixture.h"
#include "temp_dir_fixture.h"

namespace {

// The smallest object a list can hold: add_object writes the UID it gives into uid, and value is
// the test's own payload.
struct record {
    u32 uid;
    u32 value;
};

TEST(psp_object_list, uids_count_from_one_and_restart_after_clear) {
    psp_object_list list;
    record* r[3];
    for (u32 i = 0; i < 3; ++i) {
        r[i] = new_record<record>();
        r[i]->value = 10 + i;
        EXPECT_EQ(add_object(list, r[i]), static_cast<i32>(i + 1));
        EXPECT_EQ(r[i]->uid, i + 1);
    }
    EXPECT_EQ(list.next_uid, 4);
    EXPECT_EQ(get_object(list, 2), r[1]);
    // No object ever gets 0, as counting starts at one; 0xFFFFFFFF is the -1 of a refused add read
    // as unsigned, and 4 is the next UID, not yet given out.
    EXPECT_EQ(get_object(list, 0), nullptr);
    EXPECT_EQ(get_object(list, 0xFFFFFFFF), nullptr);
    EXPECT_EQ(get_object(list, 4), nullptr);

    // Removing an object renumbers nothing; the next UID is new. Each way of removing
    // keeps the UID index in step (a stale entry would point at a freed node).
    list.RemoveAt(static_cast<u32>(list.IndexOf(r[0])), 1);
    EXPECT_EQ(get_object(list, 1), nullptr);
    EXPECT_EQ(add_object(list, new_record<record>()), 4);
    EXPECT_EQ(get_object(list, 3), r[2]);
    list.RemoveNode(list.node_of(2), 1);
    EXPECT_EQ(get_object(list, 2), nullptr);
    EXPECT_EQ(list.remove_object(3), 1);
    EXPECT_EQ(list.remove_object(3), 0);
    EXPECT_EQ(get_object(list, 3), nullptr);
    EXPECT_EQ(list.Count(), 1);

    // Unlike removal, Clear restarts the numbering, so the next object is UID 1 again although 4
    // was the last one given.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(add_object(list, new_record<record>()), 1);
}

TEST(psp_object_list, a_full_list_refuses_and_keeps_its_count) {
    psp_object_list list(2);
    record* r[3] = {new_record<record>(), new_record<record>(), new_record<record>()};
    EXPECT_EQ(add_object(list, r[0]), 1);
    EXPECT_EQ(add_object(list, r[1]), 2);
    // A refused add uses up no UID and leaves the record unnumbered: next_uid stays 3 and uid
    // stays 0. The record is still the caller's, which is why it can be added again below.
    EXPECT_EQ(add_object(list, r[2]), -1);
    EXPECT_EQ(list.next_uid, 3);
    EXPECT_EQ(r[2]->uid, 0u);
    list.remove_object(1);
    // Removing UID 1 frees a place but not its number, so the record gets 3.
    EXPECT_EQ(add_object(list, r[2]), 3);
}

TEST(psp_object_list, first_match_from_the_head) {
    psp_object_list list;
    record* a = new_record<record>();
    record* b = new_record<record>();
    add_object(list, a);
    add_object(list, b);
    // This writes past the list, which numbered b as 2.
    b->uid = 1;  // two records claiming UID 1: the one nearer the head wins
    EXPECT_EQ(get_object(list, 1), a);
}

TEST(psp_kernel, nine_lists_in_field_order_the_thread_list_first) {
    // The kernel context and its thread list are one object, and the lists lie (and
    // are built) in this order.
    const psp_kernel& k = kernel;
    const void* fields[] = {&k.threads,    &k.segments,    &k.blocks,  &k.callbacks, &k.files,
                            &k.semaphores, &k.event_flags, &k.modules, &k.dirs};
    EXPECT_EQ(fields[0], static_cast<const void*>(&k));
    // Starts at 1 because each field is compared with the one before it. The addresses are
    // compared as integers, since < on pointers to unrelated objects has no specified result.
    for (size_t i = 1; i < std::size(fields); ++i)
        EXPECT_LT(reinterpret_cast<uintptr_t>(fields[i - 1]),
                  reinterpret_cast<uintptr_t>(fields[i]))
            << i;
}

class kernel_objects_test : public kernel_test, public temp_dir {
protected:
    void SetUp() override {
        kernel_test::SetUp();
        enter();
    }
    void TearDown() override {
        // The base TearDown resets the kernel once more, so a reset must also work on a kernel
        // that is already empty.
        kernel_reset(kernel);  // closes the files before the directory goes
        leave();
        kernel_test::TearDown();
    }
};

TEST_F(kernel_objects_test, each_list_counts_for_itself_and_reset_restarts_them) {
    // Written once, before the rounds: the file lies on the host, so the resets inside the loop do
    // not remove it.
    write_file("data.bin", "x");
    for (int round = 0; round < 2; ++round) {
        // The load's reset empties guest memory too.
        write_string(0x08001000, "name");
        write_string(0x08001100, "data.bin");
        boot();
        EXPECT_EQ(idle->uid, 1u);
        EXPECT_EQ(main_thread->uid, 2u);
        // From guest code, through both doors: each v0 is the UID its own list gives.
        guest_call("sceKernelCreateThread", {0x08001000, kCode, 32, 0x1000});
        // boot took thread UIDs 1 and 2, so the first thread the guest creates is 3, while the
        // other lists still start at 1.
        EXPECT_EQ(cpu.gpr[2], 3u);
        guest_call("sceKernelCreateSema", {0x08001000, 0, 0, 1}, door::syscall);
        EXPECT_EQ(cpu.gpr[2], 1u);
        guest_call("sceKernelCreateSema", {0x08001000, 0, 0, 1});
        EXPECT_EQ(cpu.gpr[2], 2u);
        guest_call("sceKernelCreateEventFlag", {0x08001000, 0, 0, 0}, door::syscall);
        EXPECT_EQ(cpu.gpr[2], 1u);
        guest_call("sceIoOpen", {0x08001100, 1, 0});
        EXPECT_EQ(cpu.gpr[2], 1u);
        guest_call("sceKernelCreateCallback", {0x08001000, 0x08002000, 7});
        EXPECT_EQ(cpu.gpr[2], 1u);
        guest_call("sceKernelAllocPartitionMemory", {2, 0x08001000, 0, 0x100});
        EXPECT_EQ(cpu.gpr[2], 1u);
        guest_call("sceKernelCreateThread", {0x08001000, kCode, 32, 0x1000}, door::syscall);
        EXPECT_EQ(cpu.gpr[2], 4u);
        // Only the allocated block has recorded a range. The created threads were not started, and
        // a stack takes its range at the start.
        EXPECT_EQ(kernel.segments.Count(), 1);

        kernel_reset(kernel);
        mem_clear();
        EXPECT_EQ(kernel.threads.Count(), 0);
        EXPECT_EQ(kernel.threads.current, nullptr);
        // No position is -1, because 0 is a real one: the idle thread's.
        EXPECT_EQ(kernel.threads.current_index, -1);
        EXPECT_EQ(running_thread(), nullptr);
        EXPECT_EQ(kernel.segments.Count(), 0);
        // The casts bring the derived list types to one pointer type, which a braced list in a
        // range-for needs. The segments are checked by count alone above.
        for (psp_object_list* l :
             {static_cast<psp_object_list*>(&kernel.threads), &kernel.blocks, &kernel.callbacks,
              static_cast<psp_object_list*>(&kernel.files), &kernel.semaphores, &kernel.event_flags,
              &kernel.modules, static_cast<psp_object_list*>(&kernel.dirs)}) {
            EXPECT_EQ(l->Count(), 0);
            EXPECT_EQ(l->next_uid, 1);
        }
    }
}

TEST_F(kernel_objects_test, steps_after_a_reset_charge_no_released_thread) {
    // Guest memory is all zero from kCode on, so the steps below run nops. A step that ended in a
    // thread switch would cost 333 cycles more than the 16 expected.
    boot();
    kernel_reset(kernel);
    // The slice counters no longer point into the deleted threads (the sanitizers
    // catch a stale pointer here); with no thread the slice never ends.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(cpu_step(), 16);
    EXPECT_EQ(switches, 0);
}

TEST_F(kernel_objects_test, long_guest_names_are_cut_to_their_fields) {
    boot();
    // Sixty characters are more than any of the three name fields holds: semaphores and threads
    // keep 35, callbacks 39, each still ending in a terminator.
    const std::string sixty(60, 'x');
    write_string(0x08001000, sixty.c_str());
    // The initial count 5 and the maximum 9 differ, so mixing up the two arguments would show in
    // the checks.
    call("sceKernelCreateSema", {0x08001000, 0, 5, 9});
    auto* s = static_cast<psp_semaphore*>(get_object(kernel.semaphores, cpu.gpr[2]));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->name), std::string(35, 'x'));
    EXPECT_EQ(s->max_count, 9);
    EXPECT_EQ(s->init_count, 5);
    EXPECT_EQ(s->count, 5);

    call("sceKernelCreateCallback", {0x08001000, 0x08002000, 7});
    auto* c = static_cast<psp_callback*>(get_object(kernel.callbacks, cpu.gpr[2]));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->name), std::string(39, 'x'));
    EXPECT_EQ(c->func, 0x08002000u);
    EXPECT_EQ(c->arg, 7u);

    call("sceKernelCreateThread", {0x08001000, kCode, 32, 0x1000});
    psp_thread* t = kernel.threads.thread(cpu.gpr[2]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->name), std::string(35, 'x'));
    EXPECT_EQ(t->priority, 32);
}

TEST_F(kernel_objects_test, slashes_become_backslashes_in_sema_and_flag_names_only) {
    boot();
    write_string(0x08001000, "a/b/c");
    call("sceKernelCreateSema", {0x08001000, 0, 0, 0});
    // UID 1 can be written out here, as boot creates only threads and each of these lists gets its
    // first object.
    EXPECT_STREQ(static_cast<psp_semaphore*>(get_object(kernel.semaphores, 1))->name, "a\\b\\c");
    call("sceKernelCreateEventFlag", {0x08001000, 0, 0, 0});
    EXPECT_STREQ(static_cast<psp_event_flag*>(get_object(kernel.event_flags, 1))->name, "a\\b\\c");
    call("sceKernelCreateCallback", {0x08001000, 0, 0});
    EXPECT_STREQ(static_cast<psp_callback*>(get_object(kernel.callbacks, 1))->name, "a/b/c");
}

TEST_F(kernel_objects_test, a_name_at_the_end_of_ram_reads_no_further) {
    boot();
    // The last RAM byte is not a terminator; the read stops at the field's end and
    // what lies past RAM reads as zero.
    mem_write8(MEM_RAM_END - 1, 'z');
    // Only the first character of the name lies in RAM; the next one read is past the end, gives
    // zero and ends the name after "z".
    call("sceKernelCreateSema", {MEM_RAM_END - 1, 0, 0, 0});
    EXPECT_STREQ(static_cast<psp_semaphore*>(get_object(kernel.semaphores, 1))->name, "z");
}

}  // namespace
