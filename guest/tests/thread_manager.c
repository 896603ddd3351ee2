/* The thread manager seen from a guest program: a worker thread that is waited for
 * and whose exit status is read, a mutex, a lightweight mutex, a message box, a fixed
 * pool and an alarm, with the results written to thread_manager.txt. */

#include "oru_guest.h"
#include "oru_util.h"

/* Functions the SDK header does not declare. */
int sceKernelWaitThreadEnd(int uid, u32* timeout);
int sceKernelGetThreadExitStatus(int uid);
int sceKernelExitThread(int status);
int sceKernelGetThreadCurrentPriority(void);
int sceKernelChangeThreadPriority(int uid, int priority);
s64 sceKernelGetSystemTimeWide(void);
u32 sceKernelCpuSuspendIntr(void);
void sceKernelCpuResumeIntr(u32 flags);
int sceKernelCreateMutex(const char* name, u32 attr, int count, void* options);
int sceKernelLockMutex(int uid, int count, u32* timeout);
int sceKernelUnlockMutex(int uid, int count);
int sceKernelCreateLwMutex(void* work, const char* name, u32 attr, int count, void* options);
int sceKernelLockLwMutex(void* work, int count, u32* timeout);
int sceKernelUnlockLwMutex(void* work, int count);
int sceKernelCreateMbx(const char* name, u32 attr, void* options);
int sceKernelSendMbx(int uid, void* message);
int sceKernelReceiveMbx(int uid, void** message, u32* timeout);
int sceKernelCreateFpl(const char* name, int partition, u32 attr, u32 size, u32 count,
                       void* options);
int sceKernelAllocateFpl(int uid, void** block, u32* timeout);
int sceKernelTryAllocateFpl(int uid, void** block);
int sceKernelFreeFpl(int uid, void* block);
int sceKernelSetAlarm(u32 microseconds, u32 (*handler)(void* common), void* common);
int sceKernelCancelWakeupThread(int uid);

typedef struct message {
    u32 next;
    u8 priority;
    u8 pad[3];
    char text[8];
} message;

typedef struct lw_work {
    u32 level;
    u32 owner;
    u32 attr;
    u32 waiting;
    u32 uid;
    u32 pad[3];
} lw_work;

static int mutex;
static int box;
static lw_work lw;
static message hello = {0, 0, {0}, "hello"};
static volatile int worker_locked;
static volatile u32 worker_arg_length;
static volatile int lw_holder_ran;

static int worker(u32 arg_length, void* args) {
    worker_arg_length = arg_length;
    (void)args;
    sceKernelLockMutex(mutex, 1, 0); /* main holds it: this waits */
    worker_locked = 1;
    sceKernelUnlockMutex(mutex, 1);
    sceKernelSendMbx(box, &hello);
    return 0x1234;
}

/* Locks the lightweight mutex main holds, then ends holding it. */
static int lw_holder(u32 arg_length, void* args) {
    (void)arg_length;
    (void)args;
    sceKernelLockLwMutex(&lw, 1, 0);
    lw_holder_ran = 1;
    sceKernelExitThread(0x55);
    return 0;
}

static volatile u32 alarm_runs;

static u32 alarm_handler(void* common) {
    volatile u32* runs = (volatile u32*)common;
    *runs += 1;
    return *runs == 1 ? 500 : 0; /* once more, 500 us later */
}

int main(void) {
    report("priority=%d", sceKernelGetThreadCurrentPriority());
    const s64 t0 = sceKernelGetSystemTimeWide();

    /* A worker that waits for the mutex main holds, then sends a message and ends. */
    mutex = sceKernelCreateMutex("m", 0x200, 0, 0);
    box = sceKernelCreateMbx("box", 0, 0);
    report("mutex_lock=%d", sceKernelLockMutex(mutex, 2, 0));
    const int w = sceKernelCreateThread("worker", worker, 0x20, 0x2000, 0, 0);
    report("start=%d", sceKernelStartThread(w, 6, "args!"));
    sceKernelDelayThread(1000);
    report("worker_blocked=%d", worker_locked == 0);
    report("arg_length=%u", worker_arg_length);
    sceKernelUnlockMutex(mutex, 1);
    sceKernelDelayThread(1000);
    report("still_blocked=%d", worker_locked == 0); /* locked twice, unlocked once */
    sceKernelUnlockMutex(mutex, 1);
    message* got = 0;
    report("receive=%d", sceKernelReceiveMbx(box, (void**)&got, 0));
    report("message=%s", got ? got->text : "none");
    report("wait_end=%x", sceKernelWaitThreadEnd(w, 0));
    report("exit_status=%x", sceKernelGetThreadExitStatus(w));
    report("restart=%d", sceKernelStartThread(w, 0, 0));
    report("wait_again=%x", sceKernelWaitThreadEnd(w, 0));

    /* The lightweight mutex: its work area shows owner and waiters; a holder that
     * ends gives it up. */
    report("lw_create=%d", sceKernelCreateLwMutex(&lw, "lw", 0, 0, 0));
    sceKernelLockLwMutex(&lw, 1, 0);
    report("lw_level=%u", lw.level);
    report("lw_owner_is_main=%d", lw.owner == (u32)sceKernelGetThreadId());
    const int h = sceKernelCreateThread("lw_holder", lw_holder, 0x20, 0x2000, 0, 0);
    sceKernelStartThread(h, 0, 0);
    sceKernelDelayThread(1000);
    report("lw_waiting=%u", lw.waiting);
    sceKernelUnlockLwMutex(&lw, 1);
    report("lw_holder_end=%x", sceKernelWaitThreadEnd(h, 0));
    report("lw_free_after_exit=%d", lw.level == 0);
    report("lw_relock=%d", sceKernelLockLwMutex(&lw, 1, 0));

    /* A fixed pool of two blocks. */
    const int pool = sceKernelCreateFpl("pool", 2, 0, 64, 2, 0);
    void *b1 = 0, *b2 = 0, *b3 = 0;
    sceKernelAllocateFpl(pool, &b1, 0);
    sceKernelAllocateFpl(pool, &b2, 0);
    report("blocks_apart=%d", (u32)b2 - (u32)b1);
    report("pool_empty=%x", sceKernelTryAllocateFpl(pool, &b3));
    report("pool_free=%d", sceKernelFreeFpl(pool, b1));
    sceKernelTryAllocateFpl(pool, &b3);
    report("pool_reuse=%d", b3 == b1);

    /* An alarm that runs twice. */
    report("alarm_ok=%d", sceKernelSetAlarm(1000, alarm_handler, (void*)&alarm_runs) > 0);
    sceKernelDelayThread(5000);
    report("alarm_runs=%u", alarm_runs);

    /* A wake-up before the sleep is kept; a semaphore wait for 2 units with one there
     * times out. */
    sceKernelWakeupThread(sceKernelGetThreadId());
    sceKernelWakeupThread(sceKernelGetThreadId());
    sceKernelSleepThread();
    report("wakeups_left=%d", sceKernelCancelWakeupThread(0));
    const int sema = sceKernelCreateSema("s", 0, 1, 5, 0);
    u32 timeout = 2000;
    report("sema_two=%x", sceKernelWaitSema(sema, 2, &timeout));
    report("sema_one=%d", sceKernelWaitSema(sema, 1, 0));

    const u32 flags = sceKernelCpuSuspendIntr();
    sceKernelCpuResumeIntr(flags);
    report("intr_flags=%u", flags);
    report("time_passed=%d", sceKernelGetSystemTimeWide() - t0 > 10000);
    report("change_priority=%d", sceKernelChangeThreadPriority(0, 0x30));
    report("new_priority=%d", sceKernelGetThreadCurrentPriority());
    report("done=1");
    report_save("thread_manager.txt");
    return 0;
}
