#include "kernel/kernel_objects.h"

#include "core/memory.h"

psp_object_list::~psp_object_list() {
    Clear();
    next_uid = 1;
}

void psp_object_list::Clear() {
    LList::Clear();
    next_uid = 1;
}

i32 psp_object_list::Add(void* payload) {
    if (!LList::Add(payload)) return -1;
    const i32 uid = next_uid++;
    *static_cast<u32*>(payload) = static_cast<u32>(uid);
    return uid;
}

void* psp_object_list::get_object(u32 uid) {
    for (LListNode* node = head; node; node = node->next)
        if (*static_cast<const u32*>(node->data) == uid) return node->data;
    return nullptr;
}

void read_guest_name(u32 address, char* field, u32 size, bool backslashes) {
    if (size == 0) return;
    u32 i = 0;
    for (; i + 1 < size; ++i) {
        char c = static_cast<char>(mem_read8(address + i));
        if (c == 0) break;
        if (backslashes && c == '/') c = '\\';
        field[i] = c;
    }
    field[i] = 0;
}
