/*
 * Compiles breakpoint conditions from text into a small byte block and tests them against
 * registers and guest memory. Instruction addresses come in through FindHit and stores through
 * on_store, which leaves its result in breakpoint_write_hit; both paths end in count_pass, so
 * testing a breakpoint can advance its hit_count. The store callback is installed only while the
 * watched list holds an enabled write breakpoint, so breakpoint_watch_update has to run after a
 * change that affects this.
 */
#include "debugger/breakpoints.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "debugger/breakpoint_list.h"
#include "debugger/parse_number.h"
#include "debugger/registers.h"

// Borrowed from the list that owns the record. While it is set, on_store tests no further stores.
Breakpoint* breakpoint_write_hit = nullptr;

namespace {

// Condition register numbers are one byte; only 0-127 name a register.
constexpr u8 kMaxConditionReg = 127;

bool is_operator_char(char c) {
    return c == '!' || c == '=' || c == '<' || c == '>';
}

// The decimal digits at p, saturated at 255 (a register number is one byte).
u8 read_reg_number(const char* p) {
    unsigned n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + static_cast<unsigned>(*p - '0');
        // Saturating inside the loop keeps long digit strings from wrapping round to a valid
        // number: "r300" gives 255, which condition_reg reads as 0.
        if (n > 255) n = 255;
    }
    return static_cast<u8>(n);
}

// A register as a condition compares it: truncated toward zero to 64 bits, low 32 bits.
u32 condition_reg(u8 n) {
    if (n > kMaxConditionReg) return 0;
    const double v = std::trunc(reg_value(n));
    // NaN and values outside the 64-bit range are handled before the cast, which is undefined for
    // them. An ordinary -1.5 becomes -1 and compares as 0xFFFFFFFF.
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return 0xFFFFFFFFu;  // INT64_MAX's low 32 bits
    if (v < -9223372036854775808.0) return 0;            // INT64_MIN's low 32 bits
    return static_cast<u32>(static_cast<std::int64_t>(v));
}

// Ordering is unsigned, so a register holding -1 is greater than 5. An unknown operator code never
// holds.
bool compare(u8 op, u32 left, u32 right) {
    switch (op) {
        case BP_OP_EQ: return left == right;
        case BP_OP_NE: return left != right;
        case BP_OP_GT: return left > right;
        case BP_OP_GE: return left >= right;
        case BP_OP_LT: return left < right;
        case BP_OP_LE: return left <= right;
        default: return false;
    }
}

u32 read_sized(u32 address, u32 size) {
    if (size == 1) return mem_read8(address);
    if (size == 2) return mem_read16(address);
    return mem_read32(address);
}

// Passes and alternatives shared by both kinds: a reached pass count breaks, else a
// condition decides; with neither, every pass breaks.
template <typename Condition>
int count_pass(Breakpoint* bp, bool has_condition, Condition holds) {
    if (bp->pass_count != 0) {
        // Passes are counted whether or not the condition holds. With pass_count 3, passes 1 and 2
        // are left to the condition and pass 3 breaks without evaluating it; later passes break
        // too, as hit_count is not reset here.
        ++bp->hit_count;
        if (bp->hit_count >= bp->pass_count) return 1;
    } else if (!has_condition) {
        return 1;
    }
    if (!has_condition) return 0;
    return holds() ? 1 : 0;
}

const char* op_text(u8 op) {
    static const char* const texts[] = {" == ", " != ", " >  ", " >= ", " <  ", " <= "};
    // The table is indexed by op - 1, so its order must follow the BP_OP_ codes.
    return op >= BP_OP_EQ && op <= BP_OP_LE ? texts[op - 1] : " ?? ";
}

// Bits 30 and 31 select the cached and uncached views of the same memory.
constexpr u32 kPhysicalMask = 0x3FFFFFFF;

LList* watched = nullptr;

// The walks here follow the nodes directly: FindHit runs before every instruction and
// the store watch on every store while the debugger is attached, so neither makes a
// virtual call.
void on_store(u32 address, u32 size) {
    // Stores made while a hit is pending do not advance any hit_count either.
    if (breakpoint_write_hit || !watched) return;
    for (const LListNode* n = watched->head; n; n = n->next) {
        auto* bp = static_cast<Breakpoint*>(n->data);
        if (bp->enabled && bp->kind == BP_WRITE && TestWrite(bp, address, size)) {
            breakpoint_write_hit = bp;
            return;
        }
    }
}

bool has_enabled_write(LList* list) {
    for (const LListNode* n = list->head; n; n = n->next) {
        const auto* bp = static_cast<const Breakpoint*>(n->data);
        if (bp->enabled && bp->kind == BP_WRITE) return true;
    }
    return false;
}

}  // namespace

u32 bp_get32(const u8* p) {
    // Assembling bytes works at any alignment and host byte order. The casts come before the
    // shifts because a promoted u8 is a signed int, which a shift by 24 could overflow.
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

void bp_set32(u8* p, u32 value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}

void ParseCondition(Breakpoint* bp, const char* text, u8 kind) {
    if (!bp) return;
    const bool write = kind == BP_WRITE;
    // A write condition occupies the block only from BPW_OP on; the bytes before it survive both
    // compiling and clearing.
    u8* block = bp->condition + (write ? BPW_OP : 0);
    const std::size_t block_size = BP_CONDITION_SIZE - (write ? BPW_OP : 0);
    if (!text || !*text) {
        std::memset(block, 0, block_size);
        return;
    }
    const std::size_t length = std::strlen(text);

    u8 left_type = 0, left_reg = 0;
    if (!write) {
        const std::size_t at = std::strcspn(text, "rcvnz");
        // Text without a left operand or an operator leaves the earlier condition in place,
        // whereas empty text clears it.
        if (at == length) return;
        left_type = static_cast<u8>(text[at]);
        left_reg = read_reg_number(text + at + 1);
        // A leading star turns the register into an address, and the next letter picks the access
        // size: "*hr5" gives 'h' and 5, "*r5" gives 'w' and 5.
        if (at > 0 && text[0] == '*') {
            left_type = 'w';
            if (at > 1) {
                if (text[1] == 'b' || text[1] == 'B') left_type = 'b';
                if (text[1] == 'h' || text[1] == 'H') left_type = 'h';
            }
        }
    }

    const std::size_t first_op = std::strcspn(text, "!=<>");
    if (first_op == length) return;
    const char c = text[first_op], after = text[first_op + 1];
    u8 op = BP_OP_EQ;
    if (c == '!') op = BP_OP_NE;
    if (c == '>') op = after == '=' ? BP_OP_GE : BP_OP_GT;
    if (c == '<') op = after == '=' ? BP_OP_LE : BP_OP_LT;

    // The right operand starts after the last operator character, which skips the second one of
    // ">=". The backward scan needs no bounds check, since it stops at first_op at the latest.
    std::size_t last_op = length - 1;
    while (!is_operator_char(text[last_op])) --last_op;
    const char* right = text + last_op + 1;
    while (*right == ' ') ++right;

    // Eight bytes fit the longest form exactly: left type, left register, operator, right type and
    // a 32-bit value. "*hr5 != r6" compiles to 'h', 5, BP_OP_NE, 'r', 6.
    u8 compiled[8] = {};
    std::size_t n = 0;
    if (!write) {
        compiled[n++] = left_type;
        compiled[n++] = left_reg;
    }
    compiled[n++] = op;
    if (*right == 'r') {
        compiled[n++] = 'r';
        compiled[n++] = read_reg_number(right + 1);
    } else {
        std::string rest(right);  // ParseNumber lower-cases its text in place
        compiled[n++] = 'v';
        bp_set32(compiled + n, ParseNumber(rest.data()));
        n += 4;
    }
    // The rest of the block, terminator included, is zero: no stale bytes of an
    // earlier condition stay behind it.
    std::memset(block, 0, block_size);
    std::memcpy(block, compiled, n);
}

LString FormatCondition(const Breakpoint* bp, u8 kind) {
    LString out("");
    if (!bp) return out;
    char buf[32];
    if (kind == BP_WRITE) {
        const u8* c = bp->condition;
        // A zero operator byte means that there is no condition; for the execute form the left
        // type plays that part.
        if (c[BPW_OP] == 0) return out;
        out.Append(op_text(c[BPW_OP]));
        std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(bp_get32(c + BPW_RIGHT)));
        out.Append(buf);
        return out;
    }
    const u8* c = bp->condition;
    const u8 left_type = c[0];
    if (left_type == 0) return out;
    switch (left_type) {
        case 'r': std::snprintf(buf, sizeof buf, "r%d", c[1]); break;
        case 'b': std::snprintf(buf, sizeof buf, "*br%d", c[1]); break;
        case 'h': std::snprintf(buf, sizeof buf, "*hr%d", c[1]); break;
        case 'w': std::snprintf(buf, sizeof buf, "*r%d", c[1]); break;
        case 'c':
        case 'v':
        case 'n':
        case 'z': std::snprintf(buf, sizeof buf, "%c", left_type); break;
        default: buf[0] = '\0'; break;
    }
    out.Append(buf);
    out.Append(op_text(c[2]));
    if (c[3] == 'r')
        std::snprintf(buf, sizeof buf, "r%d", c[4]);
    else
        std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(bp_get32(c + 4)));
    out.Append(buf);
    return out;
}

int TestExecute(Breakpoint* bp, u32 address) {
    // An address mismatch returns before count_pass, so only passes over this address count. Kind
    // and enabled are left to the caller, as FindHit does.
    if (!bp || bp->address != address) return 0;
    const u8* c = bp->condition;
    return count_pass(bp, c[0] != 0, [c] {
        u32 left;
        switch (c[0]) {
            case 'r':
            case 'c':
            case 'v':
            case 'n':
            case 'z': left = condition_reg(c[1]); break;
            // A memory operand reads guest memory at the address its register holds.
            case 'b': left = mem_read8(condition_reg(c[1])); break;
            case 'h': left = mem_read16(condition_reg(c[1])); break;
            case 'w': left = mem_read32(condition_reg(c[1])); break;
            default: return false;
        }
        const u32 right = c[3] == 'r' ? condition_reg(c[4]) : bp_get32(c + 4);
        return compare(c[2], left, right);
    });
}

int TestWrite(Breakpoint* bp, u32 address, u32 size) {
    if (!bp || bp->kind != BP_WRITE) return 0;
    // The mask below needs a power of two. A 4-byte store to 0x80001236 covers 0x1234 to 0x1237
    // and so matches a breakpoint at 0xC0001235.
    if (size != 1 && size != 2 && size != 4) return 0;
    const u8* c = bp->condition;
    if (!(c[BPW_ACCESS] & BPW_ACCESS_WRITE)) return 0;
    // The store reaches the aligned bytes memory writes, whichever view it goes through.
    const u32 first = address & ~(size - 1) & kPhysicalMask;
    const u32 last = first + size - 1;
    const u32 start = bp->address & kPhysicalMask;
    bool match;
    if (c[BPW_RANGE_FLAGS] & BPW_RANGE) {
        const u32 end = bp_get32(c + BPW_END_ADDRESS) & kPhysicalMask;
        // The end address is inclusive, and either end of the store may fall in the range: a word
        // at 0x1000 hits a range starting at 0x1001 through its last byte.
        match = (first >= start && first <= end) || (last >= start && last <= end);
    } else {
        match = start >= first && start <= last;
    }
    if (!match) return 0;
    return count_pass(bp, c[BPW_OP] != 0, [c, first, size] {
        return compare(c[BPW_OP], read_sized(first, size), bp_get32(c + BPW_RIGHT));
    });
}

Breakpoint* FindBreakpoint(LList& list, u32 address, u8 kind) {
    for (const LListNode* n = list.head; n; n = n->next) {
        auto* bp = static_cast<Breakpoint*>(n->data);
        if (bp->kind == kind && bp->address == address) return bp;
    }
    return nullptr;
}

Breakpoint* CreateBreakpoint(LList& list, u32 address, u8 kind) {
    // One breakpoint per address and kind, though an execute and a write breakpoint may share an
    // address.
    if (FindBreakpoint(list, address, kind)) return nullptr;
    auto* bp = new Breakpoint{};
    if (!list.Add(bp)) {
        delete bp;
        return nullptr;
    }
    // A plain LList has no modified flag to set.
    if (auto* owner = dynamic_cast<LBreakpointDlg*>(&list)) owner->modified = 1;
    bp->enabled = 1;
    bp->kind = kind;
    bp->address = address;
    // Runs after enabled and kind are set, since has_enabled_write looks at both. A new write
    // breakpoint has no access bits yet, so TestWrite rejects it until they are filled in.
    breakpoint_watch_update(&list);
    return bp;
}

Breakpoint* FindHit(LList& list, u32 address) {
    for (const LListNode* n = list.head; n; n = n->next) {
        auto* bp = static_cast<Breakpoint*>(n->data);
        // TestExecute may count a pass, so call FindHit once per executed instruction. Breakpoints
        // behind the first hit are not tested or counted.
        if (bp->enabled && bp->kind == BP_EXECUTE && TestExecute(bp, address)) return bp;
    }
    return nullptr;
}

void breakpoint_watch_writes(LList* list) {
    // Assigned first, because the update ignores any list but the watched one. Passing null
    // removes the callback.
    watched = list;
    breakpoint_watch_update(list);
}

LList* breakpoint_watched_list() {
    return watched;
}

void breakpoint_watch_update(LList* list) {
    if (list != watched) return;
    mem_store_watch = watched && has_enabled_write(watched) ? on_store : nullptr;
}
