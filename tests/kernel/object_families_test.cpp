// Mutexes, lightweight mutexes, message boxes, memory pools, alarms and virtual timers,
// through guest calls.

#include "kernel/alarms_timers.h"
#include "kernel/memory_partitions.h"
#include "kernel/memory_pools.h"
#include "kernel/message_boxes.h"
#include "kernel/message_pipes.h"
#include "kernel/mutexes.h"
#include "kernel/sync_objects.h"
#include "kernel_fixture.h"

namespace {

constexpr u32 NAME = 0x08001000;
constexpr u32 OUT = 0x08006000;   // result words the calls write
constexpr u32 INFO = 0x08006100;  // status records
constexpr u32 TIMEOUT = 0x08006300;

class families_test : public kernel_test {
protected:
    void SetUp() override {
        kernel_test::SetUp();
        boot();
        write_string(NAME, "obj");
        // Two more threads that can take turns waiting: a (priority 20) and b (10).
        a = started("a", 20);
        b = started("b", 10);
        as_current(main_thread);
    }
    psp_thread* started(const char* name, i32 priority) {
        const i32 uid = create_thread(kernel.threads, name, 0x08010000, 0x1000, priority);
        start_thread(kernel.threads, static_cast<u32>(uid), 0, 0);
        return kernel.threads.thread(static_cast<u32>(uid));
    }
    // A guest call made by thread t (its slice fresh, so no switch intervenes unless the
    // call waits); v0.
    u32 by(psp_thread* t, const char* name, std::initializer_list<u32> args = {}) {
        as_current(t);
        t->slice_used = 0;
        guest_call(name, args);
        return cpu.gpr[2];
    }
    bool waiting(psp_thread* t) { return (t->state & THREAD_WAITING) != 0; }
    void fill_info(u32 size) {
        for (u32 i = 0; i < 0x80; i += 4) mem_write32(INFO + i, 0xEEEEEEEE);
        mem_write32(INFO, size);
    }
    psp_thread* a = nullptr;
    psp_thread* b = nullptr;
};

// ---- mutexes ----

// A recursive mutex counts its owner's locks and is free after as many unlocks; a
// plain one refuses a second lock by its owner. Others wait and are handed it at the
// last unlock, FIFO or by priority as the attribute says.
TEST_F(families_test, mutex_counts_owners_and_hands_over_in_order) {
    const u32 m = by(main_thread, "sceKernelCreateMutex", {NAME, MUTEX_ATTR_RECURSIVE, 0, 0});
    EXPECT_EQ(by(main_thread, "sceKernelLockMutex", {m, 2, 0}), 0u);
    EXPECT_EQ(by(main_thread, "sceKernelLockMutex", {m, 1, 0}), 0u);
    fill_info(0x38);
    by(main_thread, "sceKernelReferMutexStatus", {m, INFO});
    EXPECT_EQ(mem_read32(INFO + 0x2C), 3u);
    EXPECT_EQ(mem_read32(INFO + 0x30), main_thread->uid);
    EXPECT_EQ(by(a, "sceKernelTryLockMutex", {m, 1}), KERNEL_ERROR_MUTEX_TRYLOCK_FAILED);
    EXPECT_EQ(by(a, "sceKernelUnlockMutex", {m, 1}), KERNEL_ERROR_MUTEX_NOT_LOCKED);
    by(a, "sceKernelLockMutex", {m, 1, 0});
    by(b, "sceKernelLockMutexCB", {m, 2, 0});
    EXPECT_TRUE(waiting(a) && waiting(b));
    by(main_thread, "sceKernelReferMutexStatus", {m, INFO});
    EXPECT_EQ(mem_read32(INFO + 0x34), 2u);
    EXPECT_EQ(by(main_thread, "sceKernelUnlockMutex", {m, 4}), KERNEL_ERROR_MUTEX_UNLOCK_UNDERFLOW);
    EXPECT_EQ(by(main_thread, "sceKernelUnlockMutex", {m, 2}), 0u);
    EXPECT_TRUE(waiting(a));  // still held once
    EXPECT_EQ(by(main_thread, "sceKernelUnlockMutex", {m, 1}), 0u);
    // FIFO: a began to wait first.
    EXPECT_FALSE(waiting(a));
    EXPECT_EQ(a->context.gpr[2], 0u);
    EXPECT_TRUE(waiting(b));
    by(main_thread, "sceKernelReferMutexStatus", {m, INFO});
    EXPECT_EQ(mem_read32(INFO + 0x2C), 1u);
    EXPECT_EQ(mem_read32(INFO + 0x30), a->uid);
    EXPECT_EQ(by(a, "sceKernelUnlockMutex", {m, 1}), 0u);
    EXPECT_FALSE(waiting(b));
    by(main_thread, "sceKernelReferMutexStatus", {m, INFO});
    EXPECT_EQ(mem_read32(INFO + 0x2C), 2u);
    EXPECT_EQ(mem_read32(INFO + 0x30), b->uid);

    // Priority order, and a plain mutex refusing its owner a second lock.
    const u32 p = by(main_thread, "sceKernelCreateMutex", {NAME, ATTR_PRIORITY_QUEUE, 1, 0});
    EXPECT_EQ(by(main_thread, "sceKernelLockMutex", {p, 1, 0}), KERNEL_ERROR_MUTEX_ALREADY_LOCKED);
    EXPECT_EQ(by(main_thread, "sceKernelLockMutex", {p, 2, 0}), KERNEL_ERROR_ILLEGAL_COUNT);
    by(a, "sceKernelLockMutex", {p, 1, 0});
    by(b, "sceKernelLockMutex", {p, 1, 0});
    by(main_thread, "sceKernelUnlockMutex", {p, 1});
    EXPECT_FALSE(waiting(b));  // priority 10 before a's 20
    EXPECT_TRUE(waiting(a));
}

// A thread that ends gives up its mutex; a time-out, a delete and a cancel end the
// waits with their codes.
TEST_F(families_test, mutex_waits_end_by_owner_exit_time_out_delete_and_cancel) {
    const u32 m = by(main_thread, "sceKernelCreateMutex", {NAME, 0, 0, 0});
    by(b, "sceKernelLockMutex", {m, 1, 0});
    by(a, "sceKernelLockMutex", {m, 1, 0});
    by(main_thread, "sceKernelTerminateThread", {b->uid});
    EXPECT_FALSE(waiting(a));
    fill_info(0x38);
    by(main_thread, "sceKernelReferMutexStatus", {m, INFO});
    EXPECT_EQ(mem_read32(INFO + 0x30), a->uid);

    mem_write32(TIMEOUT, 100);
    const u64 start = total_cycles;
    by(main_thread, "sceKernelLockMutex", {m, 1, TIMEOUT});
    ASSERT_TRUE(waiting(main_thread));
    total_cycles = start + 100 * 333 + 1;
    EXPECT_EQ(check_waits(main_thread, 0), 1);
    EXPECT_EQ(main_thread->context.gpr[2], KERNEL_ERROR_WAIT_TIMEOUT);

    by(main_thread, "sceKernelLockMutex", {m, 1, 0});
    EXPECT_EQ(by(a, "sceKernelCancelMutex", {m, 0, OUT}), 0u);
    EXPECT_EQ(mem_read32(OUT), 1u);
    EXPECT_EQ(main_thread->context.gpr[2], KERNEL_ERROR_WAIT_CANCEL);
    by(a, "sceKernelLockMutex", {m, 1, 0});
    by(main_thread, "sceKernelLockMutex", {m, 1, 0});
    EXPECT_EQ(by(a, "sceKernelDeleteMutex", {m}), 0u);
    EXPECT_EQ(main_thread->context.gpr[2], KERNEL_ERROR_WAIT_DELETE);
    for (const char* f :
         {"sceKernelLockMutex", "sceKernelUnlockMutex", "sceKernelTryLockMutex",
          "sceKernelDeleteMutex", "sceKernelReferMutexStatus", "sceKernelCancelMutex"})
        EXPECT_EQ(by(a, f, {m, 1, 0}), KERNEL_ERROR_MUTEX_NOT_FOUND) << f;
}

// The lightweight mutex's work area shows its state as programs read it.
TEST_F(families_test, lw_mutex_keeps_its_work_area_current) {
    const u32 work = 0x08007000;
    for (u32 i = 0; i < 0x20; i += 4) mem_write32(work + i, 0xEEEEEEEE);
    EXPECT_EQ(by(main_thread, "sceKernelCreateLwMutex", {work, NAME, MUTEX_ATTR_RECURSIVE, 0, 0}),
              0u);
    const u32 uid = mem_read32(work + 0x10);
    auto area = [&](u32 level, u32 owner, u32 waiters) {
        EXPECT_EQ(mem_read32(work + 0x00), level);
        EXPECT_EQ(mem_read32(work + 0x04), owner);
        EXPECT_EQ(mem_read32(work + 0x08), MUTEX_ATTR_RECURSIVE);
        EXPECT_EQ(mem_read32(work + 0x0C), waiters);
        EXPECT_EQ(mem_read32(work + 0x10), uid);
        EXPECT_EQ(mem_read32(work + 0x14), 0u);
    };
    EXPECT_NE(uid, 0u);
    area(0, 0, 0);
    EXPECT_EQ(by(main_thread, "sceKernelLockLwMutex", {work, 1, 0}), 0u);
    EXPECT_EQ(by(main_thread, "_sceKernelLockLwMutex", {work, 2, 0}), 0u);
    area(3, main_thread->uid, 0);
    EXPECT_EQ(by(a, "sceKernelTryLockLwMutex", {work, 1}), KERNEL_ERROR_LWMUTEX_TRYLOCK_FAILED);
    mem_write32(TIMEOUT, 100);
    by(a, "sceKernelLockLwMutexCB", {work, 1, TIMEOUT});
    area(3, main_thread->uid, 1);
    EXPECT_EQ(by(main_thread, "sceKernelUnlockLwMutex", {work, 3}), 0u);
    area(1, a->uid, 0);
    fill_info(0x40);
    EXPECT_EQ(by(main_thread, "sceKernelReferLwMutexStatus", {work, INFO}), 0u);
    const u32 rec[] = {MUTEX_ATTR_RECURSIVE, uid, work, 0, 1, a->uid, 0};
    for (u32 i = 0; i < 7; ++i) EXPECT_EQ(mem_read32(INFO + 0x24 + 4 * i), rec[i]) << i;
    fill_info(0x40);
    EXPECT_EQ(by(main_thread, "sceKernelReferLwMutexStatusByID", {uid, INFO}), 0u);
    EXPECT_EQ(mem_read32(INFO + 0x2C), work);
    EXPECT_EQ(by(main_thread, "sceKernelUnlockLwMutex", {work, 1}),
              KERNEL_ERROR_LWMUTEX_NOT_LOCKED);

    // A waiter that times out leaves the waiter count.
    const u64 start = total_cycles;
    by(main_thread, "sceKernelLockLwMutex", {work, 1, TIMEOUT});
    area(1, a->uid, 1);
    total_cycles = start + 100 * 333 + 1;
    check_waits(main_thread, 0);
    area(1, a->uid, 0);

    // A work area whose UID word was changed, or that lies outside RAM, is refused.
    mem_write32(work + 0x10, uid + 1);
    EXPECT_EQ(by(a, "sceKernelUnlockLwMutex", {work, 1}), KERNEL_ERROR_LWMUTEX_NOT_FOUND);
    mem_write32(work + 0x10, uid);
    EXPECT_EQ(by(a, "sceKernelLockLwMutex", {0x0BFFFFF0, 1, 0}), KERNEL_ERROR_LWMUTEX_NOT_FOUND);
    EXPECT_EQ(by(a, "sceKernelCreateLwMutex", {0x09FFFFF0, NAME, 0, 0, 0}),
              KERNEL_ERROR_ILLEGAL_ADDR);
    EXPECT_EQ(by(a, "sceKernelDeleteLwMutex", {work}), 0u);
    EXPECT_EQ(mem_read32(work + 0x10), 0u);
    EXPECT_EQ(by(a, "sceKernelLockLwMutex", {work, 1, 0}), KERNEL_ERROR_LWMUTEX_NOT_FOUND);
}

// ---- message boxes ----

// Messages come out in the order sent, or by their priority byte with the attribute;
// a receiver waiting on an empty box is handed the next message sent.
TEST_F(families_test, message_boxes_keep_their_order) {
    struct {
        u32 attr;
        u8 priorities[4];
        u32 order[4];
    } cases[] = {{0, {5, 1, 3, 1}, {0, 1, 2, 3}},
                 {MBX_ATTR_MESSAGE_PRIORITY, {5, 1, 3, 1}, {1, 3, 2, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attr);
        const u32 box = by(main_thread, "sceKernelCreateMbx", {NAME, c.attr, 0});
        for (u32 i = 0; i < 4; ++i) {
            const u32 msg = 0x08008000 + 0x10 * i;
            mem_write8(msg + 4, c.priorities[i]);
            EXPECT_EQ(by(main_thread, "sceKernelSendMbx", {box, msg}), 0u);
        }
        fill_info(0x34);
        by(main_thread, "sceKernelReferMbxStatus", {box, INFO});
        EXPECT_EQ(mem_read32(INFO + 0x2C), 4u);
        EXPECT_EQ(mem_read32(INFO + 0x30), 0x08008000 + 0x10 * c.order[0]);
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_EQ(by(main_thread, "sceKernelReceiveMbx", {box, OUT, 0}), 0u);
            EXPECT_EQ(mem_read32(OUT), 0x08008000 + 0x10 * c.order[i]) << i;
        }
        EXPECT_EQ(by(main_thread, "sceKernelPollMbx", {box, OUT}), KERNEL_ERROR_MBOX_NOMSG);
    }
    const u32 box = by(main_thread, "sceKernelCreateMbx", {NAME, 0, 0});
    by(a, "sceKernelReceiveMbxCB", {box, OUT, 0});
    by(b, "sceKernelReceiveMbx", {box, OUT + 4, 0});
    EXPECT_TRUE(waiting(a) && waiting(b));
    by(main_thread, "sceKernelSendMbx", {box, 0x08008100});
    EXPECT_FALSE(waiting(a));
    EXPECT_EQ(mem_read32(OUT), 0x08008100u);
    EXPECT_EQ(by(main_thread, "sceKernelCancelReceiveMbx", {box, OUT + 8}), 0u);
    EXPECT_EQ(mem_read32(OUT + 8), 1u);
    EXPECT_EQ(b->context.gpr[2], KERNEL_ERROR_WAIT_CANCEL);
    by(b, "sceKernelReceiveMbx", {box, OUT + 4, 0});
    EXPECT_EQ(by(main_thread, "sceKernelDeleteMbx", {box}), 0u);
    EXPECT_EQ(b->context.gpr[2], KERNEL_ERROR_WAIT_DELETE);
    EXPECT_EQ(by(main_thread, "sceKernelSendMbx", {box, 0x08008100}), KERNEL_ERROR_UNKNOWN_MBXID);
    const u32 other = by(main_thread, "sceKernelCreateMbx", {NAME, 0, 0});
    EXPECT_EQ(by(main_thread, "sceKernelSendMbx", {other, 0x09FFFFFC}), KERNEL_ERROR_ILLEGAL_ADDR);
    EXPECT_EQ(by(main_thread, "sceKernelReceiveMbx", {other, 0, 0}), KERNEL_ERROR_ILLEGAL_ADDR);
}

// A queue whose links the guest overwrote still ends after the messages it counts.
TEST_F(families_test, a_box_walks_no_further_than_its_count) {
    const u32 box = by(main_thread, "sceKernelCreateMbx", {NAME, MBX_ATTR_MESSAGE_PRIORITY, 0});
    for (u32 i = 0; i < 3; ++i) {
        mem_write8(0x08008000 + 0x10 * i + 4, 1);
        by(main_thread, "sceKernelSendMbx", {box, 0x08008000 + 0x10 * i});
    }
    mem_write32(0x08008020, 0x08008000);  // the last message links back to the first
    mem_write8(0x08008104, 9);
    EXPECT_EQ(by(main_thread, "sceKernelSendMbx", {box, 0x08008100}), 0u);
    fill_info(0x34);
    by(main_thread, "sceKernelReferMbxStatus", {box, INFO});
    EXPECT_EQ(mem_read32(INFO + 0x2C), 4u);
}

// ---- message pipes ----

// Bytes come out in the order they went in, through the ring; a request for all its
// bytes waits until they are all there (or all fit), one for as much as possible takes
// what there is; waiters are served by later transfers.
TEST_F(families_test, pipes_keep_byte_order_and_serve_their_waiters) {
    const u32 p = by(main_thread, "sceKernelCreateMsgPipe", {NAME, 2, 0, 8, 0});
    EXPECT_LT(p, 0x80000000u);
    const u32 src = 0x08009000, dst = 0x08009100;
    for (u32 i = 0; i < 16; ++i) mem_write8(src + i, static_cast<u8>('a' + i));
    EXPECT_EQ(by(main_thread, "sceKernelTrySendMsgPipe", {p, src, 6, PIPE_WAIT_ALL, OUT}), 0u);
    EXPECT_EQ(mem_read32(OUT), 6u);
    EXPECT_EQ(by(main_thread, "sceKernelTrySendMsgPipe", {p, src + 6, 3, PIPE_WAIT_ALL, OUT}),
              KERNEL_ERROR_MPP_FULL);
    EXPECT_EQ(by(main_thread, "sceKernelTrySendMsgPipe", {p, src + 6, 3, PIPE_WAIT_ASAP, OUT}), 0u);
    EXPECT_EQ(mem_read32(OUT), 2u);  // the ring had room for two
    fill_info(0x38);
    by(main_thread, "sceKernelReferMsgPipeStatus", {p, INFO});
    EXPECT_EQ(mem_read32(INFO + 0x28), 8u);
    EXPECT_EQ(mem_read32(INFO + 0x2C), 0u);
    // A sender of 4 more waits; a receive of 5 wraps around the ring, then the sender's
    // bytes fit and it is released.
    by(a, "sceKernelSendMsgPipe", {p, src + 8, 4, PIPE_WAIT_ALL, OUT + 4, 0});
    EXPECT_TRUE(waiting(a));
    EXPECT_EQ(by(main_thread, "sceKernelReceiveMsgPipe", {p, dst, 5, PIPE_WAIT_ALL, OUT, 0}), 0u);
    EXPECT_FALSE(waiting(a));
    EXPECT_EQ(mem_read32(OUT + 4), 4u);
    EXPECT_EQ(by(main_thread, "sceKernelReceiveMsgPipeCB", {p, dst + 5, 7, PIPE_WAIT_ALL, OUT, 0}),
              0u);
    char got[13] = {};
    for (u32 i = 0; i < 12; ++i) got[i] = static_cast<char>(mem_read8(dst + i));
    EXPECT_STREQ(got, "abcdefghijkl");
    EXPECT_EQ(by(main_thread, "sceKernelTryReceiveMsgPipe", {p, dst, 1, PIPE_WAIT_ASAP, OUT}),
              KERNEL_ERROR_MPP_EMPTY);

    // Without a ring, a waiting receiver takes a send directly.
    const u32 direct = by(main_thread, "sceKernelCreateMsgPipe", {NAME, 2, 0, 0, 0});
    by(b, "sceKernelReceiveMsgPipe", {direct, dst, 3, PIPE_WAIT_ASAP, OUT + 8, 0});
    EXPECT_TRUE(waiting(b));
    EXPECT_EQ(by(main_thread, "sceKernelSendMsgPipe", {direct, src + 13, 3, PIPE_WAIT_ALL, OUT, 0}),
              0u);
    EXPECT_FALSE(waiting(b));
    EXPECT_EQ(mem_read32(OUT + 8), 3u);
    EXPECT_EQ(mem_read8(dst), 'n');

    by(b, "sceKernelReceiveMsgPipe", {direct, dst, 3, PIPE_WAIT_ALL, 0, 0});
    EXPECT_EQ(by(main_thread, "sceKernelCancelMsgPipe", {direct, OUT, OUT + 4}), 0u);
    EXPECT_EQ(mem_read32(OUT), 0u);
    EXPECT_EQ(mem_read32(OUT + 4), 1u);
    EXPECT_EQ(b->context.gpr[2], KERNEL_ERROR_WAIT_CANCEL);
    // Buffers outside RAM, a bad mode, an unknown UID.
    EXPECT_EQ(by(main_thread, "sceKernelTrySendMsgPipe", {p, 0x09FFFFF0, 0x20, 0, 0}),
              KERNEL_ERROR_ILLEGAL_ADDR);
    EXPECT_EQ(by(main_thread, "sceKernelTrySendMsgPipe", {p, src, 1, 7, 0}),
              KERNEL_ERROR_ILLEGAL_MODE);
    EXPECT_EQ(by(main_thread, "sceKernelDeleteMsgPipe", {p}), 0u);
    EXPECT_EQ(by(main_thread, "sceKernelTrySendMsgPipe", {p, src, 1, 0, 0}),
              KERNEL_ERROR_UNKNOWN_MPPID);
}

// ---- pools ----

// A fixed pool hands out its blocks until none is left, then Try fails and Allocate
// waits; a free hands the block to the waiter. Memory comes from the partitions and
// goes back at delete.
TEST_F(families_test, fixed_pool_exhaustion_free_and_waiters) {
    const u32 free_before = total_free_size(kernel.segments);
    const u32 p = by(main_thread, "sceKernelCreateFpl", {NAME, 2, 0, 30, 3, 0});
    EXPECT_LT(p, 0x80000000u);
    EXPECT_EQ(free_before - total_free_size(kernel.segments), 32u * 3);
    u32 blocks[3];
    for (u32& blk : blocks) {
        EXPECT_EQ(by(main_thread, "sceKernelTryAllocateFpl", {p, OUT}), 0u);
        blk = mem_read32(OUT);
    }
    EXPECT_EQ(blocks[1], blocks[0] + 32);
    EXPECT_EQ(blocks[2], blocks[0] + 64);
    EXPECT_EQ(by(main_thread, "sceKernelTryAllocateFpl", {p, OUT}), KERNEL_ERROR_NO_MEMORY);
    by(a, "sceKernelAllocateFpl", {p, OUT + 4, 0});
    EXPECT_TRUE(waiting(a));
    fill_info(0x38);
    by(main_thread, "sceKernelReferFplStatus", {p, INFO});
    const u32 rec[] = {0, 30, 3, 0, 1};  // attr, block size, blocks, free, waiters
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(mem_read32(INFO + 0x24 + 4 * i), rec[i]) << i;
    EXPECT_EQ(by(main_thread, "sceKernelFreeFpl", {p, blocks[1]}), 0u);
    EXPECT_FALSE(waiting(a));
    EXPECT_EQ(mem_read32(OUT + 4), blocks[1]);
    // Frees of what is not an allocated block are refused.
    for (u32 bad : {blocks[0] + 4, blocks[0] + 96, blocks[0] - 32, 0u})
        EXPECT_EQ(by(main_thread, "sceKernelFreeFpl", {p, bad}), KERNEL_ERROR_ILLEGAL_MEMBLOCK)
            << bad;
    EXPECT_EQ(by(main_thread, "sceKernelFreeFpl", {p, blocks[0]}), 0u);
    EXPECT_EQ(by(main_thread, "sceKernelFreeFpl", {p, blocks[0]}), KERNEL_ERROR_ILLEGAL_MEMBLOCK);
    by(b, "sceKernelAllocateFplCB", {p, OUT, 0});
    EXPECT_EQ(mem_read32(OUT), blocks[0]);  // the free block, at once
    by(b, "sceKernelAllocateFpl", {p, OUT, 0});
    EXPECT_EQ(by(main_thread, "sceKernelCancelFpl", {p, OUT + 8}), 0u);
    EXPECT_EQ(b->context.gpr[2], KERNEL_ERROR_WAIT_CANCEL);
    EXPECT_EQ(by(main_thread, "sceKernelDeleteFpl", {p}), 0u);
    EXPECT_EQ(total_free_size(kernel.segments), free_before);
    EXPECT_EQ(by(main_thread, "sceKernelFreeFpl", {p, blocks[0]}), KERNEL_ERROR_UNKNOWN_FPLID);
    // Sizes a guest can blow up are refused without allocating anything.
    for (const auto& [size, count] : {std::pair<u32, u32>{0, 3},
                                      {4, 0},
                                      {0x10000, 0x10000},
                                      {4, POOL_BLOCK_CAP + 1},
                                      {0xFFFFFFFF, 2}}) {
        const u32 r = by(main_thread, "sceKernelCreateFpl", {NAME, 2, 0, size, count, 0});
        EXPECT_GE(r, 0x80000000u) << size << " " << count;
    }
    EXPECT_EQ(total_free_size(kernel.segments), free_before);
}

TEST_F(families_test, variable_pool_first_fit_and_waiters) {
    const u32 p = by(main_thread, "sceKernelCreateVpl", {NAME, 2, 0, 0x100, 0});
    EXPECT_LT(p, 0x80000000u);
    EXPECT_EQ(by(main_thread, "sceKernelAllocateVpl", {p, 0x40, OUT, 0}), 0u);
    const u32 first = mem_read32(OUT);
    EXPECT_EQ(by(main_thread, "sceKernelTryAllocateVpl", {p, 0x81, OUT}), 0u);  // 0x88
    EXPECT_EQ(mem_read32(OUT), first + 0x40);
    EXPECT_EQ(by(main_thread, "sceKernelTryAllocateVpl", {p, 0x40, OUT}), KERNEL_ERROR_NO_MEMORY);
    by(a, "sceKernelAllocateVplCB", {p, 0x40, OUT + 4, 0});
    EXPECT_TRUE(waiting(a));
    fill_info(0x34);
    by(main_thread, "sceKernelReferVplStatus", {p, INFO});
    EXPECT_EQ(mem_read32(INFO + 0x28), 0x100u);
    EXPECT_EQ(mem_read32(INFO + 0x2C), 0x100u - 0x40 - 0x88);
    EXPECT_EQ(mem_read32(INFO + 0x30), 1u);
    EXPECT_EQ(by(main_thread, "sceKernelFreeVpl", {p, first}), 0u);
    EXPECT_FALSE(waiting(a));
    EXPECT_EQ(mem_read32(OUT + 4), first);
    EXPECT_EQ(by(main_thread, "sceKernelFreeVpl", {p, first + 8}), KERNEL_ERROR_ILLEGAL_MEMBLOCK);
    EXPECT_EQ(by(main_thread, "sceKernelAllocateVpl", {p, 0x101, OUT, 0}),
              KERNEL_ERROR_ILLEGAL_MEMSIZE);
    EXPECT_EQ(by(main_thread, "sceKernelDeleteVpl", {p}), 0u);
    EXPECT_EQ(by(main_thread, "sceKernelFreeVpl", {p, first}), KERNEL_ERROR_UNKNOWN_VPLID);

    // A pool of tiny blocks holds VPL_BLOCK_CAP of them at most (each allocation walks
    // the live ones), then refuses as if full.
    const u32 tiny =
        by(main_thread, "sceKernelCreateVpl", {NAME, 2, 0, 8 * (VPL_BLOCK_CAP + 8), 0});
    for (u32 i = 0; i < VPL_BLOCK_CAP; ++i) {
        main_thread->slice_used = 0;
        ASSERT_EQ(by(main_thread, "sceKernelTryAllocateVpl", {tiny, 1, OUT}), 0u) << i;
    }
    EXPECT_EQ(by(main_thread, "sceKernelTryAllocateVpl", {tiny, 1, OUT}), KERNEL_ERROR_NO_MEMORY);
    for (u32 size : {0u, 0xFFFFFFF8u, 0x40000000u})
        EXPECT_EQ(by(main_thread, "sceKernelCreateVpl", {NAME, 2, 0, size, 0}),
                  size == 0x40000000u ? KERNEL_ERROR_NO_MEMORY : KERNEL_ERROR_ILLEGAL_MEMSIZE);
}

// ---- alarms and virtual timers ----

constexpr u32 LUI(u32 rt, u32 imm) {
    return (0x0Fu << 26) | (rt << 16) | (imm & 0xFFFF);
}
constexpr u32 SW(u32 rt, u32 base, u32 offset) {
    return (0x2Bu << 26) | (base << 21) | (rt << 16) | (offset & 0xFFFF);
}
constexpr u32 LW(u32 rt, u32 base, u32 offset) {
    return (0x23u << 26) | (base << 21) | (rt << 16) | (offset & 0xFFFF);
}

class timers_test : public families_test {
protected:
    static constexpr u32 HANDLER = 0x08022000;
    static constexpr u32 RUNS = 0x08030000;    // how many times the handler ran
    static constexpr u32 ARG = 0x08030004;     // its a0 (the alarm's common word)
    static constexpr u32 RETURN = 0x08030008;  // what it returns: 0 until told otherwise
    static constexpr u32 SPIN = 0x08021000;
    void SetUp() override {
        families_test::SetUp();
        // Counts its runs, keeps a0 and a3, returns *RETURN and leaves 1000 less there.
        place({LUI(8, 0x0803), LW(9, 8, 0), kenc::ADDIU(9, 9, 1), SW(9, 8, 0), SW(4, 8, 4),
               SW(7, 8, 12), LW(2, 8, 8), kenc::ADDIU(10, 2, static_cast<u32>(-1000)), SW(10, 8, 8),
               0x03E00008, kenc::NOP},
              HANDLER);
        place({0x1000FFFF, kenc::NOP}, SPIN);
        a->context.pc = SPIN;
        b->state |= THREAD_SUSPENDED;
        main_thread->state |= THREAD_SLEEPING;
        make_current(kernel.threads, a);
    }
    void run_us(u64 us) {
        const u64 end = total_cycles + us * CYCLES_PER_MICROSECOND;
        while (total_cycles < end) cpu_step();
    }
};

// An alarm calls its handler once its delay has passed; a handler that returns a
// delay runs again after it, one that returns 0 is done with.
TEST_F(timers_test, an_alarm_fires_and_one_reschedules_itself) {
    const u64 set_at = system_time_us();
    by(a, "sceKernelSetAlarm", {1000, HANDLER, 0x77});
    const u32 alarm = cpu.gpr[2];
    EXPECT_LT(alarm, 0x80000000u);
    fill_info(0x14);
    by(a, "sceKernelReferAlarmStatus", {alarm, INFO});
    EXPECT_GE(mem_read32(INFO + 0x04), set_at + 1000);
    EXPECT_LE(mem_read32(INFO + 0x04), set_at + 1002);
    EXPECT_EQ(mem_read32(INFO + 0x0C), HANDLER);
    EXPECT_EQ(mem_read32(INFO + 0x10), 0x77u);
    make_current(kernel.threads, a);
    run_us(900);
    EXPECT_EQ(mem_read32(RUNS), 0u);
    run_us(200);
    EXPECT_EQ(mem_read32(RUNS), 1u);
    EXPECT_EQ(mem_read32(ARG), 0x77u);
    run_us(5000);
    EXPECT_EQ(mem_read32(RUNS), 1u);
    EXPECT_EQ(alarm_list().Count(), 0);
    EXPECT_EQ(cpu.pc & ~7u, SPIN);  // the thread it ran on went on where it was

    // Returning 2000, then 1000, then 0: three runs, 2 ms and 1 ms apart.
    mem_write32(RETURN, 2000);
    by(a, "sceKernelSetAlarm", {500, HANDLER, 0x88});
    make_current(kernel.threads, a);
    run_us(600);
    EXPECT_EQ(mem_read32(RUNS), 2u);
    run_us(1950);
    EXPECT_EQ(mem_read32(RUNS), 3u);
    run_us(1000);
    EXPECT_EQ(mem_read32(RUNS), 4u);
    run_us(10000);
    EXPECT_EQ(mem_read32(RUNS), 4u);
    EXPECT_EQ(alarm_list().Count(), 0);

    // Cancelled before it fires: it never runs.
    by(a, "sceKernelSetAlarm", {100, HANDLER, 0});
    const u32 c = cpu.gpr[2];
    EXPECT_EQ(by(a, "sceKernelCancelAlarm", {c}), 0u);
    EXPECT_EQ(by(a, "sceKernelCancelAlarm", {c}), KERNEL_ERROR_UNKNOWN_ALMID);
    make_current(kernel.threads, a);
    run_us(1000);
    EXPECT_EQ(mem_read32(RUNS), 4u);
}

// A virtual timer counts guest microseconds while it runs and keeps its count while
// stopped; its handler fires when the count reaches the set value.
TEST_F(timers_test, a_virtual_timer_counts_its_time_and_fires) {
    const u32 v = by(a, "sceKernelCreateVTimer", {NAME, 0});
    make_current(kernel.threads, a);
    run_us(500);
    by(a, "sceKernelGetVTimerTimeWide", {v});
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(by(a, "sceKernelStartVTimer", {v}), 0u);
    make_current(kernel.threads, a);
    run_us(2000);
    by(a, "sceKernelGetVTimerTimeWide", {v});
    u32 t1 = cpu.gpr[2];
    EXPECT_GE(t1, 2000u);
    EXPECT_LT(t1, 2010u);
    EXPECT_EQ(by(a, "sceKernelStopVTimer", {v}), 0u);
    by(a, "sceKernelGetVTimerTimeWide", {v});
    const u32 stopped = cpu.gpr[2];
    EXPECT_LE(stopped - t1, 2u);
    t1 = stopped;
    make_current(kernel.threads, a);
    run_us(1000);
    by(a, "sceKernelGetVTimerTime", {v, OUT});
    EXPECT_EQ(mem_read32(OUT), t1);
    EXPECT_EQ(mem_read32(OUT + 4), 0u);
    by(a, "sceKernelSetVTimerTimeWide", {v, 0, 100000, 0});
    EXPECT_EQ(cpu.gpr[2], t1);  // the old count
    fill_info(0x48);
    by(a, "sceKernelReferVTimerStatus", {v, INFO});
    EXPECT_EQ(mem_read32(INFO + 0x24), 0u);
    EXPECT_EQ(mem_read32(INFO + 0x30), 100000u);

    // The handler at count 101000 (1 ms after the start), given the timer's common word.
    mem_write32(OUT, 101000);
    mem_write32(OUT + 4, 0);
    EXPECT_EQ(by(a, "sceKernelSetVTimerHandler", {v, OUT, HANDLER, 0x5A}), 0u);
    by(a, "sceKernelStartVTimer", {v});
    make_current(kernel.threads, a);
    run_us(900);
    EXPECT_EQ(mem_read32(RUNS), 0u);
    run_us(200);
    EXPECT_EQ(mem_read32(RUNS), 1u);
    EXPECT_EQ(mem_read32(ARG), v);
    EXPECT_EQ(mem_read32(0x0803000C), 0x5Au);
    EXPECT_EQ(by(a, "sceKernelDeleteVTimer", {v}), 0u);
    EXPECT_EQ(by(a, "sceKernelStartVTimer", {v}), KERNEL_ERROR_UNKNOWN_VTID);

    // The wide form: the count to fire at in a2:a3, the handler gets its 64-bit values
    // in register pairs (a3 the high word of the schedule).
    mem_write32(RETURN, 0);  // each handler below runs once
    const u32 w = by(a, "sceKernelCreateVTimer", {NAME, 0});
    by(a, "sceKernelSetVTimerHandlerWide", {w, 0, 500, 0, HANDLER, 0x6B});
    by(a, "sceKernelStartVTimer", {w});
    make_current(kernel.threads, a);
    run_us(600);
    EXPECT_EQ(mem_read32(RUNS), 2u);
    EXPECT_EQ(mem_read32(ARG), w);
    EXPECT_EQ(mem_read32(0x0803000C), 0u);
    // A sys-clock alarm takes its delay from a clock record.
    mem_write32(RETURN, 0);
    mem_write32(OUT, 300);
    mem_write32(OUT + 4, 0);
    by(a, "sceKernelSetSysClockAlarm", {OUT, HANDLER, 0x31});
    make_current(kernel.threads, a);
    run_us(400);
    EXPECT_EQ(mem_read32(RUNS), 3u);
    EXPECT_EQ(mem_read32(ARG), 0x31u);
    EXPECT_EQ(alarm_list().Count(), 0);
    EXPECT_EQ(by(a, "sceKernelSetSysClockAlarm", {0x0BFFFFF8, HANDLER, 0}),
              KERNEL_ERROR_ILLEGAL_ADDR);
}

}  // namespace
