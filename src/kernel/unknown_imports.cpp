#include "kernel/unknown_imports.h"

#include <cstdio>

#include "core/cpu.h"
#include "core/guest_log.h"
#include "core/memory.h"
#include "kernel/kernel.h"

void unimplemented_calls::clear() {
    imports.clear();
    imports.shrink_to_fit();
    index_of.clear();
    for (bool& r : slot_reported) r = false;
    count = 0;
}

namespace {

// The guest's library name, cut to IMPORT_LIBRARY_MAX bytes; a byte that is not
// printable ASCII becomes '?', so that a report cannot carry control characters.
void read_library_name(u32 address, char (&out)[IMPORT_LIBRARY_MAX + 1]) {
    // The accessor reads 0 outside memory, which ends the name.
    u32 n = 0;
    for (; n < IMPORT_LIBRARY_MAX; ++n) {
        const u32 c = mem_read8(address + n);
        if (c == 0) break;
        out[n] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    out[n] = 0;
}

// One report line: "unimplemented NAME (LIBRARY, NID 0x...) called from 0x...". A
// function without a name in the table shows its NID in the name's place.
void report(const char* name, const char* library, u32 nid, bool nid_known, u32 caller) {
    char shown[32];
    if (!*name) {
        std::snprintf(shown, sizeof shown, "NID 0x%08X", nid);
        name = shown;
        nid_known = false;  // already shown
    }
    char detail[IMPORT_LIBRARY_MAX + 32] = "";
    if (*library && nid_known)
        std::snprintf(detail, sizeof detail, " (%s, NID 0x%08X)", library, nid);
    else if (*library)
        std::snprintf(detail, sizeof detail, " (%s)", library);
    else if (nid_known)
        std::snprintf(detail, sizeof detail, " (NID 0x%08X)", nid);
    guest_log("unimplemented %s%s called from 0x%08X", name, detail, caller);
}

void report_slot(u32 slot, u32 caller) {
    unimplemented_calls& u = kernel.unimplemented;
    ++u.count;
    if (u.slot_reported[slot]) return;
    u.slot_reported[slot] = true;
    const syscall_entry& e = syscall_table[slot];
    report(e.name, syscall_library[slot], e.nid, e.nid != 0, caller);
}

}  // namespace

i32 link_unknown_import(u32 library_address, u32 nid) {
    unimplemented_calls& u = kernel.unimplemented;
    unknown_import record{};
    read_library_name(library_address, record.library);
    record.nid = nid;
    const auto key = std::make_pair(std::string(record.library), nid);
    const auto found = u.index_of.find(key);
    if (found != u.index_of.end()) return static_cast<i32>(found->second);
    if (u.imports.size() >= UNKNOWN_IMPORT_MAX) return -1;
    const u32 index = UNKNOWN_IMPORT_FIRST + static_cast<u32>(u.imports.size());
    u.imports.push_back(record);
    u.index_of.emplace(key, index);
    return static_cast<i32>(index);
}

const unknown_import* unknown_import_at(u32 index) {
    const unimplemented_calls& u = kernel.unimplemented;
    if (index < UNKNOWN_IMPORT_FIRST || index - UNKNOWN_IMPORT_FIRST >= u.imports.size())
        return nullptr;
    return &u.imports[index - UNKNOWN_IMPORT_FIRST];
}

u64 unimplemented_call_count() {
    return kernel.unimplemented.count;
}

i32 call_unimplemented_index(u32 index) {
    // Through an import stub: the jal that reached it is 8 bytes before the link.
    const u32 caller = cpu.gpr[31] - 8;
    if (index < SYSCALL_SLOTS) {
        report_slot(index, caller);
        return 0;
    }
    unimplemented_calls& u = kernel.unimplemented;
    if (index - UNKNOWN_IMPORT_FIRST >= u.imports.size()) return 0;  // names nothing
    unknown_import& record = u.imports[index - UNKNOWN_IMPORT_FIRST];
    ++u.count;
    if (record.reported) return 0;
    record.reported = true;
    report("", record.library, record.nid, true, caller);
    return 0;
}

i32 call_unimplemented_code(i32 slot) {
    if (slot >= 0 && static_cast<u32>(slot) < SYSCALL_SLOTS)
        report_slot(static_cast<u32>(slot), cpu.pc);
    return 0;
}
