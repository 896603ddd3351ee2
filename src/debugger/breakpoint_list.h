#pragma once

// LBreakpointDlg: the debugger's breakpoint list (an LList of Breakpoint records) and
// the state of the window that shows it, with the breakpoint files it loads and saves.
//
// Breakpoint file, little-endian: "VER" and a version byte (written as 1), then one
// record per breakpoint up to the end of the file:
//   0 address (4), 4 enabled (1), 5 pass_count (4), 9 hit_count (4),
//   13 condition (30), 43 kind (1), 44 description (100, only when the version is not 0)
// A file that does not start with "VER" (in any case) has no header and is version 0,
// 44 bytes a record.
//
// The window itself lives in the Qt library; this list reaches it, and the host's
// save-file dialog, through breakpoint_list_port.

#include <cstdint>

#include "debugger/breakpoints.h"
#include "foundation/llist.h"
#include "foundation/lstring.h"

class LBreakpointDlg;
class breakpoint_window;
class breakpoint_edit_dialog;

inline constexpr std::uint32_t BP_FILE_RECORD_V0 = 44;
inline constexpr std::uint32_t BP_FILE_RECORD = 144;

// What the list needs from its host windows.
class breakpoint_list_port {
public:
    // The save-file dialog for a breakpoint file, owned by the list window when it is
    // open; false when the user cancels.
    virtual bool ask_save_path(LBreakpointDlg& list, LString* path) = 0;
    // Destroys the list window of list, if it is open.
    virtual void destroy_window(LBreakpointDlg& list) = 0;

protected:
    ~breakpoint_list_port() = default;
};

class LBreakpointDlg : public LList {
public:
    LBreakpointDlg() : LList(-1) {}
    // Saves the list (forced: a non-empty list is written back, or a name is asked
    // for), destroys the window if open and empties the list.
    ~LBreakpointDlg() override;

    // Frees a Breakpoint record; null is ignored.
    void FreeObject(void* payload) override;
    // Empties the list and forgets the file name.
    void Clear() override;
    // The base RemoveAt; a removal marks the list modified.
    std::int32_t RemoveAt(std::uint32_t index, std::int32_t release) override;

    // Replaces the list with the file's breakpoints: 1, or 0 (list unchanged) when the
    // path is null or the file cannot be opened. A record cut short by the end of the
    // file is dropped. Leaves the list unmodified and remembers the path.
    std::int32_t LoadFile(const char* path);
    // Writes the list when it is modified or force is set (an empty list writes
    // nothing): to path, else to file_name, else to a name the port asks for. 1 when
    // written or nothing to do; 0 when cancelled or the file cannot be written, with
    // modified left as it was. The file name is not changed.
    std::int32_t SaveFile(const char* path, std::int32_t force);

    // Sets enabled on every breakpoint; the list is modified when one changed.
    void SetAllEnabled(std::uint8_t enabled);
    // After any change made through the window or the edit dialog: re-evaluates the
    // store watch and tells the debugger (on_change), which repaints its code view.
    void Changed();

    breakpoint_window* hwnd = nullptr;  // the list window; null while it is closed
    std::int32_t modified = 0;          // nonzero when the list differs from its file
    LString file_name;                  // the breakpoint file last loaded
    Breakpoint* edit_target = nullptr;  // what the edit dialog shows; null for Add
    breakpoint_edit_dialog* edit_hwnd = nullptr;

    breakpoint_list_port* port = nullptr;
    void (*on_change)(void* user) = nullptr;
    void* on_change_user = nullptr;
};
