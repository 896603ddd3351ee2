/*
 * Carries out memory, string, number and formatting calls for the guest directly on the host.
 * Handlers take their arguments from the guest registers, leave any result in register 2 and
 * return the call's cost in cycles. Lengths are clipped or measured under a limit first, so a wild
 * guest value still ends in a finite loop. Several operations use the host's own routines inside
 * RAM and fall back to byte accessors elsewhere. The sprintf pair builds the whole text in a host
 * string before storing it. No state is kept between calls.
 */
#include "kernel/sysclib.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/syscall_table.h"

namespace {

constexpr i32 BASE_COST = 50;

// Returns a reference, so it both reads arguments (from register 4 on) and stores the result
// (register 2).
u32& reg(int i) {
    return cpu.gpr[i];
}

// A length of -1 arrives as 0xFFFFFFFF and becomes 0x02000000.
u32 clip(u32 n) {
    return n < SYSCLIB_MAX_BYTES ? n : SYSCLIB_MAX_BYTES;
}

// 100 bytes cost 50 + 6 = 56; even the largest clipped length gives 2097202, well inside i32.
i32 cost(u32 bytes) {
    return BASE_COST + static_cast<i32>(bytes / 16);
}

// Copies n bytes from src to dst as memmove does (overlap allowed).
void move_bytes(u32 dst, u32 src, u32 n) {
    if (mem_ram_range_ok(dst, n) && mem_ram_range_ok(src, n)) {
        std::memmove(mem_ram_ptr(dst), mem_ram_ptr(src), n);
    } else if (dst <= src || dst - src >= n) {
        for (u32 i = 0; i < n; ++i) mem_write8(dst + i, mem_read8(src + i));
    } else {
        // Here dst lies inside the source range, so an ascending copy would overwrite bytes not
        // yet read. With src 100, dst 104 and n 16, the first store would destroy source byte 4;
        // going from byte 15 down to 0 reads it in time.
        for (u32 i = n; i-- > 0;) mem_write8(dst + i, mem_read8(src + i));
    }
}

// The length of the string at s, at most limit.
u32 string_length(u32 s, u32 limit) {
    if (mem_ram_range_ok(s, 1)) {
        // The host search must not run past the end of RAM: 16 bytes before it, a limit of 100
        // searches only 16.
        const u32 room = MEM_RAM_END - s;
        const u32 in_ram = room < limit ? room : limit;
        const void* z = std::memchr(mem_ram_ptr(s), 0, in_ram);
        if (z) return static_cast<u32>(static_cast<const u8*>(z) - mem_ram_ptr(s));
        // No zero in the window settles the answer only if the window covered the whole limit.
        // Otherwise the string reaches the end of RAM, and the loop below recounts it through the
        // accessors.
        if (in_ram == limit) return limit;
    }
    u32 n = 0;
    while (n < limit && mem_read8(s + n)) ++n;
    return n;
}

i32 sys_memset() {
    const u32 dst = reg(4), n = clip(reg(6));
    const u8 c = static_cast<u8>(reg(5));
    if (mem_ram_range_ok(dst, n))
        std::memset(mem_ram_ptr(dst), c, n);
    else
        for (u32 i = 0; i < n; ++i) mem_write8(dst + i, c);
    reg(2) = dst;
    return cost(n);
}

i32 sys_bzero() {
    const u32 dst = reg(4), n = clip(reg(5));
    if (mem_ram_range_ok(dst, n))
        std::memset(mem_ram_ptr(dst), 0, n);
    else
        for (u32 i = 0; i < n; ++i) mem_write8(dst + i, 0);
    // Register 2 keeps its old value, since bzero returns nothing; bcopy does the same.
    return cost(n);
}

i32 sys_memmove() {
    const u32 n = clip(reg(6));
    move_bytes(reg(4), reg(5), n);
    reg(2) = reg(4);
    return cost(n);
}

i32 sys_bcopy() {
    const u32 n = clip(reg(6));
    // bcopy takes the source first, the reverse of memmove, hence the swapped registers.
    move_bytes(reg(5), reg(4), n);
    return cost(n);
}

i32 sys_memcmp() {
    const u32 a = reg(4), b = reg(5), n = clip(reg(6));
    i32 r = 0;
    u32 i = 0;
    // The increment still runs after the differing byte, so a difference at index 3 is charged as
    // 4 bytes compared.
    for (; i < n && r == 0; ++i)
        r = static_cast<i32>(mem_read8(a + i)) - static_cast<i32>(mem_read8(b + i));
    reg(2) = static_cast<u32>(r);
    return cost(i);
}

i32 sys_memchr() {
    const u32 s = reg(4), n = clip(reg(6));
    // The character arrives as a full word, and only its low byte can match: -1 searches for 0xFF.
    const u32 c = reg(5) & 0xFF;
    reg(2) = 0;
    u32 i = 0;
    for (; i < n; ++i) {
        if (mem_read8(s + i) == c) {
            reg(2) = s + i;
            break;
        }
    }
    return cost(i);
}

i32 sys_strlen() {
    const u32 n = string_length(reg(4), SYSCLIB_MAX_BYTES);
    reg(2) = n;
    return cost(n);
}

i32 sys_strnlen() {
    const u32 n = string_length(reg(4), clip(reg(5)));
    reg(2) = n;
    return cost(n);
}

i32 sys_strcpy() {
    const u32 dst = reg(4), src = reg(5);
    // One byte less than the cap leaves room for the terminator. The length is fixed before the
    // copy, so overlapping strings cannot change it midway.
    const u32 n = string_length(src, SYSCLIB_MAX_BYTES - 1);
    move_bytes(dst, src, n);
    mem_write8(dst + n, 0);
    reg(2) = dst;
    return cost(n);
}

// strncpy: the string, then zeros up to n bytes.
i32 sys_strncpy() {
    const u32 dst = reg(4), src = reg(5), n = clip(reg(6));
    const u32 len = string_length(src, n);
    // A source of n bytes or more gives len equal to n, so nothing is filled and no terminator is
    // written. "abc" with n 5 gives three letters and two zeros.
    move_bytes(dst, src, len);
    for (u32 i = len; i < n; ++i) mem_write8(dst + i, 0);
    reg(2) = dst;
    return cost(n);
}

i32 sys_strcat() {
    const u32 dst = reg(4), src = reg(5);
    // The cap is shared out: half for the text already in dst, half less one for the appended
    // text, and the last byte for the terminator.
    const u32 at = string_length(dst, SYSCLIB_MAX_BYTES / 2);
    const u32 n = string_length(src, SYSCLIB_MAX_BYTES / 2 - 1);
    move_bytes(dst + at, src, n);
    mem_write8(dst + at + n, 0);
    reg(2) = dst;
    return cost(at + n);
}

i32 sys_strncat() {
    const u32 dst = reg(4), src = reg(5);
    const u32 at = string_length(dst, SYSCLIB_MAX_BYTES / 2);
    const u32 limit = clip(reg(6));
    // The count limits only what is taken from src; the terminator comes on top. Appending "hello"
    // to "ab" with a count of 3 gives "abhel" and a zero.
    const u32 n = string_length(src, limit < SYSCLIB_MAX_BYTES / 2 ? limit : SYSCLIB_MAX_BYTES / 2);
    move_bytes(dst + at, src, n);
    mem_write8(dst + at + n, 0);
    reg(2) = dst;
    return cost(at + n);
}

// strcmp and strncmp: the difference of the first bytes that differ (unsigned).
i32 compare_strings(u32 a, u32 b, u32 n) {
    u32 i = 0;
    i32 r = 0;
    for (; i < n; ++i) {
        const u32 x = mem_read8(a + i), y = mem_read8(b + i);
        r = static_cast<i32>(x) - static_cast<i32>(y);
        // A zero x with r at 0 means both strings end here, so they are equal. Without this test
        // the loop would compare whatever lies behind the terminators.
        if (r != 0 || x == 0) break;
    }
    reg(2) = static_cast<u32>(r);
    return cost(i);
}

i32 sys_strcmp() {
    return compare_strings(reg(4), reg(5), SYSCLIB_MAX_BYTES);
}

i32 sys_strncmp() {
    return compare_strings(reg(4), reg(5), clip(reg(6)));
}

// strchr finds the terminator too when c is 0.
i32 sys_strchr() {
    const u32 s = reg(4), c = reg(5) & 0xFF;
    reg(2) = 0;
    u32 i = 0;
    for (; i < SYSCLIB_MAX_BYTES; ++i) {
        const u32 b = mem_read8(s + i);
        // The match is tested before the end of the string, which is what lets c = 0 return the
        // terminator's address.
        if (b == c) {
            reg(2) = s + i;
            break;
        }
        if (b == 0) break;
    }
    return cost(i);
}

i32 sys_strrchr() {
    const u32 s = reg(4), c = reg(5) & 0xFF;
    const u32 n = string_length(s, SYSCLIB_MAX_BYTES - 1);
    reg(2) = 0;
    // Starts on the terminator at index n, so c = 0 yields s + n, then walks down to the first
    // byte.
    for (u32 i = n + 1; i-- > 0;) {
        if (mem_read8(s + i) == c) {
            reg(2) = s + i;
            break;
        }
    }
    return cost(n);
}

// strstr: a naive search, its work bounded by the two lengths' product capped.
i32 sys_strstr() {
    const u32 s = reg(4), w = reg(5);
    const u32 n = string_length(s, SYSCLIB_MAX_BYTES);
    const u32 m = string_length(w, 4096);
    reg(2) = 0;
    u64 work = 0;
    // A w longer than s makes no pass and leaves 0; an empty w matches at once and returns s.
    // Reaching the work cap also ends the search with 0.
    for (u32 i = 0; i + m <= n && work < SYSCLIB_MAX_BYTES; ++i) {
        u32 j = 0;
        while (j < m && mem_read8(s + i + j) == mem_read8(w + j)) ++j;
        // The extra 1 charges a position even when its first byte differs, so work grows on each
        // pass.
        work += j + 1;
        if (j == m) {
            reg(2) = s + i;
            break;
        }
    }
    return cost(static_cast<u32>(work));
}

// The guest text at s, at most 255 bytes (a number is never longer).
std::string number_text(u32 s) {
    const u32 n = string_length(s, 255);
    std::string t(n, '\0');
    for (u32 i = 0; i < n; ++i) t[i] = static_cast<char>(mem_read8(s + i));
    return t;
}

// strtol and strtoul on 32-bit longs: out-of-range values saturate.
template <bool Signed>
i32 sys_strto() {
    const u32 s = reg(4), end = reg(5);
    const i32 base = static_cast<i32>(reg(6));
    const std::string t = number_text(s);
    // The host functions define only base 0 and bases 2 to 36. Refusing the rest here means stop
    // is set whenever the code below uses it.
    if (base < 0 || base == 1 || base > 36) {
        reg(2) = 0;
        if (end) mem_write32(end, s);
        return cost(0);
    }
    char* stop = nullptr;
    u32 value;
    if (Signed) {
        const long long v = std::strtoll(t.c_str(), &stop, base);
        // The host saturates at 64 bits, then this clamps to 32: "3000000000" gives 0x7FFFFFFF and
        // "-3000000000" gives 0x80000000.
        value = static_cast<u32>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
    } else {
        const unsigned long long v = std::strtoull(t.c_str(), &stop, base);
        // strtoull negates a leading '-' in 64 bits; wrap it into 32 as the guest's would.
        const bool negative = t.find('-') != std::string::npos && stop != t.c_str() &&
                              t.find('-') < static_cast<size_t>(stop - t.c_str());
        // "-1" comes back as 2^64 - 1, so its magnitude is 1 and the value 0xFFFFFFFF.
        // "-4294967296" has a magnitude above UINT_MAX and saturates.
        const unsigned long long magnitude = negative ? 0 - v : v;
        value = magnitude > UINT_MAX ? UINT_MAX
                                     : static_cast<u32>(negative ? 0 - magnitude : magnitude);
    }
    reg(2) = value;
    // The host pointer becomes a guest address by its offset: "  42abc" in base 10 stores s + 4,
    // and text without a number stores s.
    if (end) mem_write32(end, s + static_cast<u32>(stop - t.c_str()));
    return cost(static_cast<u32>(t.size()));
}

i32 sys_toupper() {
    const u32 c = reg(4);
    // The unsigned comparison lets -1 and codes outside a to z through unchanged.
    reg(2) = c >= 'a' && c <= 'z' ? c - 32 : c;
    return BASE_COST;
}

i32 sys_tolower() {
    const u32 c = reg(4);
    reg(2) = c >= 'A' && c <= 'Z' ? c + 32 : c;
    return BASE_COST;
}

// ---- sprintf ----------------------------------------------------------------------

// The variadic arguments: the eight argument registers of the handheld's EABI
// (a0-a3, t0-t3) after the fixed ones, then the caller's stack from sp on.
struct guest_args {
    // Index of the next argument word counted from a0, fixed arguments included. Index 7 is t3,
    // and index 8 is the word at sp.
    u32 next;
    u32 word() {
        const u32 i = next++;
        if (i < 4) return reg(4 + static_cast<int>(i));
        if (i < 8) return reg(8 + static_cast<int>(i) - 4);
        return mem_read32(reg(29) + 4 * (i - 8));
    }
};

// Formats the guest format text at fmt: %d %i %u %x %X %o %c %s %p %%, with the
// flags "-+ 0#", a width and a precision (numbers or '*'), and the l, h and ll
// sizes (ll takes an aligned register pair). Output beyond limit bytes is dropped.
std::string format(u32 fmt, guest_args& args, u32 limit) {
    std::string out;
    const u32 len = string_length(fmt, 4096);
    for (u32 i = 0; i < len && out.size() < limit; ++i) {
        const char c = static_cast<char>(mem_read8(fmt + i));
        if (c != '%') {
            out += c;
            continue;
        }
        // Each directive is rebuilt from recognised pieces and passed to the host's snprintf with
        // one value, so the guest's format text is never used as a host format itself.
        std::string directive = "%";
        // Looks one character ahead: i stays on the last character consumed, and the end of the
        // text reads as 0.
        auto peek = [&] { return i + 1 < len ? static_cast<char>(mem_read8(fmt + i + 1)) : '\0'; };
        while (std::strchr("-+ 0#", peek()) && peek()) directive += peek(), ++i;
        auto number = [&] {
            if (peek() == '*') {
                ++i;
                // The remainder keeps the number between -1023 and 1023, so the padding fits buf.
                // A negative width puts its minus sign into the directive, where it works as the
                // left-align flag.
                directive += std::to_string(static_cast<i32>(args.word()) % 1024);
                return;
            }
            std::string digits;
            while (std::isdigit(static_cast<unsigned char>(peek()))) digits += peek(), ++i;
            if (!digits.empty())
                directive += std::to_string(std::atoi(digits.substr(0, 4).c_str()));
        };
        number();
        if (peek() == '.') {
            directive += '.';
            ++i;
            number();
        }
        int longs = 0;
        // Sizes are left out of the directive because a host long may be 64 bits while the guest's
        // is 32. Only the count of l matters later.
        while (peek() == 'l' || peek() == 'h' || peek() == 'z') {
            if (peek() == 'l') ++longs;
            ++i;
        }
        const char conv = peek();
        ++i;
        char buf[1200];
        buf[0] = 0;
        switch (conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                if (longs >= 2) {
                    if (args.next & 1) ++args.next;  // a 64-bit value takes an even pair
                    // The low word comes first. In sprintf, a leading %lld uses a2 and a3; after
                    // one %d the index is 3, so a3 is skipped and t0 and t1 are used.
                    const u64 lo = args.word();
                    const u64 v = lo | static_cast<u64>(args.word()) << 32;
                    std::snprintf(buf, sizeof buf, (directive + "ll" + conv).c_str(), v);
                } else {
                    std::snprintf(buf, sizeof buf, (directive + conv).c_str(), args.word());
                }
                break;
            }
            case 'c':
                std::snprintf(buf, sizeof buf, (directive + 'c').c_str(),
                              static_cast<int>(args.word() & 0xFF));
                break;
            case 'p': std::snprintf(buf, sizeof buf, "0x%08x", args.word()); break;
            case 's': {
                const u32 s = args.word();
                std::string text;
                // The guest string is copied out because the host cannot follow a guest address; a
                // null pointer prints as "(null)".
                const u32 n = s ? string_length(s, 1024) : 0;
                for (u32 k = 0; k < n; ++k) text += static_cast<char>(mem_read8(s + k));
                if (!s) text = "(null)";
                std::snprintf(buf, sizeof buf, (directive + 's').c_str(), text.c_str());
                break;
            }
            case '%': buf[0] = '%', buf[1] = 0; break;
            default:
                // An unknown conversion is output as text and takes no value of its own. A lone %
                // at the end of the format has conv 0 and comes out as "%".
                out += directive;
                if (conv) out += conv;
                continue;
        }
        out += buf;
    }
    // The loop checks the limit only between pieces, so the last directive may overshoot it.
    if (out.size() > limit) out.resize(limit);
    return out;
}

// Writes text and its terminator (at most size bytes in all, size 0 writing nothing).
void put_text(u32 dst, const std::string& text, u32 size) {
    // With size 0, size - 1 would wrap to 0xFFFFFFFF and let the whole text through.
    if (size == 0) return;
    const u32 n =
        static_cast<u32>(text.size()) < size - 1 ? static_cast<u32>(text.size()) : size - 1;
    for (u32 i = 0; i < n; ++i) mem_write8(dst + i, static_cast<u8>(text[i]));
    mem_write8(dst + n, 0);
}

// The formatted length is at most 64 KiB: no guest buffer for sprintf is larger.
constexpr u32 FORMAT_MAX = 0x10000;

i32 sys_sprintf() {
    guest_args args{2};
    // Formatting finishes before the first store, so a %s argument that overlaps the destination
    // is read with its old contents.
    const std::string text = format(reg(5), args, FORMAT_MAX);
    put_text(reg(4), text, FORMAT_MAX + 1);
    reg(2) = static_cast<u32>(text.size());
    return cost(static_cast<u32>(text.size()));
}

i32 sys_snprintf() {
    guest_args args{3};
    const std::string text = format(reg(6), args, FORMAT_MAX);
    put_text(reg(4), text, clip(reg(5)));
    // The length before trimming to the guest's buffer: "abcdef" with size 4 stores "abc" and
    // returns 6, which shows the guest that text was cut.
    reg(2) = static_cast<u32>(text.size());
    return cost(static_cast<u32>(text.size()));
}

}  // namespace

void install_sysclib_handlers() {
    syscall_set_handler("memset", sys_memset);
    // memcpy shares the memmove handler, so overlapping copies give the memmove result under
    // either name.
    syscall_set_handler("memcpy", sys_memmove);
    syscall_set_handler("memmove", sys_memmove);
    syscall_set_handler("memcmp", sys_memcmp);
    syscall_set_handler("memchr", sys_memchr);
    syscall_set_handler("bzero", sys_bzero);
    syscall_set_handler("bcopy", sys_bcopy);
    syscall_set_handler("strlen", sys_strlen);
    syscall_set_handler("strnlen", sys_strnlen);
    syscall_set_handler("strcpy", sys_strcpy);
    syscall_set_handler("strncpy", sys_strncpy);
    syscall_set_handler("strcat", sys_strcat);
    syscall_set_handler("strncat", sys_strncat);
    syscall_set_handler("strcmp", sys_strcmp);
    syscall_set_handler("strncmp", sys_strncmp);
    syscall_set_handler("strchr", sys_strchr);
    syscall_set_handler("strrchr", sys_strrchr);
    syscall_set_handler("strstr", sys_strstr);
    syscall_set_handler("strtol", sys_strto<true>);
    syscall_set_handler("strtoul", sys_strto<false>);
    syscall_set_handler("toupper", sys_toupper);
    syscall_set_handler("tolower", sys_tolower);
    syscall_set_handler("sprintf", sys_sprintf);
    syscall_set_handler("snprintf", sys_snprintf);
}
