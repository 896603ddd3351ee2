#pragma once

// Host paths. The system writes paths with backslashes and finds names without
// regard to letter case; Linux does neither. host_path bridges the two.
//
// Guest accesses also stay inside the program directory: the current directory at
// the time of each access. Their paths are looked up below it the same way, but every
// step (the case-insensitive lookup included) follows a symbolic link only while it
// leads to a place still below that directory. Where the kernel has openat2, its
// RESOLVE_BENEATH does the refusing on the one descriptor the access then uses;
// elsewhere each step resolves the real path first and refuses one that leaves.

#include <string>

// Returns path with every '\' turned into '/', and each component that does not
// exist exactly as written replaced by the first directory entry (in readdir order)
// whose name matches it case-insensitively (ASCII letters). A component that matches
// nothing, and everything after it, stays as written, so creating a file makes the
// name as given. "." and ".." and empty components are kept. Native paths that exist
// as written come back unchanged; null gives "".
std::string host_path(const char* path);

// A guest access: opens path (relative, separators '\' or '/', looked up as host_path
// does) below the current directory with the flags and mode of open(2). Returns the
// descriptor, or -1 with errno set; a path that is absolute or that leads out of the
// directory, through ".." or through a link, fails with ENOENT as a missing file does.
int host_open_beneath(const char* path, int flags, unsigned mode = 0);

// A guest access: removes the entry path names below the current directory (a link
// itself, never what it points to; not a directory). False when that fails or the
// entry's directory lies outside.
bool host_unlink_beneath(const char* path);

// How guest accesses are confined on this host.
enum class host_beneath_method { openat2, real_path };
host_beneath_method host_beneath_in_use();
// Forces the real-path method even where openat2 exists (for tests); false restores.
void host_beneath_force_real_path(bool force);
