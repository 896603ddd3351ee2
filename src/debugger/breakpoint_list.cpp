/*
 * Keeps a breakpoint list in step with its file and with the store watch. Loading decodes
 * fixed-size records into heap Breakpoint objects that the list takes over; saving walks the list
 * and encodes them back. Clearing, removing and Changed re-evaluate the watch, and modified
 * decides whether an unforced save writes. The destructor saves first, because clearing drops both
 * the records and the file name.
 */
#include "debugger/breakpoint_list.h"

#include <cstring>

#include "foundation/lfile.h"

namespace {

// Fields are packed one by one, so pass_count sits unaligned at byte 5 and struct padding stays
// out of the file; 44 bytes plus the 100 of the description make BP_FILE_RECORD.
void encode(const Breakpoint& bp, u8* out) {
    bp_set32(out + 0, bp.address);
    out[4] = bp.enabled;
    bp_set32(out + 5, bp.pass_count);
    bp_set32(out + 9, bp.hit_count);
    std::memcpy(out + 13, bp.condition, BP_CONDITION_SIZE);
    out[43] = bp.kind;
    std::memcpy(out + 44, bp.description, BP_DESCRIPTION_SIZE);
}

void decode(const u8* in, bool with_description, Breakpoint* bp) {
    bp->address = bp_get32(in + 0);
    bp->enabled = in[4];
    bp->pass_count = bp_get32(in + 5);
    bp->hit_count = bp_get32(in + 9);
    std::memcpy(bp->condition, in + 13, BP_CONDITION_SIZE);
    bp->kind = in[43];
    if (with_description) {
        std::memcpy(bp->description, in + 44, BP_DESCRIPTION_SIZE);
        // A file may fill all 100 bytes; the text always ends inside them.
        bp->description[BP_DESCRIPTION_SIZE - 1] = '\0';
    }
}

}  // namespace

LBreakpointDlg::~LBreakpointDlg() {
    SaveFile(nullptr, 1);
    if (port) port->destroy_window(*this);
    // Detaching before Clear leaves no store callback walking nodes that are being freed.
    if (breakpoint_watched_list() == this) breakpoint_watch_writes(nullptr);
    Clear();
}

void LBreakpointDlg::FreeObject(void* payload) {
    if (!payload) return;
    // Both pointers borrow the record, so they are dropped before the delete; a null
    // breakpoint_write_hit also lets on_store test stores again.
    if (payload == breakpoint_write_hit) breakpoint_write_hit = nullptr;
    if (payload == edit_target) edit_target = nullptr;
    delete static_cast<Breakpoint*>(payload);
}

void LBreakpointDlg::Clear() {
    LList::Clear();
    file_name = "";
    breakpoint_watch_update(this);
}

std::int32_t LBreakpointDlg::RemoveAt(std::uint32_t index, std::int32_t release) {
    if (!LList::RemoveAt(index, release)) return 0;
    modified = 1;
    breakpoint_watch_update(this);
    return 1;
}

std::int32_t LBreakpointDlg::LoadFile(const char* path) {
    if (!path) return 0;
    // Clear empties file_name, which may be the very text path points to (a reload).
    const LString name(path);
    LFile file(name.GetText());
    if (!file.Open(GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)) return 0;

    u8 header[4];
    u8 version = 0;
    auto upper = [](u8 c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    // A version 0 file starts straight with a record, so without the mark these four bytes are the
    // first address and the file is rewound.
    if (file.Read(header, 4) == 4 && upper(header[0]) == 'V' && upper(header[1]) == 'E' &&
        upper(header[2]) == 'R')
        version = header[3];
    else
        file.SeekToStart();

    Clear();
    const bool with_description = version != 0;
    const std::uint32_t size = with_description ? BP_FILE_RECORD : BP_FILE_RECORD_V0;
    for (;;) {
        u8 record[BP_FILE_RECORD];
        if (file.Read(record, size) != size) break;
        auto* bp = new Breakpoint{};
        decode(record, with_description, bp);
        if (Add(bp))
            modified = 1;
        else
            delete bp;
    }
    file.Close();
    file_name = name;
    // Adding the records set modified, yet the list now matches its file.
    modified = 0;
    Changed();
    return 1;
}

std::int32_t LBreakpointDlg::SaveFile(const char* path, std::int32_t force) {
    // An empty list returns before CREATE_ALWAYS could truncate an existing file, even when
    // forced.
    if (count == 0 || (!force && !modified)) return 1;
    LString name(path && *path ? path : file_name.GetText());
    if (name.IsEmpty() && (!port || !port->ask_save_path(*this, &name) || name.IsEmpty())) return 0;

    LFile file(name.GetText());
    if (!file.Open(GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL)) return 0;
    const u8 header[4] = {'V', 'E', 'R', 1};
    bool written = file.Write(header, 4) == 4;
    LListNode* pos = nullptr;
    for (void* p = First(pos); p && written; p = Next(&pos)) {
        u8 record[BP_FILE_RECORD];
        encode(*static_cast<Breakpoint*>(p), record);
        written = file.Write(record, BP_FILE_RECORD) == BP_FILE_RECORD;
    }
    file.Close();
    // A short write (a full disk) keeps the list marked as differing from its file.
    if (!written) return 0;
    modified = 0;
    return 1;
}

void LBreakpointDlg::SetAllEnabled(std::uint8_t enabled) {
    LListNode* pos = nullptr;
    for (void* p = First(pos); p; p = Next(&pos)) {
        auto* bp = static_cast<Breakpoint*>(p);
        // Compared before the assignment, so a value already in place does not mark the list.
        if (bp->enabled != enabled) modified = 1;
        bp->enabled = enabled;
    }
}

void LBreakpointDlg::Changed() {
    breakpoint_watch_update(this);
    if (on_change) on_change(on_change_user);
}
