// VFPU register names and the moves between general and VFPU registers.

#include "core/vfpu_regs.h"

#include <cstdio>

#include "core/cpu.h"
#include "core/guest_log.h"
#include "core/vfpu.h"
#include "core/vfpu_lanes.h"

using vfpu_detail::load_bits;
using vfpu_detail::store_bits;

int vfpu_reg_name(u32 v, char kind, char* out, std::size_t out_size) {
    const int m = static_cast<int>((v >> 2) & 7);
    const int x = static_cast<int>(v & 3);
    const int b6 = static_cast<int>((v >> 6) & 1);
    const bool bit5 = (v & 0x20) != 0;
    char letter;
    int first;  // the first-lane digit
    switch (kind) {
        case 's':
            letter = 'S';
            first = 0;
            break;
        case 'p':
            letter = bit5 ? 'R' : 'C';
            first = 2 * b6;
            break;
        case 't':
            letter = bit5 ? 'R' : 'C';
            first = b6;
            break;
        case 'q':
            letter = bit5 ? 'R' : 'C';
            first = 0;
            break;
        case 'm':
            letter = bit5 ? 'E' : 'M';
            first = 2 * b6;
            break;
        case 'n':
            letter = bit5 ? 'E' : 'M';
            first = b6;
            break;
        case 'o':
            letter = bit5 ? 'E' : 'M';
            first = 0;
            break;
        default: return 0;
    }
    if (out_size < 5) return 0;  // every name is four characters
    if (kind == 's') {
        return std::snprintf(out, out_size, "S%d%d%d", m, x, static_cast<int>((v >> 5) & 3));
    }
    // C and M forms name the column before the first lane; R and E forms the reverse.
    const int second = bit5 ? first : x;
    const int third = bit5 ? x : first;
    return std::snprintf(out, out_size, "%c%d%d%d", letter, m, second, third);
}

int vfpu_element_label(u32 k, float value, char* out, std::size_t out_size) {
    if (out_size == 0) return 0;
    if (k > 127) {
        out[0] = '\0';
        return 0;
    }
    const int n = std::snprintf(out, out_size, "S%1d%1d%1d %.5f", static_cast<int>(k / 16),
                                static_cast<int>((k % 16) / 4), static_cast<int>(k % 4),
                                static_cast<double>(value));
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    const std::size_t written =
        static_cast<std::size_t>(n) < out_size ? static_cast<std::size_t>(n) : out_size - 1;
    return static_cast<int>(written);
}

u32 vfpu_read_control(u32 k) {
    k &= 15;
    if (k <= VFPU_PFXD && !((cpu.vfpu_pfx_pending >> k) & 1))
        return k == VFPU_PFXD ? VFPU_PFX_IDENTITY_D : VFPU_PFX_IDENTITY_ST;
    if (k == VFPU_REV) return VFPU_REV_VALUE;
    return cpu.vfpu_ctrl[k];
}

void vfpu_write_control(u32 k, u32 value) {
    k &= 15;
    switch (k) {
        case VFPU_PFXS:
        case VFPU_PFXT:
            cpu.vfpu_ctrl[k] = value & 0xFFFFF;
            cpu.vfpu_pfx_pending |= 1u << k;
            break;
        case VFPU_PFXD:
            cpu.vfpu_ctrl[k] = value & 0xFFF;
            cpu.vfpu_pfx_pending |= 1u << k;
            break;
        case VFPU_CC: cpu.vfpu_ctrl[k] = value & 0x3F; break;
        case VFPU_REV: break;
        default: cpu.vfpu_ctrl[k] = value; break;
    }
}

// Primary opcode 0x12. Bits 21-25 select the move (3 from the VFPU, 7 to it), rt is
// bits 16-20, and bit 7 of the immediate picks a control register instead of an
// element. The branches (bits 21-25 = 8) are taken by the interpreter itself; any
// other encoding here is unused.
i32 vfpu_exec_cop2() {
    const u32 instr = cpu.instr;
    const u32 rt = (instr >> 16) & 0x1F;
    const u32 imm = instr & 0xFF;
    switch ((instr >> 21) & 0x1F) {
        case 3: {  // mfv, mfvc
            const u32 value =
                (imm & 0x80) ? vfpu_read_control(imm) : load_bits(vfpu_locate(imm, 0).index);
            if (rt != 0) cpu.gpr[rt] = value;
            return vfpu_detail::op_cost;
        }
        case 7:  // mtv, mtvc
            if (imm & 0x80) {
                vfpu_write_control(imm, cpu.gpr[rt]);
            } else {
                store_bits(vfpu_locate(imm, 0).index, cpu.gpr[rt]);
            }
            return vfpu_detail::op_cost;
        default: return vfpu_detail::unused_encoding();
    }
}

namespace {

// Words already reported as unused; once the table is full nothing more is reported.
constexpr u32 report_slots = 64;
u32 reported[report_slots];
u32 reported_count = 0;

}  // namespace

void vfpu_reset_reports() {
    reported_count = 0;
}

namespace vfpu_detail {

[[gnu::cold, gnu::noinline]] i32 unused_encoding() {
    const u32 word = cpu.instr;
    for (u32 i = 0; i < reported_count; ++i)
        if (reported[i] == word) return 0;
    if (reported_count == report_slots) return 0;
    reported[reported_count++] = word;
    guest_log("vector unit: 0x%08X at 0x%08X is no instruction; it does nothing", word, cpu.pc);
    return 0;
}

}  // namespace vfpu_detail

i32 vfpu_report_unused() {
    return vfpu_detail::unused_encoding();
}
