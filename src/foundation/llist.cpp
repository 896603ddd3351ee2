/*
 * Keeps payload pointers in a two-way chain whose head, tail, count and change counter are updated
 * together by each edit. Removal by index or payload finds the node, unlinks it, releases the
 * payload through FreeObject if asked, and frees the node. The walking methods keep their place in
 * a node pointer held by the caller, which goes stale once that node is removed. Sorting changes
 * links only, so node pointers stay valid but their order does not.
 */
#include "foundation/llist.h"

#include <new>

LList::LList(std::int32_t limit_) : limit(limit_) {}

LList::~LList() {
    // Derived overrides are gone by now, so a class with its own FreeObject must call Clear in its
    // own destructor.
    ReleaseAllBase();
}

void LList::ReleaseAllBase() {
    LListNode* node = head;
    while (node) {
        LListNode* next = node->next;
        LList::FreeObject(node->data);
        delete node;
        node = next;
    }
    head = tail = nullptr;
    count = 0;
    ++changes;
}

void LList::FreeObject(void* payload) {
    if (payload) delete[] static_cast<char*>(payload);
}

std::int32_t LList::Count() {
    return count;
}

void LList::Clear() {
    LListNode* node = head;
    while (node) {
        // Read before the node is deleted, as its links are gone afterwards.
        LListNode* next = node->next;
        FreeObject(node->data);
        delete node;
        node = next;
    }
    head = tail = nullptr;
    count = 0;
    ++changes;
}

std::int32_t LList::Add(void* payload) {
    // Allocated before the limit is applied, so a failure leaves the list unchanged and drops
    // nothing.
    LListNode* node = new (std::nothrow) LListNode;
    if (!node) {
        error = 1;
        return 0;
    }
    // A limit of -1 means none. At limit 3, adding D to A, B, C releases A and leaves B, C, D.
    // This must precede the read of tail, which the removal may change.
    if (limit != -1 && count == limit) RemoveAt(1, 1);
    node->data = payload;
    node->next = nullptr;
    node->prev = tail;
    if (tail) tail->next = node;
    tail = node;
    if (!head) head = node;
    ++count;
    ++changes;
    return 1;
}

std::int32_t LList::InsertAfter(LListNode* after, void* payload) {
    LListNode* node = new (std::nothrow) LListNode;
    if (!node) {
        error = 1;
        return 0;
    }
    node->data = payload;
    node->prev = after;
    // A null after makes the old head the successor; a null successor means the new node becomes
    // the tail.
    node->next = after ? after->next : head;
    if (node->next)
        node->next->prev = node;
    else
        tail = node;
    if (after)
        after->next = node;
    else
        head = node;
    ++count;
    ++changes;
    return 1;
}

LListNode* LList::NodeAt(std::uint32_t index) {
    if (count == 0 || !head || !tail || index == 0 || index > static_cast<std::uint32_t>(count))
        return nullptr;
    // From the nearer end: the same node, in at most count / 2 steps.
    const auto n = static_cast<std::uint32_t>(count);
    LListNode* node;
    // With 10 nodes, index 6 takes 5 steps from the head and index 7 takes 3 from the tail.
    if (index <= n / 2 + 1) {
        node = head;
        for (std::uint32_t i = 1; i < index; ++i) node = node->next;
    } else {
        node = tail;
        for (std::uint32_t i = n; i > index; --i) node = node->prev;
    }
    return node;
}

void* LList::GetAt(std::uint32_t index) {
    LListNode* node = NodeAt(index);
    return node ? node->data : nullptr;
}

// Only detaches: the node keeps its payload, and the caller must still delete it.
void LList::Unlink(LListNode* node) {
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    if (node == head) head = node->next;
    if (node == tail) tail = node->prev;
    --count;
    ++changes;
}

std::int32_t LList::RemoveAt(std::uint32_t index, std::int32_t release) {
    LListNode* node = NodeAt(index);
    if (!node) return 0;
    return RemoveNode(node, release);
}

std::int32_t LList::RemoveNode(LListNode* node, std::int32_t release) {
    if (!node) return 0;
    // Unlinked before the release, so a FreeObject override that looks at the list no longer finds
    // this node.
    Unlink(node);
    if (release) FreeObject(node->data);
    delete node;
    return 1;
}

// Compares pointers, not contents, and returns the first match when a payload was added twice.
std::int32_t LList::IndexOf(void* payload) {
    std::int32_t index = 1;
    for (LListNode* node = head; node; node = node->next, ++index)
        if (node->data == payload) return index;
    return -1;
}

std::int32_t LList::Remove(void* payload, std::int32_t release) {
    const std::int32_t index = IndexOf(payload);
    if (index < 0) return 0;
    return RemoveAt(static_cast<std::uint32_t>(index), release);
}

void* LList::First(LListNode*& pos) {
    pos = head;
    return pos ? pos->data : nullptr;
}

void* LList::Next(LListNode** pos) {
    // Stepping past the end leaves the position null, and further calls return null. A stored null
    // payload looks the same, so test the position to tell them apart.
    if (!pos || !*pos) return nullptr;
    *pos = (*pos)->next;
    return *pos ? (*pos)->data : nullptr;
}

void* LList::Last(LListNode*& pos) {
    pos = tail;
    return pos ? pos->data : nullptr;
}

void* LList::Prev(LListNode** pos) {
    if (!pos || !*pos) return nullptr;
    *pos = (*pos)->prev;
    return *pos ? (*pos)->data : nullptr;
}

std::int32_t LList::ForEach(LListVisitor visitor, void* user) {
    if (!visitor) return 0;
    std::uint32_t index = 1;
    // The next link is read after the visit, so a visitor must not remove the node it is given.
    // Returning 0 stops the walk, yet the result is still 1.
    for (LListNode* node = head; node; node = node->next, ++index)
        if (visitor(node->data, index, user) == 0) break;
    return 1;
}

// A bottom-up merge sort that relinks the nodes (each payload stays in its node):
// pass k merges neighbouring sorted runs of 2^k nodes, taking the earlier run's node
// on ties, so the sort is stable and ends after log2(count) passes whatever the
// comparison returns. A list already in order costs one scan of count - 1
// comparisons and no relinking.
void LList::Sort(LListCompare compare) {
    if (!head || !head->next) return;
    LListNode* node = head;
    while (node->next && compare(node->data, node->next->data) <= 0) node = node->next;
    if (!node->next) return;

    LListNode* list = head;
    // For 3, 1, 2: width 1 merges to 1, 3 and 2; width 2 merges those to 1, 2, 3 in a single
    // merge, which ends the loop.
    for (std::uint32_t width = 1;; width *= 2) {
        LListNode* rest = list;
        LListNode* merged = nullptr;
        LListNode* end = nullptr;
        std::uint32_t merges = 0;
        while (rest) {
            ++merges;
            // Run a: up to width nodes from rest; run b: up to width nodes after it.
            LListNode* a = rest;
            std::uint32_t a_len = 0;
            while (rest && a_len < width) {
                rest = rest->next;
                ++a_len;
            }
            LListNode* b = rest;
            std::uint32_t b_len = 0;
            while (rest && b_len < width) {
                rest = rest->next;
                ++b_len;
            }
            // The lengths bound the runs, since each run's last node still links onward into other
            // nodes.
            while (a_len > 0 || b_len > 0) {
                LListNode* take;
                if (a_len == 0) {
                    take = b;
                    b = b->next;
                    --b_len;
                } else if (b_len == 0 || compare(a->data, b->data) <= 0) {
                    take = a;
                    a = a->next;
                    --a_len;
                } else {
                    take = b;
                    b = b->next;
                    --b_len;
                }
                if (end)
                    end->next = take;
                else
                    merged = take;
                end = take;
            }
        }
        // The last node taken may still point to one placed earlier, which would make the chain a
        // loop.
        end->next = nullptr;
        list = merged;
        if (merges <= 1) break;
    }
    head = list;
    // Merging ignored the prev links, so they and the tail are rebuilt from the final order.
    LListNode* prev = nullptr;
    for (node = head; node; node = node->next) {
        node->prev = prev;
        prev = node;
    }
    tail = prev;
    ++changes;
}
