/* A program that calls functions Oru does not implement and then ends itself with
 * sceKernelExitGame, for the runner's --log, --stats and exit handling.
 *
 * exit_game.txt gets the call sites (first_site, second_site, unknown_site) and the
 * v0 each call left (v0_first, v0_second, v0_unknown: the markers 1111, 2222, 3333
 * when nothing was written). Then the main thread waits a moment while a worker
 * spins, and exits at the start of its next slice. Anything that runs after the exit
 * writes a line to ran_on.txt: the main thread past its call, or the worker once it
 * sees the exit flag. The file must stay empty. */

#include "oru_guest.h"
#include "oru_util.h"

void sceKernelExitGame(void);

void unimplemented_calls(u32 results[3]);
extern const char first_site[], second_site[], unknown_site[];

static volatile int exiting;
static volatile u32 worker_ticks;
static int ran_on;

static int worker(u32 unused, void* args) {
    (void)unused;
    (void)args;
    for (;;) {
        worker_ticks++;
        if (exiting) {
            sceIoWrite(ran_on, "worker\n", 7);
            sceKernelSleepThread();
        }
    }
    return 0;
}

int main(void) {
    ran_on = sceIoOpen("ran_on.txt", IO_WRONLY | IO_CREAT | IO_TRUNC, 0777);
    const int w = sceKernelCreateThread("worker", worker, 32, 0x4000, 0, 0);
    sceKernelStartThread(w, 0, 0);

    u32 v0[3];
    unimplemented_calls(v0);
    report("first_site=%08x", (u32)first_site);
    report("second_site=%08x", (u32)second_site);
    report("unknown_site=%08x", (u32)unknown_site);
    report("v0_first=%x", v0[0]);
    report("v0_second=%x", v0[1]);
    report("v0_unknown=%x", v0[2]);
    report("ran_on_open=%d", ran_on >= 0);
    report_save("exit_game.txt");

    /* The worker runs during the delay; the main thread comes back with a fresh slice,
     * so the flag and the call below are not separated by a switch. */
    sceKernelDelayThread(1000);
    exiting = 1;
    sceKernelExitGame();
    sceIoWrite(ran_on, "main\n", 5);
    for (;;) sceKernelSleepThread();
    return 0;
}
