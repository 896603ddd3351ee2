#pragma once

// Guest paths. A guest path is read from guest memory with every '/' turned into
// '\', then mapped to a host path relative to the current directory (the program's
// directory). A device prefix ("ms0:", "host0:", "disc0:", "umd0:", "flash0:", any
// "name:") and the program's own memory-stick folder ("PSP\GAME\<folder>\", where
// <folder> is the name of the program directory) are dropped: what is left names a
// place beneath the program directory, with its directories. A path without a device
// is taken from the guest's current directory (sceIoChdir), or from the program
// directory when it starts with '\'. "." and ".." are worked out in the text; a path
// that would climb above the program directory is refused as a missing file would
// be, and the host layer refuses links that lead out.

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

// The guest path text mapped below the program directory: ".\" followed by the
// components ('\' between them), or "." for the directory itself. cwd is the guest's
// current directory as io_guest_path left it for sceIoChdir (components without
// ".\", "" for the program directory); folder the program directory's own name.
enum class guest_path_result { ok, climbs, too_long };
guest_path_result io_guest_path(const std::string& text, const std::string& cwd,
                                const std::string& folder, std::string& host);

// The last component of the guest path text as ".\name", for the open that finds
// every file beside the program; false when that component is empty, "." or "..".
bool io_bare_name(const std::string& text, std::string& host);

// The name of the current host directory (the program directory): "" at the root or
// when it cannot be read.
std::string io_program_folder();
