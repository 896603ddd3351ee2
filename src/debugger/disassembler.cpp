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

// Names of vcmp's sixteen conditions and of vcst's constants 1-19.
constexpr const char* vfpu_conditions[16] = {"FL", "EQ", "LT", "LE", "TR", "NE", "GE", "GT",
                                             "EZ", "EN", "EI", "ES", "NZ", "NN", "NI", "NS"};
constexpr const char* vfpu_constants[20] = {
    nullptr,     "VFPU_HUGE",  "VFPU_SQRT2",    "VFPU_SQRT1_2", "VFPU_2_SQRTPI",
    "VFPU_2_PI", "VFPU_1_PI",  "VFPU_PI_4",     "VFPU_PI_2",    "VFPU_PI",
    "VFPU_E",    "VFPU_LOG2E", "VFPU_LOG10E",   "VFPU_LN2",     "VFPU_LN10",
    "VFPU_2PI",  "VFPU_PI_6",  "VFPU_LOG10TWO", "VFPU_LOG2TEN", "VFPU_SQRT3_2"};

// vrot's lanes, e.g. "[c,-s,0]": bits 16-17 give the cosine's lane and bits 18-19 the
// sine's (bit 20 negates it); when both are one lane, every other lane is the sine.
void put_rotation(u32 word, line_writer& out) {
    const u32 n = (((word >> 7) & 1) | ((word >> 14) & 2)) + 1;
    const u32 cos_lane = (word >> 16) & 3, sin_lane = (word >> 18) & 3;
    const char* sine = (word >> 20) & 1 ? "-s" : "s";
    out.put('[');
    for (u32 i = 0; i < n; ++i) {
        if (i) out.put(',');
        if (i == cos_lane)
            out.put('c');
        else if (i == sin_lane || cos_lane == sin_lane)
            out.put(sine);
        else
            out.put('0');
    }
    out.put(']');
}

// The vector unit's operands that follow "%w"; false for a letter that names none.
bool expand_vfpu_operand(char code, u32 word, line_writer& out) {
    switch (code) {
        case 'c': out.put(vfpu_conditions[word & 15]); return true;
        case 'b': out.print("%u", word & 0xFF); return true;
        case 'B': out.print("%u", (word >> 8) & 0xFF); return true;
        case 'i': out.print("%u", (word >> 16) & 0xFF); return true;
        case 'k': {
            const u32 index = (word >> 16) & 0x1F;
            if (index >= 1 && index <= 19)
                out.put(vfpu_constants[index]);
            else
                out.print("%u", index);
            return true;
        }
        case 'r': put_rotation(word, out); return true;
        case 'q': {
            char name[8] = "";
            vfpu_reg_name(((word >> 16) & 0x1F) | ((word & 1) << 5), 'q', name);
            out.put(name);
            return true;
        }
        case 'o':
            out.print("%d(%s)", static_cast<i16>(word & 0xFFFC), gpr_name((word >> 21) & 31));
            return true;
        default: return false;
    }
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
            case 'w':
                if (!expand_vfpu_operand(f[2], word, out)) {
                    out.put("%w");
                    break;  // the character after it is read as usual
                }
                ++f;
                break;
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
        const instruction_record& record = instruction_at(i);
        line.put(record.mnemonic);
        line.put(' ');
        expand(record.format, word, address, line);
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
