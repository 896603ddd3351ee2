#pragma once

/* The little C library of the guest programs: the memory and string functions the
 * compiler may call on its own, and a formatter for reports. */

#include <stdarg.h>

typedef unsigned int oru_size;

void* memcpy(void* dst, const void* src, oru_size n);
void* memset(void* dst, int value, oru_size n);
void* memmove(void* dst, const void* src, oru_size n);
int memcmp(const void* a, const void* b, oru_size n);
oru_size strlen(const char* s);
int strcmp(const char* a, const char* b);
char* strcpy(char* dst, const char* src);

/* printf-style formatting into buf (always terminated when size > 0): %d %u %x %X %s %c %%,
 * with an optional '0' flag and width (e.g. %08x). Returns the length written. */
int oru_vformat(char* buf, oru_size size, const char* fmt, va_list args);
int oru_format(char* buf, oru_size size, const char* fmt, ...);

/* Formats and writes to an open file (or a console handle); returns sceIoWrite's result. */
int oru_print(int fd, const char* fmt, ...);

/* A report collected in memory and written to a host file at the end, one
 * "key=value" line per fact the program observed. Only the main thread reports, so
 * lines from different threads never interleave. */
void report(const char* fmt, ...);
/* Writes the report to path (created or emptied); returns 1 when every byte was written. */
int report_save(const char* path);
