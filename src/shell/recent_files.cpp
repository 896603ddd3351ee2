/*
 * Moves the recent-files list between memory and numbered keys of the settings store. Loading adds
 * the paths in key order through recent_files_add, so its refusals apply to stored entries too,
 * and stops at the first empty value. Saving relies on that: it blanks the unused keys behind the
 * last entry.
 */
#include "shell/recent_files.h"

#include <cstdio>
#include <cstring>

namespace {

void file_key(char (&key)[16], int i) {
    std::snprintf(key, sizeof key, "File%d", i);
}

}  // namespace

bool recent_files_add(LStringList& list, const char* path) {
    if (!path || !path[0] || std::strpbrk(path, "\r\n")) return false;
    if (list.FindString(path)) return false;
    return list.AddString(path) != 0;
}

void recent_files_load(LStringList& list, settings_store& store) {
    list.limit = kRecentFilesLimit;
    list.Clear();
    // With no file the reads below find nothing.
    store.open_store(kRecentFilesKeyPath, false);
    for (int i = 0; i < kRecentFilesMaxKeys; ++i) {
        char key[16];
        file_key(key, i);
        const LString s = store.read_string(key, "");
        if (s.IsEmpty()) break;
        recent_files_add(list, s.GetText());
    }
    store.close_store();
}

bool recent_files_save(LStringList& list, settings_store& store) {
    if (!store.open_store(kRecentFilesKeyPath, true)) return false;
    bool ok = true;
    int i = 0;
    LListNode* pos = nullptr;
    for (void* p = list.First(pos); pos; p = list.Next(&pos)) {
        const LString* entry = static_cast<const LString*>(p);
        char key[16];
        file_key(key, i++);
        // The write stands before && so that one failure does not skip the later entries.
        ok = store.write_string(key, entry ? entry->GetText() : "") && ok;
    }
    if (list.limit != -1) {
        // With 3 entries and a limit of 10, File3 to File9 are blanked, so paths of an earlier,
        // longer list do not come back.
        for (; i < list.limit && i < kRecentFilesMaxKeys; ++i) {
            char key[16];
            file_key(key, i);
            ok = store.write_string(key, "") && ok;
        }
    }
    store.close_store();
    return ok;
}
