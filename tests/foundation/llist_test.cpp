#include "foundation/llist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Payloads are small integers stored in the pointer itself; the list records every
// release instead of freeing anything.
void* P(std::intptr_t v) {
    return reinterpret_cast<void*>(v);
}
std::intptr_t V(void* p) {
    return reinterpret_cast<std::intptr_t>(p);
}

class RecordingList : public LList {
public:
    explicit RecordingList(std::int32_t limit = -1) : LList(limit) {}
    ~RecordingList() override { Clear(); }
    void FreeObject(void* payload) override { freed.push_back(V(payload)); }
    std::vector<std::intptr_t> freed;
};

std::vector<std::intptr_t> Contents(LList& list) {
    std::vector<std::intptr_t> out;
    LListNode* pos = nullptr;
    for (void* p = list.First(pos); pos; p = list.Next(&pos)) out.push_back(V(p));
    return out;
}

RecordingList* Filled(RecordingList& list, std::initializer_list<std::intptr_t> values) {
    for (auto v : values) list.Add(P(v));
    return &list;
}

TEST(LList, IndexValidation) {
    RecordingList list;
    EXPECT_EQ(list.GetAt(1), nullptr);  // empty
    Filled(list, {10, 20, 30});
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(list.GetAt(4), nullptr);
    EXPECT_EQ(V(list.GetAt(3)), 30);
    EXPECT_EQ(list.RemoveAt(0, 1), 0);
    EXPECT_EQ(list.RemoveAt(static_cast<std::uint32_t>(-1), 1), 0);  // IndexOf's "absent"
    EXPECT_EQ(list.Count(), 3);
    EXPECT_TRUE(list.freed.empty());
}

TEST(LList, RemovingHeadTailAndOnlyElementRelinks) {
    RecordingList list;
    Filled(list, {1, 2, 3});
    EXPECT_EQ(list.RemoveAt(1, 0), 1);
    EXPECT_EQ(V(list.head->data), 2);
    EXPECT_EQ(list.head->prev, nullptr);
    EXPECT_EQ(list.RemoveAt(2, 1), 1);
    EXPECT_EQ(V(list.tail->data), 2);
    EXPECT_EQ(list.tail->next, nullptr);
    EXPECT_EQ(list.freed, (std::vector<std::intptr_t>{3}));  // only the released one
    EXPECT_EQ(list.RemoveAt(1, 1), 1);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.Count(), 0);
}

TEST(LList, LimitDropsTheOldestThroughFreeObject) {
    RecordingList list(3);
    Filled(list, {1, 2, 3, 4});
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(Contents(list), (std::vector<std::intptr_t>{2, 3, 4}));
    EXPECT_EQ(list.freed, (std::vector<std::intptr_t>{1}));
}

// Remove and the limit's drop reach a derived RemoveAt (the breakpoint list marks
// itself modified there), never the base one directly.
class RemoveAtRecordingList : public RecordingList {
public:
    using RecordingList::RecordingList;
    std::int32_t RemoveAt(std::uint32_t index, std::int32_t release) override {
        removed_at.push_back(index);
        return LList::RemoveAt(index, release);
    }
    std::vector<std::uint32_t> removed_at;
};

TEST(LList, RemoveAndTheLimitGoThroughTheDerivedRemoveAt) {
    RemoveAtRecordingList list(2);
    Filled(list, {1, 2, 3});  // the third drops the first
    EXPECT_EQ(list.Remove(P(3), 0), 1);
    EXPECT_EQ(list.Remove(P(9), 1), 0);  // absent: no call
    EXPECT_EQ(list.removed_at, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(list.freed, (std::vector<std::intptr_t>{1}));
    EXPECT_EQ(Contents(list), (std::vector<std::intptr_t>{2}));
}

TEST(LList, RemoveTakesOnlyTheFirstOccurrence) {
    RecordingList list;
    Filled(list, {7, 8, 7});
    EXPECT_EQ(list.Remove(P(9), 1), 0);
    EXPECT_TRUE(list.freed.empty());
    EXPECT_EQ(list.Remove(P(7), 1), 1);
    EXPECT_EQ(Contents(list), (std::vector<std::intptr_t>{8, 7}));
    EXPECT_EQ(list.IndexOf(P(7)), 2);
    EXPECT_EQ(list.IndexOf(P(9)), -1);
}

TEST(LList, ClearReleasesThroughTheDerivedClassInListOrder) {
    RecordingList list;
    Filled(list, {5, 6, 7});
    list.Clear();
    EXPECT_EQ(list.freed, (std::vector<std::intptr_t>{5, 6, 7}));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
}

TEST(LList, WalksStopAtTheEnds) {
    RecordingList list;
    Filled(list, {1, 2});
    LListNode* pos = nullptr;
    EXPECT_EQ(V(list.Last(pos)), 2);
    EXPECT_EQ(V(list.Prev(&pos)), 1);
    EXPECT_EQ(list.Prev(&pos), nullptr);
    EXPECT_EQ(pos, nullptr);
    EXPECT_EQ(list.Next(&pos), nullptr);  // null position: nothing happens
    EXPECT_EQ(list.Next(nullptr), nullptr);
    list.First(pos);
    list.Next(&pos);
    EXPECT_EQ(list.Next(&pos), nullptr);
    EXPECT_EQ(pos, nullptr);
}

TEST(LList, ForEachStopsAfterTheVisitorSaysSo) {
    RecordingList list;
    EXPECT_EQ(list.ForEach(nullptr, nullptr), 0);
    int calls = 0;
    auto stop_at_two = [](void*, std::uint32_t index, void* user) -> std::int32_t {
        ++*static_cast<int*>(user);
        return index == 2 ? 0 : 1;
    };
    EXPECT_EQ(list.ForEach(stop_at_two, &calls), 1);
    EXPECT_EQ(calls, 0);
    Filled(list, {1, 2, 3, 4});
    EXPECT_EQ(list.ForEach(stop_at_two, &calls), 1);
    EXPECT_EQ(calls, 2);
}

// Sort keys live in the high digits; the low digit tells equal keys apart.
std::int32_t ByTens(void* a, void* b) {
    return static_cast<std::int32_t>(V(a) / 10 - V(b) / 10);
}

TEST(LList, SortIsAscendingAndStable) {
    struct Case {
        std::vector<std::intptr_t> in, out;
    };
    const Case cases[] = {
        {{30, 10, 20}, {10, 20, 30}},
        {{21, 10, 22, 11, 23}, {10, 11, 21, 22, 23}},
        {{50}, {50}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        RecordingList list;
        for (auto v : c.in) list.Add(P(v));
        list.Sort(ByTens);
        EXPECT_EQ(Contents(list), c.out);
    }
}

TEST(LList, SortOfOneElementNeverCompares) {
    static int calls;
    calls = 0;
    RecordingList list;
    list.Add(P(1));
    list.Sort([](void*, void*) -> std::int32_t { return ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(LList, BaseListFreesArrayBlocks) {
    // Runs clean under AddressSanitizer only if payloads are released with delete[].
    LList list;
    list.Add(new char[16]);
    list.Add(new char[8]);
    list.Add(nullptr);
    EXPECT_EQ(list.RemoveAt(1, 1), 1);
    list.Clear();
    list.Add(new char[4]);  // left for the destructor
}

}  // namespace
