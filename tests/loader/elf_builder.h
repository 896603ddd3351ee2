#pragma once

// A tiny ELF writer for loader tests: sections with data or a no-bits size,
// relocation tables, a module-information record and import tables, laid out as the
// handheld's toolchain does (header, section data, name table, section headers).

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/types.h"

namespace elf_test {

inline void put32(std::vector<u8>& b, size_t at, u32 v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}
inline void put16(std::vector<u8>& b, size_t at, u32 v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}
inline u32 get32(const std::vector<u8>& b, size_t at) {
    return static_cast<u32>(b[at]) | (static_cast<u32>(b[at + 1]) << 8) |
           (static_cast<u32>(b[at + 2]) << 16) | (static_cast<u32>(b[at + 3]) << 24);
}
inline std::vector<u8> words(std::initializer_list<u32> ws) {
    std::vector<u8> b;
    for (u32 w : ws) put32(b, b.size(), w);
    return b;
}

struct section {
    std::string name;
    u32 type = 1;
    u32 flags = 0;
    u32 address = 0;
    std::vector<u8> data;  // file contents (not for no-bits sections)
    u32 size = 0;          // used for no-bits sections; others take data.size()
    u32 info = 0;
    u32 align = 0;
};

struct reloc {
    u32 offset;
    u32 type;
};

class elf_image {
public:
    u32 type = 2;  // 2 executable, 0xFFA0 handheld module
    u32 machine = 8;
    u32 entry = 0x08804000;
    // Where the name table goes among the sections: by default it is named by the
    // header and placed last; with strtab_first a ".strtab" (not the name table)
    // comes before it, as current linkers emit.
    bool strtab_first = false;
    bool name_index_in_header = true;
    // Names that end another name point into it (".text" into ".rel.text"), as GNU ld
    // lays out its name table.
    bool share_name_tails = false;

    // Returns the section's index in the final file (index 0 is the null section).
    int add(section s) {
        sections.push_back(std::move(s));
        return static_cast<int>(sections.size());
    }
    // The section with that index, to adjust before build().
    section& at(int index) { return sections[static_cast<size_t>(index) - 1]; }
    int add_data(const std::string& name, u32 address, std::vector<u8> data, u32 flags = 0x6) {
        section s;
        s.name = name;
        s.flags = flags;
        s.address = address;
        s.data = std::move(data);
        return add(std::move(s));
    }
    int add_bss(const std::string& name, u32 address, u32 size) {
        section s;
        s.name = name;
        s.type = 8;
        s.flags = 0x3;
        s.address = address;
        s.size = size;
        return add(std::move(s));
    }
    int add_relocs(const std::string& name, u32 type, u32 target_index,
                   const std::vector<reloc>& rs) {
        section s;
        s.name = name;
        s.type = type;
        s.info = target_index;
        for (const reloc& r : rs) {
            put32(s.data, s.data.size(), r.offset);
            put32(s.data, s.data.size(), r.type);
        }
        return add(std::move(s));
    }
    // The 52-byte module information record.
    int add_module_info(u32 gp, u32 import_start, u32 import_end, u32 address = 0x08804F00,
                        const std::string& name = ".rodata.sceModuleInfo") {
        std::vector<u8> mi(52, 0);
        std::memcpy(mi.data() + 4, "test_module", 11);
        put32(mi, 32, gp);
        put32(mi, 44, import_start);
        put32(mi, 48, import_end);
        return add_data(name, address, mi, 0x2);
    }

    // Fills header_at and data_at: file offsets of each section's header and data, by
    // name, for tests that garble them.
    std::vector<u8> build() {
        header_at.clear();
        data_at.clear();
        std::vector<u8> out(52, 0);
        std::vector<section> all;
        all.push_back(section{});  // the null section
        all.back().type = 0;
        for (const section& s : sections) all.push_back(s);
        section names;
        names.name = ".shstrtab";
        names.type = 3;
        section strtab;
        strtab.name = ".strtab";
        strtab.type = 3;
        strtab.data = {0, 'x', 0};
        if (strtab_first) all.push_back(strtab);
        const size_t names_index = all.size();
        all.push_back(names);
        // Name table contents.
        std::vector<u8> table(1, 0);
        std::vector<u32> name_off(all.size(), 0);
        std::vector<size_t> order;
        for (size_t i = 1; i < all.size(); ++i) order.push_back(i);
        if (share_name_tails)
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return all[a].name.size() > all[b].name.size();
            });
        for (size_t i : order) {
            std::string key = all[i].name;
            key.push_back('\0');
            auto at = std::search(table.begin(), table.end(), key.begin(), key.end());
            if (share_name_tails && at != table.end()) {
                name_off[i] = static_cast<u32>(at - table.begin());
                continue;
            }
            name_off[i] = static_cast<u32>(table.size());
            table.insert(table.end(), key.begin(), key.end());
        }
        all[names_index].data = table;
        // Section data, 16-byte aligned.
        std::vector<u32> file_off(all.size(), 0);
        for (size_t i = 1; i < all.size(); ++i) {
            if (all[i].type == 8) continue;
            while (out.size() % 16) out.push_back(0);
            file_off[i] = static_cast<u32>(out.size());
            out.insert(out.end(), all[i].data.begin(), all[i].data.end());
        }
        while (out.size() % 16) out.push_back(0);
        const u32 shoff = static_cast<u32>(out.size());
        for (size_t i = 0; i < all.size(); ++i) {
            const size_t h = out.size();
            out.resize(h + 40, 0);
            const section& s = all[i];
            put32(out, h + 0, name_off[i]);
            put32(out, h + 4, s.type);
            put32(out, h + 8, s.flags);
            put32(out, h + 12, s.address);
            put32(out, h + 16, file_off[i]);
            put32(out, h + 20, s.type == 8 ? s.size : static_cast<u32>(s.data.size()));
            put32(out, h + 28, s.info);
            put32(out, h + 32, s.align);
            header_at[s.name] = h;
            data_at[s.name] = file_off[i];
        }
        put32(out, 0, 0x464C457F);
        out[4] = 1;  // 32-bit
        out[5] = 1;  // little-endian
        out[6] = 1;
        put16(out, 16, type);
        put16(out, 18, machine);
        put32(out, 20, 1);
        put32(out, 24, entry);
        put32(out, 32, shoff);
        put16(out, 40, 52);
        put16(out, 46, 40);
        put16(out, 48, static_cast<u32>(all.size()));
        put16(out, 50, name_index_in_header ? static_cast<u32>(names_index) : 0);
        return out;
    }

    std::vector<section> sections;
    std::map<std::string, size_t> header_at;
    std::map<std::string, size_t> data_at;
};

// Offsets of the header fields the loader reads.
inline constexpr size_t E_TYPE = 16, E_MACHINE = 18, E_ENTRY = 24, E_SHOFF = 32, E_SHENTSIZE = 46,
                        E_SHNUM = 48, E_SHSTRNDX = 50;
// Offsets inside a section header.
inline constexpr size_t SH_NAME = 0, SH_TYPE = 4, SH_FLAGS = 8, SH_ADDR = 12, SH_OFFSET = 16,
                        SH_SIZE = 20, SH_INFO = 28, SH_ADDRALIGN = 32;

// Wraps an ELF image in a PBP container with the image at elf_offset.
inline std::vector<u8> make_pbp(const std::vector<u8>& elf, u32 elf_offset = 0x28) {
    std::vector<u8> out(elf_offset, 0);
    put32(out, 0, 0x50425000);
    put32(out, 4, 0x00010000);
    for (int i = 0; i < 8; ++i) put32(out, 8 + 4 * i, i == 6 ? elf_offset : 0x28);
    put32(out, 36, elf_offset + static_cast<u32>(elf.size()));
    out.insert(out.end(), elf.begin(), elf.end());
    return out;
}

// Files built to make a careless loader spin. The first: a PRX whose one section
// header (type, flags, address, a size of 4 GiB) is read 65535 times through an entry
// size of 0, in a file of 65535 x 40 bytes filled with type-5 relocation entries.
inline std::vector<u8> repeated_header_image(u32 type, u32 flags, u32 address) {
    std::vector<u8> f(65535 * 40, 0);
    put32(f, 0, 0x464C457F);
    put16(f, E_TYPE, 0xFFA0);
    put16(f, E_MACHINE, 8);
    put32(f, E_SHOFF, 52);
    put16(f, E_SHENTSIZE, 0);
    put16(f, E_SHNUM, 0xFFFF);
    put32(f, 52 + SH_TYPE, type);
    put32(f, 52 + SH_FLAGS, flags);
    put32(f, 52 + SH_ADDR, address);
    put32(f, 52 + SH_SIZE, 0xFFFFFFFF);
    for (size_t at = 96; at + 8 <= f.size(); at += 8) put32(f, at + 4, 5);
    return f;
}

// The second: 65535 distinct one-byte no-bits sections at falling addresses, so that
// the segment list grows by one entry per section.
inline std::vector<u8> many_sections_image() {
    std::vector<u8> f(52 + 65535 * 40, 0);
    put32(f, 0, 0x464C457F);
    put16(f, E_MACHINE, 8);
    put32(f, E_ENTRY, 0x08804000);
    put32(f, E_SHOFF, 52);
    put16(f, E_SHENTSIZE, 40);
    put16(f, E_SHNUM, 0xFFFF);
    for (u32 i = 0; i < 65535; ++i) {
        const size_t h = 52 + static_cast<size_t>(i) * 40;
        put32(f, h + SH_TYPE, 8);
        put32(f, h + SH_FLAGS, 2);
        put32(f, h + SH_ADDR, 0x09000000 - 16 * i);
        put32(f, h + SH_SIZE, 1);
    }
    return f;
}

}  // namespace elf_test
