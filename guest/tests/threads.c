/* Threads, semaphores, event flags and memory blocks, seen from a guest program.
 *
 * The main thread drives a worker through its stages with a semaphore, an event
 * flag, sleep/wake-up and suspend/resume, and reports what it observed to
 * threads.txt. While the main thread waits for time to pass, the worker spins, so
 * that some other thread is always ready and the main thread's waits end only when
 * their condition holds. */

#include "oru_guest.h"
#include "oru_util.h"

static int sema;
static int flag;

static volatile int worker_stage;
static volatile u32 worker_a0 = 0xFFFFFFFF;
static volatile u32 worker_a1;
static char worker_args[16];
static volatile int worker_event_result = 12345;
static volatile u32 spin_counter;
static volatile int spin_stop;

static int worker(u32 a0, void* args) {
    worker_a0 = a0;
    worker_a1 = (u32)args;
    memcpy(worker_args, args, 8);
    worker_stage = 1;
    sceKernelSignalSema(sema, 1);
    worker_event_result = sceKernelWaitEventFlag(flag, 0x3, EVENT_WAIT_AND, 0, 0);
    worker_stage = 2;
    sceKernelSleepThread();
    worker_stage = 3;
    while (!spin_stop) spin_counter++;
    worker_stage = 4;
    return 0;
}

/* Two threads blocked on one semaphore: they note the order in which they ran on. */
static int sema_pair;
static volatile char release_order[8];
static volatile int release_count;

static int waiter(u32 unused, void* args) {
    (void)unused;
    char tag = *(const char*)args;
    sceKernelWaitSema(sema_pair, 1, 0);
    release_order[release_count++] = tag;
    return 0;
}

static volatile int deleted_ran;

static int deleted_entry(u32 unused, void* args) {
    (void)unused;
    (void)args;
    deleted_ran = 1;
    return 0;
}

static int exit_callback(int arg1, int arg2, void* arg) {
    (void)arg1;
    (void)arg2;
    (void)arg;
    return 0;
}

static void report_thread_status(const char* prefix, int uid) {
    thread_info info;
    memset(&info, 0xEE, sizeof info);
    info.size = sizeof info;
    int result = sceKernelReferThreadStatus(uid, &info);
    report("%s_result=%d", prefix, result);
    report("%s_size_kept=%d", prefix, info.size == sizeof info);
    report("%s_name=%s", prefix, info.name);
    report("%s_status=%u", prefix, info.status);
    report("%s_entry_ok=%d", prefix, info.entry == (u32)worker);
    report("%s_priority=%u", prefix, info.priority);
    report("%s_current_priority=%u", prefix, info.current_priority);
}

static void test_worker(void) {
    report("main_thread_id=%d", sceKernelGetThreadId());
    sema = sceKernelCreateSema("test/sema", 0, 0, 5, 0);
    flag = sceKernelCreateEventFlag("test/flag", 0, 0, 0);
    report("sema_uid=%d", sema);
    report("flag_uid=%d", flag);

    int w = sceKernelCreateThread("worker", worker, 32, 0x2000, 0, 0);
    report("worker_uid=%d", w);
    report_thread_status("dormant", w);

    static const char args[8] = "ARGS123";
    report("start_result=%d", sceKernelStartThread(w, sizeof args, args));

    /* The worker signals once it has its arguments. */
    report("sema_wait=%d", sceKernelWaitSema(sema, 1, 0));
    report("stage_after_sema=%d", worker_stage);
    report("worker_a0=%x", worker_a0);
    report("worker_args=%s", worker_args);
    report("worker_a1_in_ram=%d", worker_a1 >= 0x08100000 && worker_a1 < 0x09F70000);

    /* The worker waits for both bits (AND): one bit is not enough. */
    report("set_bit0=%d", sceKernelSetEventFlag(flag, 0x1));
    sceKernelDelayThread(2000);
    report("stage_after_bit0=%d", worker_stage);
    report("set_bit1=%d", sceKernelSetEventFlag(flag, 0x2));
    sceKernelDelayThread(2000);
    report("stage_after_bit1=%d", worker_stage);
    report("worker_event_result=%d", worker_event_result);
    report_thread_status("started", w);

    /* Now asleep; waking it sends it into its spin loop. */
    sceKernelWakeupThread(w);
    sceKernelDelayThread(2000);
    report("stage_after_wakeup=%d", worker_stage);

    sceKernelSuspendThread(w);
    u32 before = spin_counter;
    sceKernelDelayThread(5000);
    u32 during = spin_counter;
    report("suspended_still=%d", before == during);
    sceKernelResumeThread(w);
    sceKernelDelayThread(5000);
    report("resumed_runs=%d", spin_counter != during);
}

static void test_timing(void) {
    /* The worker spins meanwhile, so time passes only as fast as the guest runs. */
    u32 c0 = sceKernelLibcClock();
    int r = sceKernelDelayThread(3000);
    u32 c1 = sceKernelLibcClock();
    report("delay_result=%d", r);
    report("delay_elapsed_ok=%d", c1 - c0 >= 3 && c1 - c0 < 100);

    sceKernelClearEventFlag(flag, 0xFFFFFFFF);
    sceKernelSetEventFlag(flag, 0x6);
    report("or_clear_wait=%d",
           sceKernelWaitEventFlag(flag, 0x3, EVENT_WAIT_OR | EVENT_WAIT_CLEAR, 0, 0));
    /* The OR wait cleared bit 1 and left bit 2: an AND wait for 0x4 is met at once. */
    u32 timeout = 1000;
    report("and_after_clear=%d", sceKernelWaitEventFlag(flag, 0x4, EVENT_WAIT_AND, 0, &timeout));
    /* Bit 1 is gone: this wait ends only by its time-out. */
    c0 = sceKernelLibcClock();
    r = sceKernelWaitEventFlag(flag, 0x2, EVENT_WAIT_AND, 0, &timeout);
    c1 = sceKernelLibcClock();
    report("timeout_wait=%d", r);
    report("timeout_elapsed_ok=%d", c1 - c0 >= 1 && c1 - c0 < 100);
    /* Once bit 2 is cleared, a wait for it that was met at once before now times out. */
    report("clear_result=%d", sceKernelClearEventFlag(flag, 0x4));
    timeout = 1000; /* the timed-out wait left 0 in it: no time left */
    c0 = sceKernelLibcClock();
    sceKernelWaitEventFlag(flag, 0x4, EVENT_WAIT_OR, 0, &timeout);
    c1 = sceKernelLibcClock();
    report("cleared_wait_timed_out=%d", c1 - c0 >= 1);
}

static void test_semaphores(void) {
    /* A count above the maximum is accepted; each unit lets one wait through. */
    report("signal_three=%d", sceKernelSignalSema(sema, 3));
    int sum = 0;
    for (int i = 0; i < 3; ++i) sum += sceKernelWaitSema(sema, 1, 0) == 0;
    report("three_waits=%d", sum);

    sema_pair = sceKernelCreateSema("pair", 0, 0, 2, 0);
    int a = sceKernelCreateThread("waiter_a", waiter, 40, 0x1000, 0, 0);
    int b = sceKernelCreateThread("waiter_b", waiter, 40, 0x1000, 0, 0);
    sceKernelStartThread(a, 2, "A");
    sceKernelStartThread(b, 2, "B");
    sceKernelDelayThread(2000);
    report("pair_waiting=%d", release_count);
    sceKernelSignalSema(sema_pair, 1);
    sceKernelDelayThread(2000);
    report("pair_after_one=%d", release_count);
    sceKernelSignalSema(sema_pair, 1);
    sceKernelDelayThread(2000);
    release_order[release_count] = 0;
    report("pair_order=%s", (const char*)release_order);

    int spare = sceKernelCreateSema("spare", 0, 0, 1, 0);
    report("delete_sema=%d", sceKernelDeleteSema(spare));
    report("signal_deleted=%d", sceKernelSignalSema(spare, 1));
    report("wait_deleted=%d", sceKernelWaitSema(spare, 1, 0));
    report("delete_unknown=%d", sceKernelDeleteSema(999));
    report("signal_unknown=%d", sceKernelSignalSema(999, 1));
}

static void test_memory(void) {
    u32 total0 = sceKernelTotalFreeMemSize();
    u32 largest = sceKernelMaxFreeMemSize();
    int b1 = sceKernelAllocPartitionMemory(2, "block_one", 0, 5, 0);
    int b2 = sceKernelAllocPartitionMemory(2, "block_two", 0, 8, 0);
    u32 total1 = sceKernelTotalFreeMemSize();
    u8* p1 = sceKernelGetBlockHeadAddr(b1);
    u8* p2 = sceKernelGetBlockHeadAddr(b2);
    report("blocks_distinct=%d", b1 > 0 && b2 > 0 && b1 != b2);
    report("block_in_ram=%d", (u32)p1 >= 0x08100000 && (u32)p1 < 0x09F70000);
    report("block_adjacent=%d", p2 == p1 + 5);
    report("total_free_drop=%u", total0 - total1);
    report("largest_free_ok=%d", largest > 0x1000000 && largest <= 0x1E70000);
    memset(p1, 0x5A, 5);
    memset(p2, 0xA5, 8);
    report("block_memory_ok=%d", p1[4] == 0x5A && p2[0] == 0xA5 && p2[7] == 0xA5);
    report("unknown_block_addr=%x", (u32)sceKernelGetBlockHeadAddr(999));
    int huge = sceKernelAllocPartitionMemory(2, "huge", 0, 0x7FFFFFFF, 0);
    report("huge_block_created=%d", huge > 0);
    report("huge_block_addr=%x", (u32)sceKernelGetBlockHeadAddr(huge));
}

static void test_odd_threads(void) {
    int d = sceKernelCreateThread("deleted", deleted_entry, 20, 0x1000, 0, 0);
    sceKernelDeleteThread(d);
    report("start_deleted=%d", sceKernelStartThread(d, 0, 0));
    sceKernelDelayThread(2000);
    report("deleted_ran=%d", deleted_ran);
    report("start_unknown=%d", sceKernelStartThread(999, 0, 0));

    thread_info info;
    memset(&info, 0xEE, sizeof info);
    int r = sceKernelReferThreadStatus(999, &info);
    report("refer_unknown=%d", r);
    report("refer_unknown_untouched=%d", info.status == 0xEEEEEEEE && (u8)info.name[0] == 0xEE);

    int cb = sceKernelCreateCallback("exit_cb", exit_callback, 0);
    report("callback_uid=%d", cb);
    sceKernelRegisterExitCallback(cb);
}

int main(void) {
    test_worker();
    test_timing();
    test_semaphores();
    test_memory();
    test_odd_threads();

    spin_stop = 1;
    sceKernelDelayThread(2000);
    report("final_stage=%d", worker_stage);
    report("done=1");
    report_save("threads.txt");
    return 0;
}
