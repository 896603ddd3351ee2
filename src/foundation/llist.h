#pragma once

// LList: the one container of the system. A doubly linked list of untyped payload
// pointers with 1-based indices. The list owns its payloads from Add on and releases
// them through the virtual FreeObject, which derived classes override.

#include <cstdint>

struct LListNode {
    void* data;
    LListNode* next;
    LListNode* prev;
};

using LListVisitor = std::int32_t (*)(void* payload, std::uint32_t index, void* user);
using LListCompare = std::int32_t (*)(void* a, void* b);

class LList {
public:
    explicit LList(std::int32_t limit = -1);
    LList(const LList&) = delete;
    LList& operator=(const LList&) = delete;

    // The base release: a raw block from the array form of allocation.
    virtual void FreeObject(void* payload);
    virtual ~LList();
    virtual std::int32_t Count();
    virtual void Clear();
    virtual std::int32_t Add(void* payload);
    virtual void* GetAt(std::uint32_t index);
    virtual std::int32_t RemoveAt(std::uint32_t index, std::int32_t release);
    virtual std::int32_t Remove(void* payload, std::int32_t release);
    virtual void* First(LListNode*& pos);
    virtual void* Next(LListNode** pos);
    virtual void* Last(LListNode*& pos);
    virtual void* Prev(LListNode** pos);
    virtual std::int32_t ForEach(LListVisitor visitor, void* user);

    std::int32_t IndexOf(void* payload);
    std::int32_t RemoveNode(LListNode* node, std::int32_t release);
    // Links payload in after node (at the head when node is null), which must be a node
    // of this list; 1, or 0 (error set) when the node cannot be allocated. Unlike Add it
    // never drops an element for the limit.
    std::int32_t InsertAfter(LListNode* node, void* payload);
    // Stable sort; compare(a, b) > 0 means a belongs after b. The nodes are relinked
    // (each payload keeps its node), in O(count log count) comparisons.
    void Sort(LListCompare compare);

    LListNode* head = nullptr;
    LListNode* tail = nullptr;
    std::int32_t count = 0;
    std::int32_t error = 0;
    std::int32_t limit;
    // Counts every change of the chain (add, insert, removal, clear, a sort that
    // relinks), wrapping; an owner that keeps an index beside the list compares it to
    // tell whether the index is still current.
    std::uint32_t changes = 0;

protected:
    // Frees every node and releases each payload with the base FreeObject; used by the
    // base destructor, where derived overrides are no longer in effect.
    void ReleaseAllBase();

private:
    LListNode* NodeAt(std::uint32_t index);
    void Unlink(LListNode* node);
};
