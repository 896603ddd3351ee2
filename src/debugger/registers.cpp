/*
 * Maps one number space onto the fields of the global cpu context, and names onto numbers by a
 * linear search. Lookup by name goes through reg_find and then reg_value, both of which bound
 * their input, so an unknown name or number never indexes an array.
 */
#include "debugger/registers.h"

#include <cstdio>
#include <cstring>

#include "core/cpu.h"

const char reg_names[REG_NAMED][4] = {
    "zr",  "at",  "v0",  "v1",  "a0",  "a1",  "a2",  "a3",  "t0",  "t1",  "t2",  "t3",
    "t4",  "t5",  "t6",  "t7",  "s0",  "s1",  "s2",  "s3",  "s4",  "s5",  "s6",  "s7",
    "t8",  "t9",  "k0",  "k1",  "gp",  "sp",  "fp",  "ra",  "f0",  "f1",  "f2",  "f3",
    "f4",  "f5",  "f6",  "f7",  "f8",  "f9",  "f10", "f11", "f12", "f13", "f14", "f15",
    "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24", "f25", "f26", "f27",
    "f28", "f29", "f30", "f31", "pc",  "lo",  "hi",
};

namespace {

float fpr_float(int i) {
    float f;
    // Copies the stored bits unchanged; a cast could convert the number instead of reinterpreting
    // it.
    std::memcpy(&f, &cpu.fpr[i], sizeof f);
    return f;
}

}  // namespace

double reg_value(int n) {
    // A double holds every 32-bit integer exactly, so reg_text's cast back to u32 loses nothing.
    if (n >= REG_GPR && n < REG_FPR) return cpu.gpr[n];
    if (n >= REG_FPR && n < REG_PC) return fpr_float(n - REG_FPR);
    if (n == REG_PC) return cpu.pc;
    if (n == REG_LO) return cpu.lo;
    if (n == REG_HI) return cpu.hi;
    if (n >= REG_VPR && n < REG_COUNT) return cpu.vpr[n - REG_VPR];
    return 0.0;
}

void reg_text(int n, char* out) {
    constexpr std::size_t size = 64;
    if (n >= REG_FPR && n < REG_PC) {
        std::snprintf(out, size, "fr%02d %.5f", n - REG_FPR, fpr_float(n - REG_FPR));
    } else if (n >= 0 && n < REG_NAMED) {
        std::snprintf(out, size, "%s 0x%08X", reg_names[n],
                      static_cast<unsigned>(static_cast<u32>(reg_value(n))));
    } else if (n >= REG_VPR && n < REG_COUNT) {
        const int k = n - REG_VPR;
        // Element 37 prints as S211: 37 / 16 = 2, (37 % 16) / 4 = 1, 37 % 4 = 1.
        std::snprintf(out, size, "S%1d%1d%1d %.5f", k / 16, (k % 16) / 4, k % 4,
                      static_cast<double>(cpu.vpr[k]));
    } else {
        out[0] = '\0';
    }
}

int reg_find(const char* name) {
    if (!name) return -1;
    // The names are typed as in the register views, often with an "r" before them
    // ("rsp"); that first "r" is always skipped, so ra is written "rra".
    if (name[0] == 'r') ++name;
    for (int i = 0; i < REG_NAMED; ++i)
        if (std::strcmp(name, reg_names[i]) == 0) return i;
    return -1;
}

double reg_lookup(const char* name) {
    // A result of 0 may also be a register that holds zero; reg_find tells the two apart.
    const int n = reg_find(name);
    return n < 0 ? 0.0 : reg_value(n);
}
