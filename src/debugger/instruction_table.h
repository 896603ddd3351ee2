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

// Patterns for the rest of the vector unit, tried after instruction_table.
inline constexpr int VFPU_EXTRA_COUNT = 77;

extern const instruction_record vfpu_extra_table[VFPU_EXTRA_COUNT];

// Index of the first record that matches word, or -1: indices below INSTRUCTION_COUNT
// are in instruction_table, the ones after it in vfpu_extra_table.
int instruction_find(u32 word);
// The record of an index instruction_find returned.
const instruction_record& instruction_at(int index);
