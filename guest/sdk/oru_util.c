/* The little C library of the guest programs. */

#include "oru_util.h"

#include "oru_guest.h"

void* memcpy(void* dst, const void* src, oru_size n) {
    u8* d = dst;
    const u8* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, oru_size n) {
    u8* d = dst;
    const u8* s = src;
    /* The direction matters when the ranges overlap. With dst below src, copying upwards reads
       each source byte before it is overwritten; otherwise the copy runs from the last byte down,
       where n has already been decremented when it is used as the index. */
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

void* memset(void* dst, int value, oru_size n) {
    u8* d = dst;
    while (n--) *d++ = (u8)value;
    return dst;
}

int memcmp(const void* a, const void* b, oru_size n) {
    const u8* x = a;
    const u8* y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}

oru_size strlen(const char* s) {
    oru_size n = 0;
    while (s[n]) ++n;
    return n;
}

int strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    /* Comparing as unsigned bytes makes characters from 0x80 up sort after ASCII, whatever the
       signedness of char. */
    return (u8)*a - (u8)*b;
}

char* strcpy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

/* length counts every character produced, including those that did not fit, so it can exceed size. */
typedef struct out_buffer {
    char* buf;
    oru_size size;
    oru_size length;
} out_buffer;

/* Stores a character only while one byte stays free for the terminator: with size 8, indexes 0 to
   6 are filled. Size 0 stores nothing, but the count still advances. */
static void put(out_buffer* out, char c) {
    if (out->length + 1 < out->size) out->buf[out->length] = c;
    ++out->length;
}

/* Unsigned number in base 10 or 16, padded to width. Only 32-bit division by constants:
 * the guest has no 64-bit helpers. */
static void put_number(out_buffer* out, u32 value, int base, int upper, int width, char pad,
                       int negative) {
    char digits[12];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    /* Digits come out lowest first and are emitted in reverse below. Testing after the first pass
       makes 0 print as one digit. */
    do {
        digits[n++] = set[base == 16 ? (value & 15) : (value % 10)];
        value = base == 16 ? value >> 4 : value / 10;
    } while (value);
    int length = n + (negative ? 1 : 0);
    /* The sign goes before zero padding but after space padding: -42 in width 5 gives "-0042" or "
       -42". */
    if (negative && pad == '0') put(out, '-');
    for (; length < width; ++length) put(out, pad);
    if (negative && pad != '0') put(out, '-');
    while (n) put(out, digits[--n]);
}

int oru_vformat(char* buf, oru_size size, const char* fmt, va_list args) {
    out_buffer out = {buf, size, 0};
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            put(&out, *fmt);
            continue;
        }
        ++fmt;
        char pad = ' ';
        int width = 0;
        if (*fmt == '0') {
            pad = '0';
            ++fmt;
        }
        while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
        switch (*fmt) {
            case 'd': {
                int v = va_arg(args, int);
                /* Negating in unsigned arithmetic keeps the lowest int defined: -2147483648
                   becomes 2147483648. */
                u32 magnitude = v < 0 ? 0u - (u32)v : (u32)v;
                put_number(&out, magnitude, 10, 0, width, pad, v < 0);
                break;
            }
            case 'u': put_number(&out, va_arg(args, u32), 10, 0, width, pad, 0); break;
            case 'x': put_number(&out, va_arg(args, u32), 16, 0, width, pad, 0); break;
            case 'X': put_number(&out, va_arg(args, u32), 16, 1, width, pad, 0); break;
            case 'c': put(&out, (char)va_arg(args, int)); break;
            case 's': {
                const char* s = va_arg(args, const char*);
                if (!s) s = "(null)";
                int length = (int)strlen(s);
                /* Strings are padded with spaces even when the '0' flag is given. */
                for (; length < width; ++length) put(&out, ' ');
                while (*s) put(&out, *s++);
                break;
            }
            case '%': put(&out, '%'); break;
            /* A format ending inside a conversion steps back one, so the loop's increment lands on
               the terminator again instead of passing it. */
            case 0: --fmt; break;
            default:
                put(&out, '%');
                put(&out, *fmt);
                break;
        }
    }
    if (size) buf[out.length < size ? out.length : size - 1] = 0;
    return (int)out.length;
}

int oru_format(char* buf, oru_size size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = oru_vformat(buf, size, fmt, args);
    va_end(args);
    return n;
}

int oru_print(int fd, const char* fmt, ...) {
    char line[512];
    va_list args;
    va_start(args, fmt);
    int n = oru_vformat(line, sizeof line, fmt, args);
    va_end(args);
    /* The formatter returns the untruncated length, so a long line is cut to the 511 characters
       actually held. */
    if (n > (int)sizeof line - 1) n = sizeof line - 1;
    return sceIoWrite(fd, line, (u32)n);
}

static char report_text[16384];
/* Excludes the terminator and stays at or below 16383, so room in report() is at least 1. */
static oru_size report_length;

void report(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    oru_size room = sizeof report_text - report_length;
    int n = oru_vformat(report_text + report_length, room, fmt, args);
    va_end(args);
    /* On truncation, advance only by what was stored, leaving the next write on the terminator. */
    report_length += (oru_size)n < room ? (oru_size)n : room - 1;
    /* The newline needs room for itself and a new terminator; once the buffer is full it is
       dropped. */
    if (report_length + 1 < sizeof report_text) {
        report_text[report_length++] = '\n';
        report_text[report_length] = 0;
    }
}

int report_save(const char* path) {
    int fd = sceIoOpen(path, IO_WRONLY | IO_CREAT | IO_TRUNC, 0777);
    if (fd < 0) return 0;
    int written = sceIoWrite(fd, report_text, report_length);
    sceIoClose(fd);
    /* A short write or a negative result counts as failure. */
    return written == (int)report_length;
}
