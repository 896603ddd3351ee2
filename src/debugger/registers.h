#pragma once

// The debugger's view of the guest registers: one number space for every register of
// the processor context, with a name, a printable line and a value each.
//
//   0-31    general registers  "zr" "at" "v0" "v1" "a0".."a3" "t0".."t7" "s0".."s7"
//                              "t8" "t9" "k0" "k1" "gp" "sp" "fp" "ra"
//   32-63   FPU registers      "f0" .. "f31"
//   64      pc, 65 lo, 66 hi
//   67-194  VFPU elements vpr[0] .. vpr[127] (no name to look up)

inline constexpr int REG_GPR = 0;
inline constexpr int REG_FPR = 32;
inline constexpr int REG_PC = 64;
inline constexpr int REG_LO = 65;
inline constexpr int REG_HI = 66;
inline constexpr int REG_VPR = 67;
inline constexpr int REG_COUNT = 195;
inline constexpr int REG_NAMED = 67;  // names exist for 0-66

// The 67 names, 4 bytes each, NUL-padded, in number order.
extern const char reg_names[REG_NAMED][4];

// 0-31, 64-66: the register as an unsigned 32-bit integer; 32-63: the FPU register
// read as a float; 67-194: the VFPU element as a float. Any other number reads 0.
double reg_value(int n);
// The register views' line: "%s 0x%08X" for 0-31 and 64-66, "fr%02d %.5f" for 32-63,
// "S%1d%1d%1d %.5f" for the VFPU elements (matrix, column, row of element n - 67).
// out holds at least 64 bytes; an unknown number writes an empty line.
void reg_text(int n, char* out);
// A register by name: a leading "r" is skipped, the rest is compared whole and
// case-sensitively with the 67 names in order ("rsp" and "sp" are sp, "rra" is ra,
// and "ra" is "a", which names nothing). The first match gives reg_value of its
// number, no match gives 0.
double reg_lookup(const char* name);
// The number of a named register as reg_lookup finds it, or -1.
int reg_find(const char* name);
