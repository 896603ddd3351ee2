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
    // Stable sort; compare(a, b) > 0 means a belongs after b. The nodes are relinked
    // (each payload keeps its node), in O(count log count) comparisons.
    void Sort(LListCompare compare);

    LListNode* head = nullptr;
    LListNode* tail = nullptr;
    std::int32_t count = 0;
    std::int32_t error = 0;
    std::int32_t limit;

protected:
    // Frees every node and releases each payload with the base FreeObject; used by the
    // base destructor, where derived overrides are no longer in effect.
    void ReleaseAllBase();

private:
    LListNode* NodeAt(std::uint32_t index);
    void Unlink(LListNode* node);
};
