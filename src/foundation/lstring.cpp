/*
 * Builds and edits text through one routine, Compose, which sizes the block, copies up to two
 * source ranges into it, zeroes the rest and rewinds the cursor. Its callers pass lengths and
 * leave the terminator to that zero fill. The three members change together: the cursor is null or
 * points into the current block, so code that frees or replaces the block must reset it too. The
 * list part keeps heap copies of strings and owns a copy once Add has accepted it.
 */
#include "foundation/lstring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::int64_t kReserveStep = 128;

// The reservation for n bytes: n rounded down to the step, plus one step. -1 when
// it does not fit the 32-bit capacity.
std::int64_t ReserveAmount(std::int64_t n) {
    // Division truncates towards zero, so without this check -1 would come out as 128 instead of
    // being refused.
    if (n < 0) return -1;
    // 0 and 127 give 128, 128 gives 256. The result is larger than n, so a terminator fits even
    // when n does not count it.
    const std::int64_t amount = (n / kReserveStep) * kReserveStep + kReserveStep;
    return amount > INT32_MAX ? -1 : amount;
}

std::int64_t Length(const char* s) {
    return s ? static_cast<std::int64_t>(std::strlen(s)) : 0;
}

}  // namespace

LString::LString(const char* s) {
    if (s) Assign(s);
}

LString::LString(const LString& other) {
    if (other.text) Assign(other.text);
}

LString::LString(LString&& other) noexcept
    : text(other.text), cursor(other.cursor), capacity(other.capacity) {
    // The source gives up the block, so its destructor frees nothing. The cursor keeps its place
    // in the moved text.
    other.text = other.cursor = nullptr;
    other.capacity = 0;
}

LString& LString::operator=(const LString& other) {
    // Assigning a string to itself here leaves the cursor alone, whereas calling Assign with
    // itself rewinds it.
    if (this != &other) Assign(other);
    return *this;
}

LString& LString::operator=(LString&& other) noexcept {
    // Without this test Free would release the very block that is about to be taken over.
    if (this != &other) {
        Free();
        text = other.text;
        cursor = other.cursor;
        capacity = other.capacity;
        other.text = other.cursor = nullptr;
        other.capacity = 0;
    }
    return *this;
}

LString& LString::operator=(const char* s) {
    Assign(s);
    return *this;
}

LString::~LString() {
    Free();
}

void LString::Free() {
    std::free(text);
    text = cursor = nullptr;
    capacity = 0;
}

bool LString::Compose(std::int64_t n, const char* a, std::int64_t alen, const char* b,
                      std::int64_t blen) {
    // n is 64-bit so that sums such as len + m reach this check without overflowing. A refusal
    // also drops the old text.
    const std::int64_t amount = ReserveAmount(n);
    if (amount < 0) {
        Free();
        return false;
    }
    if (text && amount <= capacity) {
        // Reuse the block; memmove copes with sources inside it.
        if (alen && a != text) std::memmove(text, a, static_cast<std::size_t>(alen));
        // b may lie inside the block because it comes with a == text, so nothing has moved yet.
        // Appending "abc" to itself moves 3 bytes from offset 0 to offset 3.
        if (blen) std::memmove(text + alen, b, static_cast<std::size_t>(blen));
        // amount exceeds alen + blen, so at least one byte is cleared here, and that byte ends the
        // text.
        std::memset(text + alen + blen, 0, static_cast<std::size_t>(amount - alen - blen));
    } else {
        char* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(amount)));
        if (!block) {
            Free();
            return false;
        }
        // The old block stays alive until here, so the sources may point into it.
        if (alen) std::memcpy(block, a, static_cast<std::size_t>(alen));
        if (blen) std::memcpy(block + alen, b, static_cast<std::size_t>(blen));
        std::memset(block + alen + blen, 0, static_cast<std::size_t>(amount - alen - blen));
        std::free(text);
        text = block;
    }
    // Reuse can lower the recorded capacity: a 256-byte block refilled with 10 bytes counts as
    // 128, and a later request for 256 allocates again.
    capacity = static_cast<std::int32_t>(amount);
    // The old cursor may point into a freed block or into text that has been overwritten.
    cursor = text;
    return true;
}

void LString::Reserve(std::int32_t n) {
    Compose(n, nullptr, 0, nullptr, 0);
}

void LString::Assign(const char* s) {
    if (!s) return;
    const std::int64_t len = Length(s);
    Compose(len + 1, s, len, nullptr, 0);
}

void LString::Assign(const LString& other) {
    if (this == &other) {
        cursor = text;
        return;
    }
    // GetText turns a null text into "", so this string ends up with a zeroed 128-byte block. The
    // copy constructor leaves it null instead.
    Assign(other.GetText());
}

void LString::ReserveKeep(std::int32_t n) {
    std::int64_t keep = Length(text);
    // One of the n bytes stays free for the terminator: n = 5 on "abcdefgh" keeps "abcd". n = 0
    // gives -1, which the next line raises to 0.
    if (keep > static_cast<std::int64_t>(n) - 1) keep = static_cast<std::int64_t>(n) - 1;
    if (keep < 0) keep = 0;
    Compose(n, text, keep, nullptr, 0);
}

std::int32_t LString::IsEmpty() const {
    return (!text || text[0] == 0) ? 1 : 0;
}

std::int32_t LString::GetLength() const {
    return static_cast<std::int32_t>(Length(text));
}

std::int32_t LString::Equals(const char* s) const {
    // A null string does not equal "", although IsEmpty is true for both.
    if (!text || !s) return 0;
    return std::strcmp(text, s) == 0 ? 1 : 0;
}

char LString::CharAt(std::int32_t pos) const {
    // GetLength scans the whole text at each call, so a loop over CharAt takes quadratic time.
    if (!text || pos <= 0 || pos > GetLength()) return 0;
    return text[pos - 1];
}

std::int32_t LString::Find(const char* s) const {
    if (IsEmpty() || !s) return 0;
    const std::int64_t len = Length(s);
    // Searching "abc" for "abcd" stops here with 0, while "x" gives -1 below, so a match must be
    // tested with > 0.
    if (len > GetLength()) return 0;
    if (len == 0) return -1;
    const char* hit = std::strstr(text, s);
    return hit ? static_cast<std::int32_t>(hit - text) + 1 : -1;
}

LString LString::Mid(std::int32_t pos, std::int32_t count) const {
    LString result;
    const std::int32_t len = GetLength();
    if (pos <= 0 || count <= 0 || pos > len) return result;
    // The count is clipped to what is left: length 5, pos 4 and count 10 give 5 - 3 = 2
    // characters.
    std::int64_t n = static_cast<std::int64_t>(len) - (pos - 1);
    if (n > count) n = count;
    result.Compose(n + 1, text + (pos - 1), n, nullptr, 0);
    return result;
}

std::int32_t LString::Left(std::int32_t count) {
    const std::int32_t len = GetLength();
    if (count < 0) count = 0;
    // This also covers a null string, whose length is 0, so the write below does not touch a null
    // text.
    if (count >= len) return len;
    text[count] = 0;
    // A cursor beyond the new end would read the cut-off characters.
    if (cursor && cursor > text + count) cursor = nullptr;
    return count;
}

LString LString::GetDirectory() const {
    LString result;
    if (IsEmpty()) return result;
    const char* sep = std::strrchr(text, '\\');
    if (!sep) return result;
    const std::int64_t n = sep - text;
    result.Compose(n + 1, text, n, nullptr, 0);
    return result;
}

// "a,b" yields "a", then "b", then empty results. "a,,b" yields an empty token in the middle, so
// an empty result does not prove that the text is used up.
LString LString::NextToken(char separator) {
    LString result;
    if (!cursor) return result;
    const char* p = separator ? std::strchr(cursor, separator) : nullptr;
    if (p) {
        const std::int64_t n = p - cursor;
        result.Compose(n + 1, cursor, n, nullptr, 0);
        // A separator at the very end finishes the walk: "a," yields "a" and no further token.
        cursor = p[1] ? const_cast<char*>(p + 1) : nullptr;
    } else if (cursor != text) {
        result.Assign(cursor);
        cursor = nullptr;
    }
    return result;
}

void LString::SetInt(std::int32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    Assign(buf);
}

LString& LString::Append(const char* s) {
    const std::int64_t m = Length(s);
    // Appending nothing keeps the cursor; other appends go through Compose and rewind it.
    if (m == 0) return *this;
    const std::int64_t len = Length(text);
    // The terminator is not counted in n; the rounding supplies it. 120 + 8 characters reserve 256
    // bytes.
    Compose(len + m, text, len, s, m);
    return *this;
}

LString& LString::Append(const LString& other) {
    return Append(other.text);
}

LString& LString::AppendChar(char c) {
    const char s[2] = {c, 0};
    return Append(s);
}

LString& LString::AppendInt(std::int32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    return Append(buf);
}

LStringList::~LStringList() {
    // This cannot wait for the base destructor, because by then virtual calls no longer reach this
    // class's FreeObject.
    Clear();
}

void LStringList::FreeObject(void* payload) {
    // The cast and the delete are valid only for payloads made with new as LString, as AddString
    // makes them.
    delete static_cast<LString*>(payload);
}

std::int32_t LStringList::AddString(const char* s) {
    if (!s || !s[0]) return 0;
    LString* copy = new (std::nothrow) LString(s);
    if (!copy) return 0;
    if (copy->IsEmpty()) {  // the heap could not hold the copy
        delete copy;
        return 0;
    }
    const std::int32_t added = Add(copy);
    if (!added) delete copy;  // not taken by the list
    return added;
}

std::int32_t LStringList::AddString(const LString& s) {
    return AddString(s.GetText());
}

LString* LStringList::FindString(const char* s) {
    if (!s) return nullptr;
    LListNode* pos = nullptr;
    // The walk ends on a null position, not on a null payload, which is merely skipped.
    for (void* p = First(pos); pos; p = Next(&pos)) {
        LString* str = static_cast<LString*>(p);
        if (str && str->Equals(s)) return str;
    }
    return nullptr;
}
