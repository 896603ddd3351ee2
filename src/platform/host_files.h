#pragma once

// Host file-system services beyond plain streams: directory searches with the
// Windows wildcard rules, file status, and file deletion, all made for the guest.
// Paths are given as the kernel builds them (backslash separators, relative to the
// current directory) and are looked up as host_path does, below the current
// directory only: a path that leads out of it, through ".." or a symbolic link, is
// not found (see host_open_beneath).

#include "core/types.h"

inline constexpr u32 HOST_ATTR_DIRECTORY = 0x10;
inline constexpr u32 HOST_ATTR_NORMAL = 0x80;
inline constexpr u32 HOST_NAME_MAX_LEN = 260;  // a name field with its terminator

// One entry of a directory search.
struct host_find_data {
    u32 attributes;  // HOST_ATTR_DIRECTORY or HOST_ATTR_NORMAL
    char name[HOST_NAME_MAX_LEN];
};

struct host_find;  // an open search; null is the invalid handle

// Opens a search over the pattern's directory and fills the first entry whose name
// matches the pattern's last component ('*', '?', "*.*" for every name, any letter
// case). Null when the directory cannot be read, the last component is empty, or no
// entry matches.
host_find* host_find_first(const char* pattern, host_find_data* data);
// The next matching entry in directory order; false when none is left.
bool host_find_next(host_find* search, host_find_data* data);
// Ends a search; null does nothing.
void host_find_close(host_find* search);

// True when name matches a Windows wildcard pattern without regard to case.
bool host_wildcard_match(const char* pattern, const char* name);

// Broken-down UTC time.
struct host_date_time {
    u16 year;
    u16 month;  // 1-12
    u16 day;    // 1-31
    u16 hour;
    u16 minute;
    u16 second;
    u32 microseconds;
};

struct host_file_status {
    u32 attributes;           // HOST_ATTR_DIRECTORY or HOST_ATTR_NORMAL
    u64 size;                 // 0 for a directory
    host_date_time creation;  // the status-change time: Linux keeps no creation time
    host_date_time last_access;
    host_date_time last_write;
};

// Status of a file or directory; false when it cannot be found.
bool host_get_file_status(const char* path, host_file_status* status);

// Deletes a file (not a directory); false when that fails.
bool host_delete_file(const char* path);
