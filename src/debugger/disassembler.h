#pragma once

// The disassembler: one line of text per guest instruction word, from one table of
// instruction patterns searched in order, and the names of the vector unit's
// registers as its operands print them.

#include "core/types.h"

// Room for any line disassemble writes.
inline constexpr int DISASM_LINE_MAX = 200;

// Writes "AAAAAAAA WWWWWWWW mnemonic operands" for the word mem_read32(address) into
// out (at least DISASM_LINE_MAX bytes), NUL-terminated. A word no pattern matches
// shows "unknow", except the loader's hle_call of a system-function slot (0xFC000000
// plus a slot below 494), which shows "jr " and the function's name.
//
// Operand codes in a format (rs bits 21-25, rt 16-20, rd 11-15, sa 6-10, simm the
// sign-extended low half):
//   %s %J rs   %t rt   %d rd   (general register names)
//   %S %1 FPU register of bits 11-15   %T of bits 16-20   %D of bits 6-10
//   %a sa   %i simm   %I low half "0x%04X"   %C bits 6-25 "0x%05X" (syscall code)
//   %O branch target   %j jump target   %o "rs[simm]"
//   %ne ext size (rd + 1)   %ni ins size (rd - sa + 1)   %n before anything else: nothing
//   %xK %yK %zK the VFPU register of bits 16-22, 8-14 (bit 5 inverted), 0-6 as an
//               operand of kind K (see vfpu_reg_name)
//   %wc vcmp's condition (bits 0-3) by name   %wk vcst's constant (bits 16-20) by name
//   %wr vrot's lanes, e.g. "[c,-s,0]"   %wb bits 0-7, %wB bits 8-15, %wi bits 16-23 in
//   decimal   %wq the quad of a load or store   %wo its "offset(base)", offset in bytes
// Any other "%" pair is printed as it stands ("%Xq", "%2d", "%v3").
void disassemble(u32 address, char* out);

// Writes the name of VFPU register v (7 bits) as an operand of kind 's' single,
// 'p' pair, 't' triple, 'q' quad, 'm' 2x2, 'n' 3x3 or 'o' 4x4 matrix into out (at
// least 5 bytes), e.g. "S123", "C120", "R102", "M100", "E101". Returns the length
// written, or 0 for an unknown kind (nothing written).
int vfpu_reg_name(u32 v, char kind, char* out);
