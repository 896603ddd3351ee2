#pragma once

// Guest paths. A guest path is read from guest memory with every '/' turned into
// '\', then mapped to a host path relative to the current directory by the rule of
// the function that uses it. Whatever the guest writes, the host path must stay in
// the current directory (the program's directory): absolute paths and paths whose
// "." and ".." components climb above it are refused as a missing file would be.

#include <string>

#include "core/types.h"

// The longest host path passed on (the host's maximum path length less the
// terminator); a longer one names no file.
inline constexpr size_t GUEST_PATH_MAX = 259;

// Reads the zero-terminated text at address, '/' becoming '\'. False when no zero
// byte ends it within a few times GUEST_PATH_MAX bytes (no host path could be built).
bool read_guest_path(u32 address, std::string& text);

// True when path (separators '\' or '/') is relative and none of its prefixes climbs
// above the directory it starts from.
bool guest_path_confined(const char* path);

// sceIoOpen: the bare file name, as ".\name"; false when no name is left or the
// result would leave the current directory.
bool io_open_host_path(const std::string& text, std::string& host);
// sceIoDopen: ".\" + the path without its device prefix, "*.*" for an empty path.
bool io_dopen_pattern(const std::string& text, std::string& pattern);
// sceIoRemove and sceIoGetstat: ".\" + the path without one leading '\'.
bool io_plain_host_path(const std::string& text, std::string& host);
