#pragma once

// The number reader of every address box of the debugger (Go, the memory view, the
// edit dialog, the code lines' address texts).
//
// The text is lower-cased in place and leading blanks are skipped. A text that does
// not start with '0' and holds none of a-f and x is decimal (optional sign, digits,
// the rest ignored; no arithmetic). Anything else is hexadecimal: the digits start
// after the first 'x' when no operator (+ - * /) comes before it, else at the start,
// and run to the first operator (a field that runs to the end is cut to 8 characters;
// trailing blanks are dropped; a character that is no hex digit counts as 0). With an
// operator, the first one applies to the value of the rest of the text, read again by
// the same rules, so a chain is evaluated from the right: "0x10-0x2-0x1" is 15.
// Everything is modulo 2^32; a division by zero gives 0.
//
// So "0" and "08801000" are hexadecimal, "1a" is 0x1A, "0x10+4" is 0x14, "10" is ten
// and "10+4" is ten.

#include "core/types.h"

u32 ParseNumber(char* text);
