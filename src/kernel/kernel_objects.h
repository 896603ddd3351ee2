#pragma once

// Kernel objects: the records the guest creates through system functions, kept in the
// lists of the kernel context and named towards the guest by UIDs. Each list counts
// its own UIDs from 1 upward, one per successful add, and never hands a number out
// twice before the next reset; 0 is never a UID and -1 is the failure value.
//
// A record kept in a psp_object_list starts with its u32 uid. Plain records are raw
// blocks (released by LList's FreeObject, which frees a char array): create them with
// new_record<T>(), which returns a zero-filled record or null.

#include <cstring>
#include <new>
#include <type_traits>

#include "core/types.h"
#include "foundation/llist.h"

class psp_object_list : public LList {
public:
    psp_object_list() : LList(-1) {}
    // Note for derived lists that override FreeObject: by the time this destructor
    // runs the override is gone, so such a list clears itself in its own destructor.
    ~psp_object_list() override;

    // Empties the list and restarts the UIDs at 1.
    void Clear() override;
    // Appends the record; on success writes next_uid into the record's uid, advances
    // next_uid and returns the UID given; -1 (next_uid unchanged) when the node could
    // not be allocated. The caller still owns the record after a failure.
    i32 Add(void* payload) override;
    // First record from the head whose uid equals the key, or null.
    virtual void* get_object(u32 uid);

    i32 next_uid = 1;
};

// The creating functions' entry points to the list operations above.
inline i32 add_object(psp_object_list& list, void* record) {
    return list.Add(record);
}
inline void* get_object(psp_object_list& list, u32 uid) {
    return list.get_object(uid);
}

// A zero-filled raw record block of T (trivially destructible), or null.
template <class T>
T* new_record() {
    static_assert(std::is_trivially_destructible_v<T>);
    char* block = new (std::nothrow) char[sizeof(T)];
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(T));
    return new (block) T();
}

// Releases a record made by new_record that never reached a list.
template <class T>
void free_record(T* record) {
    delete[] reinterpret_cast<char*>(record);
}

// Copies a zero-terminated guest string into field (size bytes), reading byte by byte
// up to its zero and cutting it to size - 1 characters; the field always ends in a
// terminator. With backslashes set every '/' is stored as '\'.
void read_guest_name(u32 address, char* field, u32 size, bool backslashes = false);
