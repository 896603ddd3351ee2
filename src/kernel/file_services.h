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

// Installs sceIoOpen ... sceIoGetstat.
void install_file_handlers();
