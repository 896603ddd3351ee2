#pragma once

// The disassembler: one line of text per guest instruction word, from one table of
// instruction patterns searched in order, and the names of the vector unit's
// registers as its operands print them.

#include "core/types.h"

// Room for any line disassemble writes.
inline constexpr int DISASM_LINE_MAX = 200;

// Writes "AAAAAAAA WWWWWWWW mnemonic operands" for the word mem_read32(address) into
// out (at least DISASM_LINE_MAX bytes), NUL-terminated.
void disassemble(u32 address, char* out);
