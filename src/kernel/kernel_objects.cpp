/*
 * Pairs a linked list, which keeps the order, with a hash index from UID to node, so lookups need
 * no walk. Additions and removals must change both, or the index would keep pointers to freed
 * nodes. The rest copies names and status records between guest memory and host buffers within
 * fixed bounds.
 */
#include "kernel/kernel_objects.h"

#include <algorithm>
#include <cstdint>

#include "core/memory.h"

psp_object_list::~psp_object_list() {
    Clear();
    next_uid = 1;
}

void psp_object_list::Clear() {
    LList::Clear();
    index_.clear();
    next_uid = 1;
}

i32 psp_object_list::Add(void* payload) {
    // next_uid stops short of wrapping: a UID is never handed out twice.
    if (static_cast<u32>(count) >= cap || next_uid <= 0 || next_uid == INT32_MAX) return -1;
    if (!LList::Add(payload)) return -1;
    const i32 uid = next_uid;
    try {
        index_.emplace(static_cast<u32>(uid), tail);
    } catch (const std::bad_alloc&) {
        // The base removal is called because the payload has no UID of this list yet; release 0
        // leaves the record with the caller.
        LList::RemoveNode(tail, 0);
        return -1;
    }
    ++next_uid;
    set_uid(payload, static_cast<u32>(uid));
    return uid;
}

i32 psp_object_list::RemoveAt(u32 index, i32 release) {
    // The index goes first: the UID is read from the record, which the removal may free.
    if (void* p = GetAt(index)) {
        const auto it = index_.find(uid_of(p));
        if (it != index_.end() && it->second->data == p) index_.erase(it);
    }
    return LList::RemoveAt(index, release);
}

i32 psp_object_list::RemoveNode(LListNode* node, i32 release) {
    if (!node) return 0;
    const auto it = index_.find(uid_of(node->data));
    if (it != index_.end() && it->second == node) index_.erase(it);
    return LList::RemoveNode(node, release);
}

LListNode* psp_object_list::node_of(u32 uid) {
    const auto it = index_.find(uid);
    if (it == index_.end() || uid_of(it->second->data) != uid) return nullptr;
    return it->second;
}

void* psp_object_list::get_object(u32 uid) {
    LListNode* node = node_of(uid);
    return node ? node->data : nullptr;
}

i32 psp_object_list::remove_object(u32 uid) {
    LListNode* node = node_of(uid);
    if (!node) return 0;
    index_.erase(uid);
    return LList::RemoveNode(node, 1);
}

void read_guest_name(u32 address, char* field, u32 size, bool backslashes) {
    if (size == 0) return;
    u32 i = 0;
    // Keeps one byte for the terminator: size 4 stores at most 3 characters.
    for (; i + 1 < size; ++i) {
        char c = static_cast<char>(mem_read8(address + i));
        if (c == 0) break;
        if (backslashes && c == '/') c = '\\';
        field[i] = c;
    }
    field[i] = 0;
}

void status_record::name(const char* text) {
    const size_t n = std::min<size_t>(std::strlen(text), 31);
    // The zeroed buffer supplies the terminator; a record under 36 bytes gets no name.
    if (4 + 32 <= size_) std::memcpy(rec_ + 4, text, n);
}

u32 status_record::write(u32 address) const {
    constexpr u32 ILLEGAL_ADDR = 0x800200D3;
    if (!mem_ram_range_ok(address, 4)) return ILLEGAL_ADDR;
    // A guest size of 20 against a 56-byte record copies bytes 4 to 19; a size of 4 or less copies
    // nothing and still returns 0.
    const u32 n = std::min(mem_read32(address), size_);
    if (n > 4 && !mem_ram_range_ok(address, n)) return ILLEGAL_ADDR;
    if (n > 4) std::memcpy(mem_ram_ptr(address + 4), rec_ + 4, n - 4);
    return 0;
}
