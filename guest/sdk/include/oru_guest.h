#pragma once

/* The system functions that Oru's guest programs call, declared by their names in
 * the system-function table; the import stubs of the SDK provide them. Arguments are
 * passed by the handheld's convention (a0-a3, then t0, t1; a 64-bit value in an
 * aligned register pair), which is what -mabi=eabi produces. Every failure comes
 * back as -1. */

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;

/* ---- Threads ---- */

/* A thread entry gets its argument block's address in a1 (the emulator leaves a0 0);
 * returning ends in the exit stub, where the thread sleeps for good. */
typedef int (*thread_entry)(u32 unused, void* args);

/* Thread-information record filled by sceKernelReferThreadStatus. */
typedef struct thread_info {
    u32 size;
    char name[36];
    u32 status; /* 1 ready; 4 sleeping and waiting; 0 otherwise */
    u32 entry;
    u32 reserved1[3];
    u32 priority;
    u32 current_priority;
    u32 reserved2[8];
} thread_info;

int sceKernelCreateThread(const char* name, thread_entry entry, int priority, u32 stack_size,
                          u32 attributes, void* options);
int sceKernelStartThread(int uid, u32 arg_length, const void* args);
void sceKernelDeleteThread(int uid);
void sceKernelSleepThread(void);
void sceKernelSleepThreadCB(void);
void sceKernelWakeupThread(int uid);
void sceKernelSuspendThread(int uid);
void sceKernelResumeThread(int uid);
int sceKernelDelayThread(u32 microseconds);
int sceKernelDelayThreadCB(u32 microseconds);
int sceKernelGetThreadId(void);
int sceKernelReferThreadStatus(int uid, thread_info* info);

/* ---- Semaphores, event flags, callbacks ---- */

int sceKernelCreateSema(const char* name, u32 attributes, int initial_count, int max_count,
                        void* options);
int sceKernelDeleteSema(int uid);
int sceKernelSignalSema(int uid, int count);
int sceKernelWaitSema(int uid, int count, u32* timeout);

enum {
    EVENT_WAIT_AND = 0x00,
    EVENT_WAIT_OR = 0x01,
    EVENT_WAIT_CLEAR = 0x20, /* the matched bits are cleared when the wait is met */
};

int sceKernelCreateEventFlag(const char* name, u32 attributes, u32 initial_pattern,
                             void* options);
int sceKernelSetEventFlag(int uid, u32 bits);
int sceKernelClearEventFlag(int uid, u32 bits);
int sceKernelWaitEventFlag(int uid, u32 bits, u32 mode, u32* result, u32* timeout);

typedef int (*callback_function)(int arg1, int arg2, void* arg);
int sceKernelCreateCallback(const char* name, callback_function function, void* arg);
int sceKernelRegisterExitCallback(int callback_uid);

/* ---- Memory ---- */

int sceKernelAllocPartitionMemory(int partition, const char* name, int type, u32 size,
                                  void* address);
void* sceKernelGetBlockHeadAddr(int block_uid);
u32 sceKernelMaxFreeMemSize(void);
u32 sceKernelTotalFreeMemSize(void);

/* ---- Files and directories ---- */

enum {
    IO_RDONLY = 0x0001,
    IO_WRONLY = 0x0002,
    IO_RDWR = 0x0003,
    IO_APPEND = 0x0100,
    IO_CREAT = 0x0200,
    IO_TRUNC = 0x0400,
};

enum { IO_SEEK_SET = 0, IO_SEEK_CUR = 1, IO_SEEK_END = 2 };

typedef struct io_date_time {
    u16 year;
    u16 month;
    u16 day;
    u16 hour;
    u16 minute;
    u16 second;
    u32 microsecond;
} io_date_time;

/* File-status record (88 bytes). */
typedef struct io_stat {
    u32 mode;
    u32 attributes;
    u32 size_low;
    u32 size_high;
    io_date_time created;
    io_date_time accessed;
    io_date_time modified;
    u32 reserved[6];
} io_stat;

/* Directory entry: a status record, then the name. */
typedef struct io_dirent {
    io_stat stat;
    char name[256];
    u32 reserved[2];
} io_dirent;

int sceIoOpen(const char* path, int flags, int mode);
int sceIoClose(int uid);
int sceIoRead(int uid, void* buffer, u32 count);
int sceIoWrite(int uid, const void* buffer, u32 count);
s64 sceIoLseek(int uid, s64 offset, int origin);
int sceIoLseek32(int uid, int offset, int origin);
int sceIoDopen(const char* path);
int sceIoDread(int uid, io_dirent* entry);
int sceIoDclose(int uid);
int sceIoRemove(const char* path);
int sceIoGetstat(const char* path, io_stat* stat);

int sceKernelStdout(void);
int sceKernelStderr(void);

/* ---- Modules ---- */

int sceKernelLoadModule(const char* path, int flags, void* options);
int sceKernelStartModule(int uid, u32 arg_length, void* args, int* status, void* options);

/* ---- Time ---- */

u32 sceKernelLibcClock(void);
u32 sceKernelLibcTime(u32* unused);
int sceKernelLibcGettimeofday(u32* time_words, void* unused);
u32 sceRtcGetTickResolution(void);
int sceRtcGetCurrentTick(u32* tick_words);
u32 sceKernelUtilsMt19937UInt(void* context);
void sceKernelDcacheWritebackAll(void);

/* ---- Pad ---- */

typedef struct pad_data {
    u32 time_stamp;
    u32 buttons;
    u8 analog_x;
    u8 analog_y;
    u8 reserved[6];
} pad_data;

enum {
    PAD_SELECT = 0x0001,
    PAD_START = 0x0008,
    PAD_UP = 0x0010,
    PAD_RIGHT = 0x0020,
    PAD_DOWN = 0x0040,
    PAD_LEFT = 0x0080,
    PAD_LTRIGGER = 0x0100,
    PAD_RTRIGGER = 0x0200,
    PAD_TRIANGLE = 0x1000,
    PAD_CIRCLE = 0x2000,
    PAD_CROSS = 0x4000,
    PAD_SQUARE = 0x8000,
};

void sceCtrlSetSamplingCycle(int cycle);
void sceCtrlSetSamplingMode(int mode);
int sceCtrlPeekBufferPositive(pad_data* data, int count);
int sceCtrlReadBufferPositive(pad_data* data, int count);
int sceHprmPeekCurrentKey(u32* key);

/* ---- Audio ---- */

int sceAudioChReserve(int channel, int sample_count, int format);
int sceAudioOutputPannedBlocking(int channel, int left_volume, int right_volume,
                                 const void* buffer);

/* ---- Display ---- */

/* Frame-buffer pixel formats (sceDisplaySetFrameBuf and the GE's draw buffer). */
enum {
    PIXEL_5650 = 0,
    PIXEL_5551 = 1,
    PIXEL_4444 = 2,
    PIXEL_8888 = 3, /* red in the low byte */
};

/* mode 0 is the LCD; width 480, height 272. */
int sceDisplaySetMode(int mode, int width, int height);
/* Shows the frame buffer at topaddr (in VRAM), bufferwidth pixels per line (512);
 * sync 1 switches at the next vertical blank. */
int sceDisplaySetFrameBuf(void* topaddr, int bufferwidth, int pixelformat, int sync);
void sceDisplayWaitVblankStart(void);

/* ---- Graphics engine (GE) ---- */

/* The start of VRAM (the GE's own 2 MiB of memory) as a cached address, and its size. */
void* sceGeEdramGetAddr(void);
u32 sceGeEdramGetSize(void);
/* Queues a display list: it runs from list until its end command, or until the stall
 * address when stall is not 0. Returns the list's id, or a negative value. */
int sceGeListEnQueue(const void* list, void* stall, int callback_id, void* arg);
int sceGeListUpdateStallAddr(int list_id, void* stall);
/* Waits until the list (sceGeListSync) or every queued list (sceGeDrawSync) has run;
 * mode 0 waits, 1 only asks. */
int sceGeListSync(int list_id, int mode);
int sceGeDrawSync(int mode);
