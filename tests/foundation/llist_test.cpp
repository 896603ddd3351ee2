#include "foundation/llist.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// head, tail, the links both ways and count agree.
void ExpectIntact(LList& list) {
    ASSERT_EQ(list.head == nullptr, list.count == 0);
    ASSERT_EQ(list.tail == nullptr, list.count == 0);
    if (!list.head) return;
    EXPECT_EQ(list.head->prev, nullptr);
    EXPECT_EQ(list.tail->next, nullptr);
    std::int32_t forward = 0;
    LListNode* last = nullptr;
    for (LListNode* n = list.head; n; n = n->next, ++forward) {
        ASSERT_EQ(n->prev, last) << "at " << forward;
        last = n;
    }
    EXPECT_EQ(last, list.tail);
    EXPECT_EQ(forward, list.count);
}

// Long lists of many shapes, keys with many ties (key = value / 10; the low digit
// tells equal keys apart): the result is the stable sort's, and the list is intact.
TEST(LList, LongSortsAreStableAndKeepTheListIntact) {
    struct Shape {
        const char* name;
        std::intptr_t (*value)(std::intptr_t i, std::intptr_t n);
    };
    const Shape shapes[] = {
        {"ascending", [](std::intptr_t i, std::intptr_t) { return i * 10 + 1; }},
        {"descending", [](std::intptr_t i, std::intptr_t n) { return (n - i) * 10 + 2; }},
        {"all equal", [](std::intptr_t i, std::intptr_t) { return 500 + i % 10; }},
        {"scattered ties",
         [](std::intptr_t i, std::intptr_t) { return ((i * 7919) % 97) * 10 + i % 10; }},
        {"organ pipe",
         [](std::intptr_t i, std::intptr_t n) { return (i < n / 2 ? i : n - i) * 10 + i % 7; }},
    };
    for (std::intptr_t n : {2, 3, 5, 1000, 3001}) {
        for (const Shape& shape : shapes) {
            RecordingList list;
            std::vector<std::intptr_t> want;
            for (std::intptr_t i = 0; i < n; ++i) {
                list.Add(P(shape.value(i, n)));
                want.push_back(shape.value(i, n));
            }
            std::stable_sort(want.begin(), want.end(),
                             [](std::intptr_t a, std::intptr_t b) { return a / 10 < b / 10; });
            list.Sort(ByTens);
            SCOPED_TRACE(testing::Message() << shape.name << ", " << n << " elements");
            ExpectIntact(list);
            EXPECT_EQ(Contents(list), want);
            std::vector<std::intptr_t> backward;
            LListNode* pos = nullptr;
            for (void* p = list.Last(pos); pos; p = list.Prev(&pos)) backward.push_back(V(p));
            std::reverse(backward.begin(), backward.end());
            EXPECT_EQ(backward, want);
            // Indexed access agrees with the relinked chain.
            EXPECT_EQ(V(list.GetAt(static_cast<std::uint32_t>(n))), want.back());
        }
    }
}

// A sort costs about n log2 n comparisons, not the n^2 / 2 of exchanging neighbours;
// a list already in order costs one scan.
TEST(LList, SortComparesAboutNLogNTimes) {
    static long calls;
    auto counting = [](void* a, void* b) -> std::int32_t {
        ++calls;
        return ByTens(a, b);
    };
    const std::intptr_t n = 1024;  // log2 n = 10
    struct Case {
        const char* name;
        bool reversed;
        long most;
    };
    for (const Case& c : {Case{"reversed", true, n * 10 + n}, Case{"in order", false, n - 1}}) {
        RecordingList list;
        for (std::intptr_t i = 0; i < n; ++i) list.Add(P((c.reversed ? n - i : i) * 10));
        calls = 0;
        list.Sort(counting);
        EXPECT_LE(calls, c.most) << c.name;
        EXPECT_EQ(V(list.head->data), c.reversed ? 10 : 0) << c.name;
        ExpectIntact(list);
    }
}

// A comparison that is no ordering at all (it claims every pair is out of order) still
// ends, loses no element and leaves the list intact.
TEST(LList, SortEndsWhateverTheComparisonSays) {
    RecordingList list;
    for (std::intptr_t i = 1; i <= 777; ++i) list.Add(P(i));
    list.Sort([](void*, void*) -> std::int32_t { return 1; });
    ExpectIntact(list);
    auto got = Contents(list);
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 777u);
    for (std::intptr_t i = 0; i < 777; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i + 1);
}

TEST(LList, SortOfOneElementNeverCompares) {
    static int calls;
    calls = 0;
    RecordingList list;
    list.Add(P(1));
    list.Sort([](void*, void*) -> std::int32_t { return ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(LList, InsertAfterLinksAtEveryPlace) {
    RecordingList list(2);                          // the limit is Add's alone
    EXPECT_EQ(list.InsertAfter(nullptr, P(2)), 1);  // into the empty list
    EXPECT_EQ(list.InsertAfter(list.tail, P(4)), 1);
    EXPECT_EQ(list.InsertAfter(nullptr, P(1)), 1);  // a new head
    EXPECT_EQ(list.InsertAfter(list.head->next, P(3)), 1);
    EXPECT_EQ(list.InsertAfter(list.tail, P(5)), 1);
    EXPECT_EQ(Contents(list), (std::vector<std::intptr_t>{1, 2, 3, 4, 5}));
    ExpectIntact(list);
    EXPECT_TRUE(list.freed.empty());
}

// Every change of the chain moves the change count, so an index kept beside the list
// notices it; walks and lookups do not.
TEST(LList, ChangesCountEveryChangeOfTheChain) {
    RecordingList list;
    Filled(list, {3, 1, 2});
    struct Step {
        const char* name;
        void (*run)(RecordingList&);
        bool changes;
    };
    const Step steps[] = {
        {"Add", [](RecordingList& l) { l.Add(P(4)); }, true},
        {"InsertAfter", [](RecordingList& l) { l.InsertAfter(nullptr, P(5)); }, true},
        {"RemoveNode", [](RecordingList& l) { l.RemoveNode(l.tail, 0); }, true},
        {"RemoveAt", [](RecordingList& l) { l.RemoveAt(1, 0); }, true},
        {"Remove", [](RecordingList& l) { l.Remove(P(1), 0); }, true},
        {"a sort with nothing to move", [](RecordingList& l) { l.Sort(ByTens); }, false},
        {"walks and lookups",
         [](RecordingList& l) {
             LListNode* pos = nullptr;
             l.First(pos);
             l.Next(&pos);
             l.GetAt(1);
             l.IndexOf(P(2));
         },
         false},
        {"Clear", [](RecordingList& l) { l.Clear(); }, true},
    };
    for (const Step& step : steps) {
        const std::uint32_t before = list.changes;
        step.run(list);
        EXPECT_EQ(list.changes != before, step.changes) << step.name;
    }
    Filled(list, {30, 10, 20});
    const std::uint32_t before = list.changes;
    list.Sort(ByTens);
    EXPECT_NE(list.changes, before);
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
