#pragma once

// The VFPU register file as instructions see it. vpr holds eight 4x4 matrices, row y
// and column x of matrix m at vpr[m*16 + 4*y + x]. A 7-bit register number names a
// single element, a 2-4 lane vector running down a column (C form) or along a row
// (R form), or the top-left block of a matrix:
//   bits 0-1  column x (vectors: the column of a C form, the row of an R form)
//   bits 2-4  matrix m
//   bit 5     singles: row bit 0; vectors: 0 C form, 1 R form
//   bit 6     singles: row bit 1; vectors: selects the first lane (pairs 0/2, triples 0/1)
// Operand fields: vd bits 0-6, vs bits 8-14, vt bits 16-22; the size code
// (0 single, 1 pair, 2 triple, 3 quad) is bit 7 + 2 x bit 15.

#include <cstddef>

#include "core/types.h"

struct vfpu_operand {
    u32 index;   // vpr index of lane 0
    u32 stride;  // lane i is vpr[index + i * stride]
};

// The one place that turns a register number and a size code into elements. Every
// lane it yields stays inside the register's own matrix.
constexpr vfpu_operand vfpu_locate(u32 v, u32 size_code) {
    const u32 x = v & 3;
    const u32 base = ((v >> 2) & 7) * 16;
    const u32 b6 = (v >> 6) & 1;
    switch (size_code & 3) {
        case 0: return {base + 4 * ((v >> 5) & 3) + x, 1};
        case 1: {
            const u32 s0 = 2 * b6;
            return (v & 0x20) ? vfpu_operand{base + 4 * x + s0, 1}
                              : vfpu_operand{base + x + 4 * s0, 4};
        }
        case 2:
            return (v & 0x20) ? vfpu_operand{base + 4 * x + b6, 1}
                              : vfpu_operand{base + x + 4 * b6, 4};
        default:  // quads always start at lane 0; bit 6 is ignored
            return (v & 0x20) ? vfpu_operand{base + 4 * x, 1} : vfpu_operand{base + x, 4};
    }
}

// First element of the matrix a matrix operand names (only bits 2-4 count).
constexpr u32 vfpu_matrix_base(u32 v) {
    return ((v >> 2) & 7) * 16;
}

constexpr u32 vfpu_vd(u32 instr) {
    return instr & 0x7F;
}
constexpr u32 vfpu_vs(u32 instr) {
    return (instr >> 8) & 0x7F;
}
constexpr u32 vfpu_vt(u32 instr) {
    return (instr >> 16) & 0x7F;
}
constexpr u32 vfpu_size_code(u32 instr) {
    return ((instr >> 7) & 1) | ((instr >> 14) & 2);
}

// Operand kinds are the disassembler's format letters: 's' single, 'p' pair,
// 't' triple, 'q' quad, 'm' 2x2, 'n' 3x3 and 'o' 4x4 matrix.
constexpr char vfpu_kind(u32 size_code, bool matrix) {
    return (matrix ? "smno" : "sptq")[size_code & 3];
}

// Writes the name of register v as an operand of the given kind ("S123", "C120",
// "R102", "M100", "E101") and returns its length; an unknown kind, or a buffer too
// small for the name and its NUL, writes nothing and returns 0.
int vfpu_reg_name(u32 v, char kind, char* out, std::size_t out_size);

// The debugger's line for element vpr[k]: "S%1d%1d%1d %.5f" with matrix, storage row
// and position in the row, then the value. Returns the length written (cut to fit
// out_size); k above 127 writes an empty string and returns 0.
int vfpu_element_label(u32 k, float value, char* out, std::size_t out_size);
