#pragma once

// Kernel objects: the records the guest creates through system functions, kept in the
// lists of the kernel context and named towards the guest by UIDs. Each list counts
// its own UIDs from 1 upward, one per successful add, and never hands a number out
// twice before the next reset (a deleted object's number is not given out again);
// 0 is never a UID and -1 is the failure value. Deleting an object frees its record.
//
// A record kept in a psp_object_list starts with its u32 uid. Plain records are raw
// blocks (released by LList's FreeObject, which frees a char array): create them with
// new_record<T>(), which returns a zero-filled record or null.

#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "core/types.h"
#include "foundation/llist.h"

// The handheld's code for a creation that finds no room (beyond a list's cap, or
// when the host cannot allocate the record).
inline constexpr u32 KERNEL_ERROR_NO_MEMORY = 0x80020190;
// What a wait returns when the object waited on is deleted meanwhile.
inline constexpr u32 KERNEL_ERROR_WAIT_DELETE = 0x800201B5;

// Live objects each list holds at most. Real programs keep tens to a few hundred of
// each kind; these leave a wide margin and still bound the host memory a guest can
// take by creating in a loop (about 2 MB per kind of plain record).
inline constexpr u32 OBJECT_CAP = 16384;

class psp_object_list : public LList {
public:
    explicit psp_object_list(u32 cap_ = OBJECT_CAP) : LList(-1), cap(cap_) {}
    // Note for derived lists that override FreeObject: by the time this destructor
    // runs the override is gone, so such a list clears itself in its own destructor.
    ~psp_object_list() override;

    // Empties the list and restarts the UIDs at 1.
    void Clear() override;
    // Appends the record; on success writes next_uid into the record's uid, advances
    // next_uid and returns the UID given; -1 (next_uid unchanged) when the list holds
    // cap objects, the UIDs are used up, or the node could not be allocated. The
    // caller still owns the record after a failure.
    i32 Add(void* payload) override;
    // The LList removals, keeping the UID index in step.
    i32 RemoveAt(u32 index, i32 release) override;
    i32 RemoveNode(LListNode* node, i32 release);
    // The record whose uid equals the key, or null; constant time.
    virtual void* get_object(u32 uid);
    // The list node holding that UID's record, or null.
    LListNode* node_of(u32 uid);
    // Points the UID index at node again, after its payload was moved to it.
    void reindex(LListNode* node) { index_[uid_of(node->data)] = node; }
    // Removes the object and releases it through FreeObject; 1, or 0 when none.
    i32 remove_object(u32 uid);

    i32 next_uid = 1;
    u32 cap;

protected:
    virtual u32 uid_of(const void* payload) const { return *static_cast<const u32*>(payload); }
    virtual void set_uid(void* payload, u32 uid) { *static_cast<u32*>(payload) = uid; }

private:
    // UID -> node; the LList stays the container and keeps the order.
    std::unordered_map<u32, LListNode*> index_;
};

// A list of records that own host memory (C++ objects with a u32 uid member): they
// are deleted as objects when removed.
template <class T>
class owned_list : public psp_object_list {
public:
    owned_list() = default;
    ~owned_list() override { Clear(); }
    void FreeObject(void* payload) override { delete static_cast<T*>(payload); }
    T* find(u32 uid) { return static_cast<T*>(get_object(uid)); }
    // Adds a new record (deleted again when the list refuses it); its UID or the
    // no-memory code.
    u32 add(T* record) {
        const i32 uid = record ? Add(record) : -1;
        if (uid >= 0) return static_cast<u32>(uid);
        delete record;
        return 0x80020190;
    }

protected:
    u32 uid_of(const void* payload) const override { return static_cast<const T*>(payload)->uid; }
    void set_uid(void* payload, u32 uid) override { static_cast<T*>(payload)->uid = uid; }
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

// Appends a new record; its UID, or the no-memory code with the record freed (the
// list is at its cap, or the host is out of memory).
template <class T>
u32 add_or_free(psp_object_list& list, T* record) {
    const i32 uid = add_object(list, record);
    if (uid >= 0) return static_cast<u32>(uid);
    free_record(record);
    return KERNEL_ERROR_NO_MEMORY;
}

// Copies a zero-terminated guest string into field (size bytes), reading byte by byte
// up to its zero and cutting it to size - 1 characters; the field always ends in a
// terminator. With backslashes set every '/' is stored as '\'.
void read_guest_name(u32 address, char* field, u32 size, bool backslashes = false);

// A status record for a Refer*Status call, built on the host and written to the
// guest's record at address: only min(the guest's size word, size) bytes, the size
// word itself left as the guest set it. 0, or KERNEL_ERROR_ILLEGAL_ADDR (0x800200D3)
// when the record does not lie in RAM. The builder fills rec (zeroed) from offset 4.
class status_record {
public:
    explicit status_record(u32 size) : size_(size > sizeof rec_ ? sizeof rec_ : size) {}
    void put(u32 offset, u32 value) {
        if (offset + 4 <= size_) std::memcpy(rec_ + offset, &value, 4);
    }
    void put64(u32 offset, u64 value) {
        put(offset, static_cast<u32>(value));
        put(offset + 4, static_cast<u32>(value >> 32));
    }
    // The 32-byte name field at offset 4: at most 31 characters and a terminator.
    void name(const char* text);
    u32 write(u32 address) const;

private:
    u32 size_;
    unsigned char rec_[0x80] = {};
};
