/* A program laid out as games are: its data in a subdirectory named through its own
 * memory-stick folder (ms0:/PSP/GAME/<folder>/...), its settings from the system
 * parameters, its memory freed before it ends through sceKernelExitGame. Along the
 * way it makes, renames and removes a save directory, reads asynchronously, loads a
 * module a second time after unloading it, and uses the system's modules, digests
 * and clock. The folder name comes in data/folder.txt. Reports to game_data.txt. */

#include "oru_guest.h"
#include "oru_util.h"

/* Walks through the services a game uses over its life, one group per test function, and reports
   each result. main must read the folder name first, because game_path builds its paths from it.
   test_saves changes the current directory and has to change it back, since test_modules and the
   final report use bare file names. The report is saved before the exit call, which does not
   return. */
void sceKernelExitGame(void);
int sceKernelFreePartitionMemory(int block_uid);
int sceUtilityGetSystemParamInt(int id, int* value);
int sceUtilityGetSystemParamString(int id, char* buffer, int length);
int sceUtilityLoadModule(int id);
int sceUtilityUnloadModule(int id);
int sceIoMkdir(const char* path, int mode);
int sceIoRmdir(const char* path);
int sceIoRename(const char* from, const char* to);
int sceIoChdir(const char* path);
int sceIoOpenAsync(const char* path, int flags, int mode);
int sceIoReadAsync(int uid, void* buffer, u32 count);
int sceIoWaitAsync(int uid, s64* result);
int sceIoCloseAsync(int uid);
int sceKernelUtilsMd5Digest(const void* data, u32 size, u8* digest);
int sceKernelUnloadModule(int uid);
int sceKernelStopModule(int uid, u32 arg_length, void* args, int* status, void* options);
int sceRtcIsLeapYear(int year);
int sceKernelDevkitVersion(void);

/* Filled once by main, with at most 63 characters and a terminator. The text is used as read, so
   data/folder.txt must hold the bare name without a line break. */
static char folder[64];

/* ms0:/PSP/GAME/<folder>/<rest> */
static const char* game_path(const char* rest) {
    /* Static so that the pointer outlives the call. Each call overwrites the last path, so one
       result must be used up before the next is made, and two cannot be passed to the same
       function. */
    static char path[256];
    oru_format(path, sizeof path, "ms0:/PSP/GAME/%s/%s", folder, rest);
    return path;
}

static int read_text(const char* path, char* buf, int size) {
    int fd = sceIoOpen(path, IO_RDONLY, 0);
    /* A failed open leaves buf untouched, so a caller that prints it shows its earlier content. */
    if (fd < 0) return fd;
    int n = sceIoRead(fd, buf, size - 1);
    sceIoClose(fd);
    /* A failed read returns a negative count, which must not become an index; buf is then the
       empty string. The read stops at size - 1 to leave room for this byte. */
    buf[n > 0 ? n : 0] = 0;
    return n;
}

static void test_data(void) {
    char buf[64];
    report("level_read=%d", read_text(game_path("DATA/levels/LEVEL1.DAT"), buf, sizeof buf));
    report("level=%s", buf);
    /* The same file as above with its letters in other cases; both reads should return the same
       count. */
    report("level_case_read=%d", read_text(game_path("data/Levels/level1.dat"), buf, sizeof buf));
    /* The bare name beside the program, as older layouts keep it. */
    report("beside_read=%d", read_text("ms0:/PSP/GAME/OTHER/beside.txt", buf, sizeof buf));
    report("beside=%s", buf);
    report("climb_read=%d", read_text("ms0:/../outside.txt", buf, sizeof buf));
}

static void test_settings(void) {
    /* Start values that show up as -1 in the report if a call stores nothing. */
    int language = -1, button = -1;
    report("language_call=%d", sceUtilityGetSystemParamInt(8, &language));
    report("language=%d", language);
    report("button_call=%d", sceUtilityGetSystemParamInt(9, &button));
    report("button=%d", button);
    char nick[32];
    sceUtilityGetSystemParamString(1, nick, sizeof nick);
    report("nickname=%s", nick);
}

static void test_memory(void) {
    int a = sceKernelAllocPartitionMemory(2, "level", 0, 0x10000, 0);
    u32 first = (u32)sceKernelGetBlockHeadAddr(a);
    report("free=%d", sceKernelFreePartitionMemory(a));
    /* Frees a block that is already free; hex keeps an error code readable. */
    report("free_again=%x", (u32)sceKernelFreePartitionMemory(a));
    int b = sceKernelAllocPartitionMemory(2, "level", 0, 0x10000, 0);
    /* Gives 1 when the second block, equal in size, starts where the freed one did. */
    report("reused=%d", (u32)sceKernelGetBlockHeadAddr(b) == first);
    report("free_b=%d", sceKernelFreePartitionMemory(b));
}

static void test_saves(void) {
    report("mkdir=%d", sceIoMkdir(game_path("SAVE0"), 0777));
    int fd = sceIoOpen(game_path("SAVE0/slot.tmp"), IO_WRONLY | IO_CREAT | IO_TRUNC, 0777);
    sceIoWrite(fd, "saved", 5);
    sceIoClose(fd);
    /* The new name has no directory. The relative read below finds slot.dat only if the rename
       kept it in SAVE0. */
    report("rename=%d", sceIoRename(game_path("SAVE0/slot.tmp"), "slot.dat"));
    report("chdir=%d", sceIoChdir(game_path("SAVE0")));
    char buf[16];
    report("relative_read=%d", read_text("slot.dat", buf, sizeof buf));
    report("relative=%s", buf);
    report("remove=%d", sceIoRemove("slot.dat"));
    /* With an empty rest the path is the program's folder with a slash at its end. The relative
       rmdir below needs this step, and needs slot.dat removed before it. */
    report("chdir_back=%d", sceIoChdir(game_path("")));
    report("rmdir=%d", sceIoRmdir("SAVE0"));
}

static void test_async(void) {
    char buf[16] = {0};
    /* Not a possible descriptor here, so the comparison below fails if the wait stores nothing. */
    s64 result = -7;
    int fd = sceIoOpenAsync(game_path("data/levels/level1.dat"), IO_RDONLY, 0);
    report("open_async_ok=%d", fd > 0);
    sceIoWaitAsync(fd, &result);
    report("open_result_is_fd=%d", result == fd);
    /* Only starts the read. The byte count arrives in result, and buf may be used only after the
       wait. Five bytes into a zeroed 16-byte buffer leave it terminated. */
    report("read_async=%d", sceIoReadAsync(fd, buf, 5));
    report("wait=%d", sceIoWaitAsync(fd, &result));
    report("read_result=%d", (int)result);
    report("async_bytes=%s", buf);
    sceIoCloseAsync(fd);
    report("close_wait=%d", sceIoWaitAsync(fd, &result));
}

static void test_modules(void) {
    report("av_load=%d", sceUtilityLoadModule(0x300));
    /* Loads the same id while it is still loaded. */
    report("av_again=%x", (u32)sceUtilityLoadModule(0x300));
    report("av_unload=%d", sceUtilityUnloadModule(0x300));
    int uid = sceKernelLoadModule("second.prx", 0, 0);
    report("load=%d", uid > 0);
    int status = -1;
    report("stop=%d", sceKernelStopModule(uid, 0, 0, &status, 0));
    report("unload=%d", sceKernelUnloadModule(uid));
    /* The module was stopped and unloaded above, so this checks that the first load left nothing
       behind that blocks a second. */
    int again = sceKernelLoadModule("second.prx", 0, 0);
    report("load_again=%d", again > 0);
    report("unload_again=%d", sceKernelUnloadModule(again));
}

static void test_system(void) {
    u8 digest[16];
    sceKernelUtilsMd5Digest("abc", 3, digest);
    /* The first four of the 16 bytes are enough to recognise the digest: MD5 of "abc" begins
       90015098. */
    report("md5=%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    report("leap_2024=%d", sceRtcIsLeapYear(2024));
    report("firmware=%08x", sceKernelDevkitVersion());
}

int main(void) {
    read_text("data/folder.txt", folder, sizeof folder);
    test_data();
    test_settings();
    test_memory();
    test_saves();
    test_async();
    test_modules();
    test_system();
    report("done=1");
    report_save("game_data.txt");
    sceKernelExitGame();
    /* If this file exists, the exit call came back. */
    report_save("ran_on.txt");  /* never reached */
    return 0;
}
