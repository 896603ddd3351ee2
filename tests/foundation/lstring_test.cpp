/*
 * Pins down how a text class and a list of such texts behave at their edges: null and empty text,
 * sizes out of range, allocation steps, and arguments that point into the string itself. Positions
 * count from 1, so 0 is never a valid one. A string without a block still reads as empty text
 * through GetText, while GetBuffer shows the null. NextToken moves a cursor kept in the string, so
 * the order of calls matters.
 */
#include "foundation/lstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// The capacity is the next multiple of 128 strictly above n, which leaves room for a terminator:
// 127 gives 128, but 128 gives 256, and 300 gives 3 * 128 = 384. The old text is not kept.
TEST(LString, ReserveRoundsTo128ByteStepsAndZeroes) {
    const struct {
        std::int32_t n, capacity;
    } cases[] = {{0, 128}, {1, 128}, {127, 128}, {128, 256}, {255, 256}, {300, 384}};
    for (const auto& c : cases) {
        LString s("old text");
        s.Reserve(c.n);
        EXPECT_EQ(s.GetCapacity(), c.capacity) << c.n;
        ASSERT_NE(s.GetBuffer(), nullptr);
        for (int i = 0; i < c.capacity; ++i) ASSERT_EQ(s.GetBuffer()[i], 0) << c.n;
    }
}

TEST(LString, ReserveThatCannotBeMetLeavesTheStringNull) {
    // INT_MAX - 100 is 2147483547, and the next multiple of 128 above it is 2147483648, one more
    // than a signed 32-bit size can hold.
    for (std::int32_t n : {INT_MAX, INT_MAX - 100, -1}) {
        LString s("text");
        s.Reserve(n);
        EXPECT_EQ(s.GetBuffer(), nullptr) << n;
        EXPECT_EQ(s.GetCapacity(), 0);
        EXPECT_STREQ(s.GetText(), "");
        EXPECT_EQ(s.IsEmpty(), 1);
        EXPECT_EQ(s.NextToken(' ').IsEmpty(), 1);
    }
}

TEST(LString, NullStringBehavesAsEmpty) {
    LString s;
    LString from_null(nullptr);
    for (LString* p : {&s, &from_null}) {
        EXPECT_EQ(p->GetBuffer(), nullptr);
        EXPECT_STREQ(p->GetText(), "");
        EXPECT_EQ(p->GetLength(), 0);
        EXPECT_EQ(p->IsEmpty(), 1);
        EXPECT_EQ(p->CharAt(1), 0);
        EXPECT_EQ(p->Find("a"), 0);
        EXPECT_EQ(p->Left(3), 0);
        EXPECT_TRUE(p->Mid(1, 2).IsEmpty());
        EXPECT_TRUE(p->GetDirectory().IsEmpty());
    }
}

// Results are positions from 1, with -1 for a search without a match. 0 marks a search that is
// ruled out beforehand: a null pattern, an empty text, or a pattern longer than the text. An empty
// pattern in a non-empty text gives -1.
TEST(LString, Find) {
    const struct {
        const char *text, *what;
        std::int32_t pos;
    } cases[] = {
        {"hello", "lo", 4}, {"hello", "h", 1},      {"hello", "xyz", -1}, {"hello", "hello!", 0},
        {"", "a", 0},       {"hello", nullptr, 0},  {"hello", "", -1},    {"", "", 0},
        {"abab", "ab", 1},  {"Hello", "hello", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LString(c.text).Find(c.what), c.pos)
            << c.text << " / " << (c.what ? c.what : "null");
}

TEST(LString, CharAt) {
    const LString s("abc");
    const struct {
        std::int32_t pos;
        char c;
    } cases[] = {{1, 'a'}, {3, 'c'}, {4, 0}, {0, 0}, {-1, 0}, {INT_MAX, 0}};
    for (const auto& c : cases) EXPECT_EQ(s.CharAt(c.pos), c.c) << c.pos;
}

// The count is cut to what remains from pos, so (5, 10) on six characters yields two. With INT_MAX
// as the count, pos + count would overflow, so the limit has to come from the remaining length.
TEST(LString, Mid) {
    const LString s("abcdef");
    const struct {
        std::int32_t pos, count;
        const char* out;
    } cases[] = {
        {2, 3, "bcd"}, {5, 10, "ef"}, {1, 6, "abcdef"}, {6, 1, "f"}, {7, 1, ""},
        {0, 3, ""},    {-5, 3, ""},   {2, 0, ""},       {2, -1, ""}, {1, INT_MAX, "abcdef"}};
    for (const auto& c : cases)
        EXPECT_STREQ(s.Mid(c.pos, c.count).GetText(), c.out) << c.pos << "," << c.count;
}

TEST(LString, Left) {
    const struct {
        std::int32_t count, result;
        const char* out;
    } cases[] = {{2, 2, "ab"}, {10, 6, "abcdef"}, {6, 6, "abcdef"}, {0, 0, ""}, {-3, 0, ""}};
    for (const auto& c : cases) {
        LString s("abcdef");
        EXPECT_EQ(s.Left(c.count), c.result) << c.count;
        EXPECT_STREQ(s.GetText(), c.out);
    }
}

TEST(LString, LeftDoesNotLetTheCursorReadCutText) {
    LString s("ab cd ef");
    EXPECT_STREQ(s.NextToken(' ').GetText(), "ab");
    EXPECT_STREQ(s.NextToken(' ').GetText(), "cd");
    // Two tokens have moved the cursor to offset 6, past "ab cd ". The cut leaves "ab c", which
    // ends at offset 4, so a cursor that stayed put would read beyond the terminator.
    s.Left(4);
    EXPECT_TRUE(s.NextToken(' ').IsEmpty());
}

TEST(LString, GetDirectorySplitsAtTheLastBackslash) {
    const struct {
        const char *path, *dir;
    } cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir"},
        {"file.txt", ""},
        {"", ""},
        {"\\file", ""},
        {"a\\b\\", "a\\b"},
        {"a/b/c", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(LString(c.path).GetDirectory().GetText(), c.dir) << c.path;
}

// Takes a fixed number of tokens because an empty one does not mark the end: "a  b" has one
// between its two delimiters.
std::vector<std::string> Tokens(const char* text, int calls) {
    LString s(text);
    std::vector<std::string> out;
    for (int i = 0; i < calls; ++i) out.push_back(s.NextToken(' ').GetText());
    return out;
}

TEST(LString, NextToken) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Tokens("-run game", 4), (V{"-run", "game", "", ""}));
    // Text without a delimiter yields no token at all, though the piece after a last delimiter is
    // returned, as "game" is above.
    EXPECT_EQ(Tokens("one", 3), (V{"", "", ""}));
    EXPECT_EQ(Tokens("a b ", 4), (V{"a", "b", "", ""}));
    EXPECT_EQ(Tokens("a  b", 4), (V{"a", "", "b", ""}));
    EXPECT_EQ(Tokens(" x", 3), (V{"", "x", ""}));
    EXPECT_EQ(Tokens("", 2), (V{"", ""}));
}

TEST(LString, AssignmentRestartsTheCursor) {
    LString s("a b");
    s.NextToken(' ');
    s.Assign("c d");
    EXPECT_STREQ(s.NextToken(' ').GetText(), "c");
    // The copy starts reading at its own beginning, although s has already passed "c", and its
    // cursor moves apart from that of s.
    LString copy(s);
    EXPECT_STREQ(copy.NextToken(' ').GetText(), "c");
    EXPECT_STREQ(s.NextToken(' ').GetText(), "d");
}

TEST(LString, Equals) {
    EXPECT_EQ(LString("abc").Equals("abc"), 1);
    EXPECT_EQ(LString("abc").Equals("ABC"), 0);
    EXPECT_EQ(LString("abc").Equals("ab"), 0);
    // A null pointer equals nothing, not even a string that has no text itself.
    EXPECT_EQ(LString("").Equals(nullptr), 0);
    EXPECT_EQ(LString().Equals(nullptr), 0);
    EXPECT_EQ(LString("").Equals(""), 1);
}

TEST(LString, AssignCopiesDeeply) {
    LString a("first");
    LString b(a);
    a.Assign("second");
    EXPECT_STREQ(b.GetText(), "first");
    b = a;
    EXPECT_NE(b.GetBuffer(), a.GetBuffer());
    EXPECT_STREQ(b.GetText(), "second");
    a.Assign(static_cast<const char*>(nullptr));  // leaves the text
    EXPECT_STREQ(a.GetText(), "second");
    a.Assign(LString());
    EXPECT_EQ(a.IsEmpty(), 1);
}

// The source lies inside the destination's own block, so the text must be read before that block
// is released or overwritten.
TEST(LString, AssignAndAppendFromTheirOwnText) {
    LString s("abcdef");
    s.Assign(s.GetText() + 2);
    EXPECT_STREQ(s.GetText(), "cdef");
    s.Append(s);
    EXPECT_STREQ(s.GetText(), "cdefcdef");
    s = s;
    EXPECT_STREQ(s.GetText(), "cdefcdef");
    // Growing past the block while appending a part of itself.
    std::string big(120, 'x');
    LString t(big.c_str());
    // 120 characters fit a 128-byte block, but 120 + 110 = 230 do not, so the block must grow
    // while the argument points into it.
    t.Append(t.GetText() + 10);
    EXPECT_EQ(std::string(t.GetText()), big + big.substr(10));
}

TEST(LString, AppendFamily) {
    LString s;
    s.Append("ab")
        .AppendChar('c')
        .AppendInt(-42)
        .Append(LString("!"))
        .Append("")
        .Append(static_cast<const char*>(nullptr));
    EXPECT_STREQ(s.GetText(), "abc-42!");
    // INT_MIN has no positive counterpart in 32 bits, so a conversion that negates first would
    // overflow.
    s.SetInt(INT_MIN);
    EXPECT_STREQ(s.GetText(), "-2147483648");
}

TEST(LString, AppendGrowsAcrossReserveSteps) {
    LString s;
    std::string expect;
    for (int i = 0; i < 300; ++i) {
        s.AppendChar(static_cast<char>('a' + i % 26));
        expect += static_cast<char>('a' + i % 26);
        ASSERT_GT(s.GetCapacity(), s.GetLength());
    }
    EXPECT_EQ(std::string(s.GetText()), expect);
    EXPECT_EQ(s.GetCapacity(), 384);
}

// n counts the terminator, so 4 keeps three characters, and 0 and 1 both keep none. The capacity
// is rounded as in Reserve.
TEST(LString, ReserveKeepKeepsTheFirstNMinusOneCharacters) {
    const struct {
        std::int32_t n;
        const char* out;
        std::int32_t capacity;
    } cases[] = {{200, "abcdef", 256}, {4, "abc", 128}, {1, "", 128}, {0, "", 128}};
    for (const auto& c : cases) {
        LString s("abcdef");
        s.ReserveKeep(c.n);
        EXPECT_STREQ(s.GetText(), c.out) << c.n;
        EXPECT_EQ(s.GetCapacity(), c.capacity) << c.n;
    }
}

TEST(LStringList, AddStringRefusesEmptyText) {
    LStringList list;
    EXPECT_EQ(list.AddString(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(list.AddString(""), 0);
    EXPECT_EQ(list.AddString(LString()), 0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.AddString("one"), 1);
    EXPECT_EQ(list.AddString(LString("two")), 1);
    EXPECT_EQ(list.Count(), 2);
}

TEST(LStringList, FindStringIsCaseSensitiveAndReturnsTheStoredCopy) {
    LStringList list;
    char buffer[] = "C:\\games\\a.pbp";
    list.AddString(buffer);
    list.AddString("b.elf");
    buffer[0] = 'D';  // the list holds its own copy
    LString* found = list.FindString("C:\\games\\a.pbp");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, list.GetString(1));
    EXPECT_EQ(list.FindString("B.ELF"), nullptr);
    EXPECT_EQ(list.FindString(nullptr), nullptr);
    EXPECT_EQ(list.FindString(""), nullptr);
}

// With the limit at 2, adding "c" pushes out "a", and the others move down one position.
TEST(LStringList, LimitDropsTheOldestString) {
    LStringList list;
    list.limit = 2;
    for (const char* s : {"a", "b", "c"}) list.AddString(s);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_STREQ(list.GetString(1)->GetText(), "b");
    EXPECT_STREQ(list.GetString(2)->GetText(), "c");
    EXPECT_EQ(list.RemoveAt(1, 1), 1);  // released as an LString (checked by the sanitizers)
}

}  // namespace
