#pragma once

// The guest's files and directory listings, served from the host's current
// directory. An open file is an LFile stream; a listing is a host directory search
// that holds the entry to be handed out next. Guest paths become host paths by the
// fixed text rules of kernel/guest_path.h and never leave the current directory, not
// even through a symbolic link (platform/host_path.h).

#include "kernel/kernel_objects.h"
#include "platform/host_files.h"

class LFile;

struct psp_file {
    u32 uid;
    LFile* stream;  // owned: released (and so closed) with the record
    // The asynchronous forms run at once; their result waits here for WaitAsync or
    // PollAsync. A file closed by CloseAsync goes when that result is collected.
    u64 async_result;
    u8 async_pending;
    u8 async_closing;
};

struct psp_dir {
    u32 uid;
    host_find* find_handle;    // null once closed
    host_find_data find_data;  // the entry to be handed out next
    i32 has_entry;             // 1 while find_data holds an entry not yet handed out
};

// Both lists close what their records hold when the records are released.
class psp_file_list : public psp_object_list {
public:
    ~psp_file_list() override { Clear(); }
    void FreeObject(void* payload) override;
};

class psp_dir_list : public psp_object_list {
public:
    ~psp_dir_list() override { Clear(); }
    void FreeObject(void* payload) override;
};

// The console handles of sceKernelStdout and sceKernelStderr.
inline constexpr u32 IO_STDOUT_HANDLE = 0x07000001;
inline constexpr u32 IO_STDERR_HANDLE = 0x07000002;

// Open files and listings a guest may hold at once, together: the handheld's
// IoFileMgr serves both from one table of 64 descriptors. Beyond it sceIoOpen and
// sceIoDopen give the handheld's code for too many open files.
inline constexpr u32 IO_MAX_OPEN = 64;
inline constexpr u32 IO_ERROR_TOO_MANY_OPEN = 0x80020320;  // SCE_KERNEL_ERROR_MFILE

// The guest's status record and directory entry.
inline constexpr u32 IO_STAT_SIZE = 88;
inline constexpr u32 IO_DIRENT_NAME = 88;       // offset of the name field in an entry
inline constexpr u32 IO_DIRENT_NAME_MAX = 255;  // name characters plus terminator copied

// Codes of the file functions beyond -1: the handheld's errno codes
// (0x80010000 | its errno) and the kernel's own.
inline constexpr u32 IO_ERROR_BADF = 0x80020323;     // SCE_KERNEL_ERROR_BADF
inline constexpr u32 IO_ERROR_NOASYNC = 0x8002032A;  // SCE_KERNEL_ERROR_NOASYNC
inline constexpr u32 IO_ERROR_NODEV = 0x80020321;    // SCE_KERNEL_ERROR_NODEV
inline constexpr u32 IO_ERROR_UNSUP = 0x80020325;    // SCE_KERNEL_ERROR_UNSUP
inline constexpr u32 IO_ERRNO_ENOENT = 0x80010002;
inline constexpr u32 IO_ERRNO_EIO = 0x80010005;
inline constexpr u32 IO_ERRNO_EACCES = 0x8001000D;
inline constexpr u32 IO_ERRNO_EEXIST = 0x80010011;
inline constexpr u32 IO_ERRNO_ENOTDIR = 0x80010014;
inline constexpr u32 IO_ERRNO_EISDIR = 0x80010015;
inline constexpr u32 IO_ERRNO_EINVAL = 0x80010016;
inline constexpr u32 IO_ERRNO_ENOTEMPTY = 0x8001005A;

// Memory-stick commands of sceIoDevctl that programs make.
inline constexpr u32 DEVCTL_MS_GET_FREE_SPACE = 0x02425818;  // in: address of a 5-word record
inline constexpr u32 DEVCTL_MS_CHECK_INSERTED = 0x02025806;  // out: 1 when inserted
inline constexpr u32 DEVCTL_MS_REGISTER_CALLBACK = 0x02415821;
inline constexpr u32 DEVCTL_MS_UNREGISTER_CALLBACK = 0x02415822;
inline constexpr u32 DEVCTL_MS_GET_STATE = 0x02025801;  // out: 4, ready

// Installs sceIoOpen ... sceIoGetstat, the directory functions and the asynchronous forms.
void install_file_handlers();
