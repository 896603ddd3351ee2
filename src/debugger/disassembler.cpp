#include "debugger/disassembler.h"

#include <cstdarg>
#include <cstdio>

#include "core/memory.h"
#include "core/vfpu_regs.h"
#include "debugger/instruction_table.h"
#include "debugger/registers.h"
#include "kernel/syscall_table.h"

int vfpu_reg_name(u32 v, char kind, char* out) {
    return vfpu_reg_name(v, kind, out, 5);
}

namespace {

// Appends to a line without ever passing its end; text that does not fit is cut.
class line_writer {
public:
    line_writer(char* out, int size) : p_(out), end_(out + size - 1) { *p_ = '\0'; }

    void put(char c) {
        if (p_ < end_) {
            *p_++ = c;
            *p_ = '\0';
        }
    }
    void put(const char* s) {
        while (*s) put(*s++);
    }
    [[gnu::format(printf, 2, 3)]] void print(const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(p_, static_cast<std::size_t>(end_ - p_ + 1), format, args);
        va_end(args);
        if (n > 0) p_ = n < end_ - p_ ? p_ + n : end_;
    }

private:
    char* p_;
    char* end_;
};

const char* gpr_name(u32 n) {
    return reg_names[REG_GPR + (n & 31)];
}
const char* fpr_name(u32 n) {
    return reg_names[REG_FPR + (n & 31)];
}

void expand(const char* format, u32 word, u32 address, line_writer& out) {
    const u32 rs = (word >> 21) & 31;
    const u32 rt = (word >> 16) & 31;
    const u32 rd = (word >> 11) & 31;
    const u32 sa = (word >> 6) & 31;
    const int simm = static_cast<i16>(word & 0xFFFF);
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        const char code = f[1];
        switch (code) {
            case 's':
            case 'J': out.put(gpr_name(rs)); break;
            case 't': out.put(gpr_name(rt)); break;
            case 'd': out.put(gpr_name(rd)); break;
            case 'S':
            case '1': out.put(fpr_name(rd)); break;
            case 'T': out.put(fpr_name(rt)); break;
            case 'D': out.put(fpr_name(sa)); break;
            case 'a': out.print("%u", sa); break;
            case 'i': out.print("%d", simm); break;
            case 'I': out.print("0x%04X", word & 0xFFFF); break;
            case 'C': out.print("0x%05X", (word >> 6) & 0xFFFFF); break;
            case 'O': out.print("0x%08X", address + 4 + static_cast<u32>(simm) * 4); break;
            case 'j':
                out.print("0x%08X", ((address + 4) & 0xF0000000) | ((word << 2) & 0x0FFFFFFF));
                break;
            case 'o': out.print("%s[%d]", gpr_name(rs), simm); break;
            case 'n':
                // %ne and %ni are the sizes of ext and ins; %n before anything else
                // prints nothing and leaves that character to be read as usual.
                if (f[2] == 'e') {
                    out.print("%u", rd + 1);
                    ++f;
                } else if (f[2] == 'i') {
                    out.print("%d", static_cast<int>(rd) - static_cast<int>(sa) + 1);
                    ++f;
                }
                break;
            case 'x':
            case 'y':
            case 'z': {
                // The character after the code is the operand kind; it is used up even
                // when it names no kind (which prints nothing), but never the line's end.
                const char kind = f[2];
                if (kind == '\0') break;
                u32 v = code == 'x'   ? (word >> 16) & 0x7F
                        : code == 'y' ? (word >> 8) & 0x7F
                                      : word & 0x7F;
                if (code == 'y') v ^= 0x20;
                char name[8] = "";
                vfpu_reg_name(v, kind, name);
                out.put(name);
                ++f;
                break;
            }
            default:
                // Not an operand code: the "%" is printed as it stands and the
                // character after it is read as usual (and "%" at the end stays too).
                out.put('%');
                continue;
        }
        ++f;
    }
}

}  // namespace

void disassemble(u32 address, char* out) {
    line_writer line(out, DISASM_LINE_MAX);
    const u32 word = mem_read32(address);
    line.print("%08X %08X ", address, word);
    const int i = instruction_find(word);
    if (i >= 0) {
        line.put(instruction_table[i].mnemonic);
        line.put(' ');
        expand(instruction_table[i].format, word, address, line);
        return;
    }
    // The loader's hle_call in an import stub: the stub returns through the system
    // function of that slot. Indices from 494 name unknown imports and stay unknown.
    const u32 index = word & 0x03FFFFFF;
    if ((word >> 24) == 0xFC && index < SYSCALL_SLOTS) {
        line.put("jr ");
        line.put(syscall_name(index));
        return;
    }
    line.put("unknow");
}
