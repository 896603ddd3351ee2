/*
 * Reads typed address text as a 32-bit value: one digit field up to the first operator, then
 * recursion on the rest. The buffer is rewritten in lower case, so it must be writable; null gives
 * 0.
 */
#include "debugger/parse_number.h"

#include <cstring>

namespace {

bool is_operator(char c) {
    return c == '+' || c == '-' || c == '*' || c == '/';
}

u32 hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<u32>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<u32>(c - 'a' + 10);
    return 0;  // any other character counts as the digit 0
}

u32 parse_decimal(const char* p) {
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    u32 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<u32>(*p - '0');
    return negative ? 0u - value : value;
}

}  // namespace

u32 ParseNumber(char* text) {
    if (!text) return 0;
    for (char* c = text; *c; ++c)
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    char* p = text;
    while (*p == ' ') ++p;

    // "10+4" starts with '1' and holds no letter, so it ends here as ten; "10+a" goes on as
    // hexadecimal and gives 0x1A.
    if (*p != '0' && !std::strpbrk(text, "abcdefx")) return parse_decimal(p);

    // The hexadecimal digit field.
    const char* start = p;
    const char* x = std::strchr(p, 'x');
    if (x) {
        // In "8+0x10" the '+' stops this scan before the 'x', so the first field stays "8".
        const char* q = p;
        while (q < x && !is_operator(*q)) ++q;
        if (q == x) start = x + 1;
    }
    const char* op = start;
    while (*op && !is_operator(*op)) ++op;
    const char* end = op;
    if (!*op && end - start > 8) end = start + 8;
    while (end > start && end[-1] == ' ') --end;
    u32 value = 0;
    for (const char* c = start; c < end; ++c) value = value * 16 + hex_digit(*c);

    // The first operator anywhere in the (blank-skipped) text applies to the rest.
    char* first_op = p;
    while (*first_op && !is_operator(*first_op)) ++first_op;
    if (!*first_op) return value;
    const char which = *first_op;
    // The rest picks its own base: "0x10+10" is 16 plus decimal ten, 26.
    const u32 rest = ParseNumber(first_op + 1);
    switch (which) {
        case '+': return value + rest;
        case '-': return value - rest;
        case '*': return value * rest;
        default: return rest == 0 ? 0 : value / rest;
    }
}
