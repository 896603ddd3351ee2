#pragma once

// The disassembler's instruction patterns. A word matches a record when
// (word & mask) == value; the table is searched in order and the first match wins.
// format is the operand template disassemble expands (see debugger/disassembler.h).

#include "core/types.h"

struct instruction_record {
    char mnemonic[12];
    u32 value;
    u32 mask;
    char format[40];
};

inline constexpr int INSTRUCTION_COUNT = 411;

extern const instruction_record instruction_table[INSTRUCTION_COUNT];

// Index of the first record that matches word, or -1.
int instruction_find(u32 word);
