#pragma once

// The recent-files list and its place in the settings file: File0 to File9 of
// [Oru_Settings_RecentFile] as type-1 strings, the oldest entry first. The list holds
// at most ten paths; adding an eleventh drops the oldest. The menu shows the newest
// (the list's last) first.

#include "foundation/lstring.h"
#include "shell/settings_store.h"

inline constexpr const char* kRecentFilesKeyPath = "Settings\\Oru\\Settings\\RecentFile";
inline constexpr int kRecentFilesLimit = 10;
// Load reads File0, File1, ... up to this many keys at most, however many the file has.
inline constexpr int kRecentFilesMaxKeys = 100;

// Appends path unless the list already holds it (exact, case-sensitive). A path that
// could not be stored on one settings line (holding CR or LF) or an empty one is
// refused. Returns whether it was added.
bool recent_files_add(LStringList& list, const char* path);
// Sets the list's limit to ten and fills it from the settings file; a missing or
// unreadable file leaves it empty. Never creates the file.
void recent_files_load(LStringList& list, settings_store& store);
// Writes every entry as File0, File1, ... and the rest of the ten as empty values.
bool recent_files_save(LStringList& list, settings_store& store);
