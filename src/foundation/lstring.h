#pragma once

// LString: the text type of the system. A growable, zero-terminated 8-bit text in one
// heap block, with 1-based positions and a read cursor for splitting the text into
// tokens. A string that never held text has a null block and behaves as the empty
// text. LStringList is a list of owned LString objects.
//
// Storage: every reservation of n bytes takes (n rounded down to a multiple of 128)
// + 128 bytes, so at least one zero byte always follows the n asked for. When the
// heap cannot supply a block the string is left null; nothing is reported.

#include <cstdint>

#include "foundation/llist.h"

class LString {
public:
    LString() = default;
    LString(const char* s);  // NOLINT: implicit on purpose, strings are built from text
    LString(const LString& other);
    LString(LString&& other) noexcept;
    LString& operator=(const LString& other);
    LString& operator=(LString&& other) noexcept;
    LString& operator=(const char* s);
    ~LString();

    // Discards the text and makes room for n bytes (see the storage rule); the cursor
    // returns to the start. A negative n, or one too large to round, leaves the
    // string null.
    void Reserve(std::int32_t n);
    // Copies the text (the cursor returns to the start); null leaves the string as it is.
    void Assign(const char* s);
    // Copies the other string's text; a null text gives the empty string.
    void Assign(const LString& other);
    // Makes room for n bytes while keeping the first n - 1 characters of the text;
    // used before a host call fills GetBuffer() directly.
    void ReserveKeep(std::int32_t n);

    std::int32_t IsEmpty() const;
    std::int32_t GetLength() const;
    // 1 only when both texts are non-null and equal (case-sensitive).
    std::int32_t Equals(const char* s) const;
    // The character at a 1-based position; 0 outside the text.
    char CharAt(std::int32_t pos) const;
    // 1-based position of the first occurrence; -1 when absent or s is empty; 0 when
    // this string is empty, s is null or s is longer than this string.
    std::int32_t Find(const char* s) const;
    // Up to count characters from the 1-based position; empty past the end.
    LString Mid(std::int32_t pos, std::int32_t count) const;
    // Keeps the first count characters; returns the resulting length.
    std::int32_t Left(std::int32_t count);
    // The text before the last backslash; empty when there is none.
    LString GetDirectory() const;
    // The next token up to the separator, moving the cursor past it. A text holding
    // no separator at all yields no token (empty results).
    LString NextToken(char separator);
    void SetInt(std::int32_t value);
    LString& Append(const char* s);
    LString& Append(const LString& other);
    LString& AppendChar(char c);
    LString& AppendInt(std::int32_t value);

    // The text, or "" when the string is null: always safe to pass on.
    const char* GetText() const { return text ? text : ""; }
    // The raw block (null when the string is null), GetCapacity() bytes long.
    char* GetBuffer() { return text; }
    std::int32_t GetCapacity() const { return capacity; }

private:
    // Rebuilds the block as Reserve(n) would and fills it with a[0..alen) followed
    // by b[0..blen) (alen + blen <= n). The sources may lie inside the current block;
    // b is only given together with a == text. Returns false when the string became
    // null.
    bool Compose(std::int64_t n, const char* a, std::int64_t alen, const char* b,
                 std::int64_t blen);
    void Free();

    char* text = nullptr;
    char* cursor = nullptr;
    std::int32_t capacity = 0;
};

// A list of LString objects owned by the list (allocated with new).
class LStringList : public LList {
public:
    LStringList() : LList(-1) {}
    ~LStringList() override;

    void FreeObject(void* payload) override;

    // Appends a copy; null or empty text is refused (0). Returns Add's result.
    std::int32_t AddString(const char* s);
    std::int32_t AddString(const LString& s);
    // The first stored string equal to s (case-sensitive), or null.
    LString* FindString(const char* s);
    // The string at a 1-based index, or null.
    LString* GetString(std::uint32_t index) { return static_cast<LString*>(GetAt(index)); }
};
