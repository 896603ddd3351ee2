/* A console program: two guest threads take turns through a pair of semaphores and
 * print through the system console, followed by what the guest sees of its clocks;
 * then the program ends. Run it with `oru-run --stdout hello.elf`. */

#include "oru_guest.h"
#include "oru_util.h"

static int console;
static int ping_turn, pong_turn;
static volatile int finished;

static int player(u32 unused, void* args) {
    (void)unused;
    const char* name = *(const char* const*)args;
    int mine = name[1] == 'i' ? ping_turn : pong_turn;
    int theirs = name[1] == 'i' ? pong_turn : ping_turn;
    for (int round = 1; round <= 3; ++round) {
        sceKernelWaitSema(mine, 1, 0);
        oru_print(console, "  %s %d (thread %d)\n", name, round, sceKernelGetThreadId());
        sceKernelSignalSema(theirs, 1);
    }
    finished++;
    return 0;
}

int main(void) {
    console = sceKernelStdout();
    oru_print(console, "Hello from the guest: a MIPS program running on Oru.\n");

    ping_turn = sceKernelCreateSema("ping", 0, 1, 1, 0);
    pong_turn = sceKernelCreateSema("pong", 0, 0, 1, 0);
    static const char* const ping = "ping";
    static const char* const pong = "pong";
    int a = sceKernelCreateThread("ping", player, 32, 0x4000, 0, 0);
    int b = sceKernelCreateThread("pong", player, 32, 0x4000, 0, 0);
    sceKernelStartThread(a, sizeof ping, &ping);
    sceKernelStartThread(b, sizeof pong, &pong);
    while (finished < 2) sceKernelDelayThread(1000);

    u32 ms = sceKernelLibcClock();
    oru_print(console, "Guest clock: %u ms since power-on; free memory: %u bytes.\n", ms,
              sceKernelTotalFreeMemSize());
    oru_print(console, "Goodbye.\n");
    return 0;
}
