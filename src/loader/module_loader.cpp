#include "loader/module_loader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "core/code_cache.h"
#include "core/guest_log.h"
#include "core/memory.h"
#include "foundation/lfile.h"
#include "kernel/kernel.h"
#include "kernel/memory_partitions.h"
#include "kernel/syscall_table.h"
#include "loader/image_reader.h"

namespace {

// Nothing placed from one image can be larger than RAM, and the image as a whole never
// needs to move more bytes than RAM and VRAM hold: beyond that a garbled file (many
// sections naming the same data, huge sizes) is stopped. Every byte goes through
// mem_write8, so this also bounds the time a load takes.
constexpr u32 SECTION_PLACE_LIMIT = MEM_RAM_SIZE;
constexpr u64 PLACEMENT_BUDGET = static_cast<u64>(MEM_RAM_SIZE) + MEM_VRAM_SIZE;
constexpr u32 CHUNK = 0x10000;
constexpr u32 RELOC_ENTRY_SIZE = 8;

u32 le32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

// Guest addresses are 32 bits; a section or target computed past the top lies nowhere.
constexpr u64 ADDRESS_SPACE = 0x100000000ull;
// Skipped entries of one kind reported one by one before only their number is: a
// garbled table of a million entries must not flood the log.
constexpr u64 SKIP_REPORTS = 16;

// Stores bytes (zeros when data is null) at address + 0 ... length - 1, one at a
// time through mem_write8, so that every address goes through the decoding of the
// guest's own stores (cached and uncached views, VRAM mirrors, unmapped space).
void store_bytes(u32 address, const u8* data, u32 length) {
    if (data)
        for (u32 j = 0; j < length; ++j) mem_write8(address + j, data[j]);
    else
        for (u32 j = 0; j < length; ++j) mem_write8(address + j, 0);
}

// Copies a data section to guest memory as far as the file holds it. Returns the
// number of bytes moved.
u64 place_data(image_reader& file, u64 pos, u32 address, u32 length, std::vector<u8>& chunk) {
    u64 done = 0;
    while (done < length) {
        const u32 want = static_cast<u32>(std::min<u64>(CHUNK, length - done));
        const u32 got = file.read_at(pos + done, chunk.data(), want);
        store_bytes(address + static_cast<u32>(done), chunk.data(), got);
        done += got;
        if (got < want) break;  // the file ends here; the rest stays as it was
    }
    return done;
}

void place_zeros(u32 address, u32 length) {
    store_bytes(address, nullptr, length);
}

// The RAM ranges [start, end) one image's sections occupy, in address order, with
// overlapping ranges joined. Relocations and import tables are followed only inside
// them, so an image can patch nothing but itself.
class placed_ranges {
public:
    void add(u64 start, u64 end) {
        start = std::max<u64>(start, MEM_RAM_BASE);
        end = std::min<u64>(end, MEM_RAM_END);
        if (start < end) ranges.emplace_back(static_cast<u32>(start), static_cast<u32>(end));
    }

    // Sorts and joins: overlapping ranges become their union (one used range, never a
    // negative gap between them); ranges that only touch stay apart in `used` but are
    // joined for the lookups, so a table may run from one section into the next.
    void finish() {
        std::sort(ranges.begin(), ranges.end());
        used = join(ranges, false);
        lookup = join(used, true);
    }

    // Bytes from address to the end of the range that holds it; 0 outside them all.
    u64 room(u64 address) const {
        auto it = std::upper_bound(lookup.begin(), lookup.end(), address,
                                   [](u64 a, const range& r) { return a < r.first; });
        if (it == lookup.begin()) return 0;
        --it;
        return address < it->second ? it->second - address : 0;
    }
    bool holds(u64 address, u64 length) const { return room(address) >= length; }

    // Number of 4-byte words at address, address + stride, ... that lie inside the
    // range holding address.
    u64 words(u64 address, u32 stride) const {
        const u64 r = room(address);
        return r < 4 ? 0 : (r - 4) / stride + 1;
    }

    // The ranges to record, {address, size}, in address order.
    std::vector<std::pair<u32, u32>> segments() const {
        std::vector<std::pair<u32, u32>> out;
        for (const range& r : used) out.emplace_back(r.first, r.second - r.first);
        return out;
    }

private:
    using range = std::pair<u32, u32>;
    static std::vector<range> join(const std::vector<range>& sorted, bool touching) {
        std::vector<range> out;
        for (const range& r : sorted) {
            if (!out.empty() &&
                (r.first < out.back().second || (touching && r.first == out.back().second)))
                out.back().second = std::max(out.back().second, r.second);
            else
                out.push_back(r);
        }
        return out;
    }

    std::vector<range> ranges, used, lookup;
};

// Reports the entries of one kind that were skipped because they point outside the
// image: the first few one by one, then how many more there were.
class skip_report {
public:
    skip_report(const char* one_, const char* many_) : one(one_), many(many_) {}
    void operator()(u64 address, const char* detail = "") {
        if (++count <= SKIP_REPORTS)
            guest_log("loader: %s at 0x%08llX outside the module skipped%s", one,
                      static_cast<unsigned long long>(address), detail);
    }
    void finish() const {
        if (count > SKIP_REPORTS)
            guest_log("loader: %llu more %s outside the module skipped",
                      static_cast<unsigned long long>(count - SKIP_REPORTS), many);
    }

private:
    const char* one;
    const char* many;
    u64 count = 0;
};

// Records the ranges one image occupies in the kernel's segment list, which stays
// sorted by address. A range whose address is already recorded grows that entry to
// the larger size instead of adding a second one: two entries at one address would
// make the free-range computation see a gap of nearly 4 GiB between them.
void record_segments(psp_segment_list& segments, const std::vector<std::pair<u32, u32>>& ranges) {
    if (ranges.empty()) return;
    std::unordered_map<u32, psp_segment*> first_at;
    std::vector<psp_segment*> all;
    LListNode* pos = nullptr;
    for (void* p = segments.First(pos); p; p = segments.Next(&pos)) {
        auto* s = static_cast<psp_segment*>(p);
        first_at.emplace(s->address, s);
        all.push_back(s);
    }
    bool added = false;
    for (const auto& [address, size] : ranges) {
        auto it = first_at.find(address);
        if (it != first_at.end()) {
            if (it->second->size < size) it->second->size = size;
            continue;
        }
        psp_segment* s = new_record<psp_segment>();
        if (!s) continue;
        s->address = address;
        s->size = size;
        all.push_back(s);
        added = true;
    }
    if (!added) return;
    // Rebuild the list in address order (stable: equal addresses keep their order).
    std::stable_sort(all.begin(), all.end(), [](const psp_segment* a, const psp_segment* b) {
        return a->address < b->address;
    });
    while (segments.head) segments.RemoveNode(segments.head, 0);
    for (psp_segment* s : all)
        if (!segments.Add(s)) free_record(s);
}

// Places every memory-taking section at its address plus base (the addresses of all
// sections are moved) and records what they occupy in RAM. A section whose moved
// address passes the top of the address space lies nowhere and is not placed.
placed_ranges place_sections(psp_kernel& kernel, image_reader& file, u32 image_offset, u32 base,
                             std::vector<elf_section>& sections) {
    u64 budget = PLACEMENT_BUDGET;
    std::vector<u8> chunk(CHUNK);
    placed_ranges placed;
    for (elf_section& s : sections) {
        const u64 start = static_cast<u64>(s.address) + base;
        s.address += base;
        if (!section_occupies_memory(s) || start >= ADDRESS_SPACE) continue;
        const u32 length = static_cast<u32>(
            std::min<u64>({s.size, SECTION_PLACE_LIMIT, budget, ADDRESS_SPACE - start}));
        if (s.type == SHT_NOBITS) {
            place_zeros(s.address, length);
            budget -= length;
        } else {
            budget -= place_data(file, static_cast<u64>(image_offset) + s.offset, s.address, length,
                                 chunk);
        }
        placed.add(start, start + s.size);
    }
    placed.finish();
    record_segments(kernel.segments, placed.segments());
    return placed;
}

// The relocation pass. The pending high parts live across sections until a low part
// comes, as the toolchain may split a pair between relocation sections.
class relocator {
public:
    relocator(u32 base_, const placed_ranges& placed_) : base(base_), placed(placed_) {}

    void apply(u32 offset, u32 info) {
        const u32 type = info & 0xFF;
        if (type != R_MIPS_32 && type != R_MIPS_26 && type != R_MIPS_HI16 && type != R_MIPS_LO16)
            return;  // none, and types the handheld's toolchain does not use
        const u64 at = static_cast<u64>(base) + offset;
        // A target outside the image's own sections would patch the caller's memory.
        if (!placed.holds(at, 4)) {
            skipped(at);
            return;
        }
        const u32 target = static_cast<u32>(at);
        switch (type) {
            case R_MIPS_32: {
                // Exactly the four bytes at the target: pointers in packed structures
                // need not be word-aligned.
                u32 w = 0;
                for (u32 i = 0; i < 4; ++i) w |= mem_read8(target + i) << (8 * i);
                w += base;
                for (u32 i = 0; i < 4; ++i) mem_write8(target + i, w >> (8 * i));
                break;
            }
            case R_MIPS_26: {
                // The new target field is cut to 26 bits, so the opcode always stays.
                const u32 w = mem_read32(target);
                const u32 field = ((base + (w & 0x03FFFFFF) * 4) >> 2) & 0x03FFFFFF;
                mem_write32(target, (w & 0xFC000000) | field);
                break;
            }
            case R_MIPS_HI16: pending.push_back(target); break;
            default: {  // R_MIPS_LO16
                const u32 low_word = mem_read32(target);
                const u32 lo = static_cast<u32>(static_cast<i32>(static_cast<i16>(low_word)));
                // Highs from the most recently pushed to the oldest, all with this low.
                for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
                    const u32 w = mem_read32(*it);
                    const u32 v = (w << 16) + lo + base;
                    const u32 hi = (v >> 16) + ((v >> 15) & 1);  // the low part is signed
                    mem_write32(*it, (w & 0xFFFF0000) | (hi & 0xFFFF));
                }
                pending.clear();
                // The low half carries the low 16 bits of the moved address; unchanged
                // when base is a multiple of 0x10000.
                mem_write32(target, (low_word & 0xFFFF0000) | ((lo + base) & 0xFFFF));
                break;
            }
        }
    }
    void finish() const { skipped.finish(); }

private:
    u32 base;
    const placed_ranges& placed;
    std::vector<u32> pending;
    skip_report skipped{"relocation", "relocations"};
};

bool applies_relocations(const elf_section& s, const std::vector<elf_section>& sections) {
    if (s.type == SHT_PSP_REL) return true;
    if (s.type != SHT_REL) return false;
    // Relocations of a section that is not loaded (debugging information) would patch
    // the image at offsets that mean something else there.
    return s.info < sections.size() && (sections[s.info].flags & SHF_ALLOC);
}

void relocate_image(image_reader& file, u32 image_offset, u32 base,
                    const std::vector<elf_section>& sections, const placed_ranges& placed) {
    relocator r(base, placed);
    // No sane image holds more relocation entries than it has bytes; sections that
    // name the same table again stop once that much has been applied.
    u64 budget = file.remaining(image_offset);
    std::vector<u8> buffer(CHUNK);
    u8* chunk = buffer.data();
    for (const elf_section& s : sections) {
        if (!applies_relocations(s, sections)) continue;
        const u64 pos = static_cast<u64>(image_offset) + s.offset;
        u64 bytes = std::min<u64>({s.size, file.remaining(pos), budget});
        bytes -= bytes % RELOC_ENTRY_SIZE;
        budget -= bytes;
        // Entries of handheld relocation sections may name segments through the
        // upper bytes of info; the targets are base + offset all the same.
        for (u64 done = 0; done < bytes;) {
            const u32 want = static_cast<u32>(std::min<u64>(CHUNK, bytes - done));
            const u32 got = file.read_at(pos + done, chunk, want);
            for (u32 i = 0; i + RELOC_ENTRY_SIZE <= got; i += RELOC_ENTRY_SIZE)
                r.apply(le32(chunk + i), le32(chunk + i + 4));
            if (got < want) break;
            done += got;
        }
    }
    r.finish();
}

// The table of section names: the one the ELF header names when that is a string
// table, else the first string table; -1 when there is none.
int name_table_index(const elf_header& header, const std::vector<elf_section>& sections) {
    if (header.shstrndx < sections.size() && sections[header.shstrndx].type == SHT_STRTAB)
        return static_cast<int>(header.shstrndx);
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].type == SHT_STRTAB) return static_cast<int>(i);
    return -1;
}

// Index of the first section named exactly ".rodata.sceModuleInfo", or -1. Every
// section is examined: linkers let names share their tails in the table (".text" is
// the end of ".rel.text"), so adding up the bytes of the names read can pass the
// table's size long before the module information comes. The name must end inside
// the name table.
int module_info_index(image_reader& file, u32 image_offset, const elf_header& header,
                      const std::vector<elf_section>& sections) {
    const int table = name_table_index(header, sections);
    if (table < 0) return -1;
    const elf_section& names = sections[table];
    const u32 want = static_cast<u32>(std::strlen(MODULE_INFO_SECTION)) + 1;
    char text[32];
    for (size_t i = 0; i < sections.size(); ++i) {
        const u32 name = sections[i].name;
        if (name >= names.size || names.size - name < want) continue;
        const u64 pos = static_cast<u64>(image_offset) + names.offset + name;
        if (file.read_at(pos, text, want) != want) continue;
        if (std::memcmp(text, MODULE_INFO_SECTION, want) == 0) return static_cast<int>(i);
    }
    return -1;
}

// find_nid's answers for every NID the table holds; any other NID has no slot. Built
// once per image, so that a garbled table of many imports costs a hash lookup each.
class nid_lookup {
public:
    nid_lookup() {
        for (u32 slot = 0; slot < SYSCALL_SLOTS; ++slot) {
            const u32 nid = syscall_table[slot].nid;
            if (slots.count(nid)) continue;
            const i32 found = find_nid(nid);
            if (found >= 0) slots.emplace(nid, found);
        }
    }
    i32 operator()(u32 nid) const {
        const auto it = slots.find(nid);
        return it == slots.end() ? -1 : it->second;
    }

private:
    std::unordered_map<u32, i32> slots;
};

// Rewrites the first word of every import stub whose NID is known into hle_call of its
// table slot; the second word stays, as the delay slot of the return hle_call makes.
// The table, its NID arrays and its stubs are followed only inside the sections the
// image placed: an entry that leaves them ends the walk, and functions whose NID or
// stub lies outside are skipped. An end at or before the start means no imports. The
// number of functions linked is bounded by the file (each NID takes four of its
// bytes), so a table of garbage counts ends quickly.
void link_imports(u64 table_start, u64 table_end, u64 function_budget,
                  const placed_ranges& placed) {
    if (table_end <= table_start) return;
    const nid_lookup find_slot;
    skip_report skipped_table("import table entry", "import table entries");
    skip_report skipped_functions("NIDs or stubs of the import entry",
                                  "import entries with NIDs or stubs");
    const u64 entries = (table_end - table_start) / IMPORT_ENTRY_SIZE;
    for (u64 k = 0; k < entries && function_budget > 0; ++k) {
        const u64 entry = table_start + k * IMPORT_ENTRY_SIZE;
        if (!placed.holds(entry, IMPORT_ENTRY_SIZE)) {
            skipped_table(entry, ", with the rest of the table");
            break;
        }
        const u8* e = mem_ram_ptr(static_cast<u32>(entry));
        const u32 count = static_cast<u32>(e[10]) | (static_cast<u32>(e[11]) << 8);
        const u32 nids = le32(e + 12);
        const u32 stubs = le32(e + 16);
        u64 n = std::min<u64>({count, placed.words(nids, 4), placed.words(stubs, 8)});
        if (n < count) skipped_functions(entry);
        if (n > function_budget) n = function_budget;
        function_budget -= n;
        for (u32 l = 0; l < n; ++l) {
            const i32 slot = find_slot(mem_read32(nids + 4 * l));
            if (slot < 0) {
                // Unknown to the table: an hle_call of a record {library, NID}, so that a
                // call is seen; it does nothing, as the file's own "jr ra" would. When
                // the records are full the stub keeps the file's instructions.
                const i32 index = link_unknown_import(le32(e), mem_read32(nids + 4 * l));
                if (index >= 0)
                    mem_write32(stubs + 8 * l, HLE_CALL_OPCODE | static_cast<u32>(index));
                continue;
            }
            mem_write32(stubs + 8 * l, HLE_CALL_OPCODE | static_cast<u32>(slot));
        }
    }
    skipped_table.finish();
    skipped_functions.finish();
}

}  // namespace

bool section_occupies_memory(const elf_section& s) {
    return (s.flags & SHF_ALLOC) && s.type != SHT_NULL && s.size != 0;
}

image_extent placed_extent(const std::vector<elf_section>& sections) {
    image_extent e;
    bool any = false;
    for (const elf_section& s : sections) {
        if (!section_occupies_memory(s)) continue;
        const u64 start = s.address;
        const u64 end = start + s.size;
        e.low = any ? std::min(e.low, start) : start;
        e.high = any ? std::max(e.high, end) : end;
        any = true;
        if (s.align > 1) {
            if (!std::has_single_bit(s.align)) e.align = 0;
            if (e.align != 0) e.align = std::max<u64>(e.align, s.align);
        }
    }
    return e;
}

int read_elf_header(image_reader& file, u32 image_offset, elf_header* header) {
    u8 b[ELF_HEADER_SIZE] = {};
    const u32 got = file.read_at(image_offset, b, ELF_HEADER_SIZE);
    auto u16_at = [&](int o) { return static_cast<u32>(b[o]) | (static_cast<u32>(b[o + 1]) << 8); };
    header->magic = le32(b);
    header->type = u16_at(16);
    header->machine = u16_at(18);
    header->entry = le32(b + 24);
    header->phoff = le32(b + 28);
    header->shoff = le32(b + 32);
    header->phentsize = u16_at(42);
    header->shentsize = u16_at(46);
    header->shnum = u16_at(48);
    header->shstrndx = u16_at(50);
    return got == ELF_HEADER_SIZE && header->magic == ELF_MAGIC &&
           header->machine == ELF_MACHINE_MIPS;
}

std::vector<elf_section> read_section_headers(image_reader& file, u32 image_offset,
                                              const elf_header& header) {
    const u64 table = static_cast<u64>(image_offset) + header.shoff;
    // Headers that start at or past the end of the file would read as all zeros, and a
    // zero header places, relocates and names nothing: such headers are not kept. An
    // entry size of 0 makes every header the first one.
    const u64 left = file.remaining(table);
    u64 fit = header.shnum;
    if (left == 0)
        fit = 0;
    else if (header.shentsize != 0)
        fit = (left + header.shentsize - 1) / header.shentsize;
    const u32 count = static_cast<u32>(std::min<u64>(header.shnum, fit));
    std::vector<elf_section> sections(count);
    for (u32 i = 0; i < count; ++i) {
        u8 b[ELF_SECTION_HEADER_SIZE] = {};
        file.read_at(table + static_cast<u64>(i) * header.shentsize, b, sizeof b);
        elf_section& s = sections[i];
        s.name = le32(b + 0);
        s.type = le32(b + 4);
        s.flags = le32(b + 8);
        s.address = le32(b + 12);
        s.offset = le32(b + 16);
        s.size = le32(b + 20);
        s.info = le32(b + 28);
        s.align = le32(b + 32);
    }
    return sections;
}

u32 load_image(psp_kernel& kernel, LFile& stream, u32 image_offset, u32 base, int relocate,
               u32* gp) {
    image_reader file(stream);
    elf_header header;
    read_elf_header(file, image_offset, &header);
    std::vector<elf_section> sections = read_section_headers(file, image_offset, header);

    // Code decoded from what was here before goes (its words would be seen changed
    // anyway, page by page, as they run). Placing moves the sections' addresses to
    // the base, so the extent is taken first.
    const image_extent extent = placed_extent(sections);
    const placed_ranges placed = place_sections(kernel, file, image_offset, base, sections);
    if (relocate) relocate_image(file, image_offset, base, sections, placed);
    if (extent.high > extent.low && base + extent.low <= 0xFFFFFFFFu) {
        const u64 size = extent.high - extent.low;
        code_cache_invalidate(static_cast<u32>(base + extent.low),
                              static_cast<u32>(size < 0xFFFFFFFFu ? size : 0xFFFFFFFEu));
    }
    u8 info[MODULE_INFO_SIZE] = {};
    const int mi = module_info_index(file, image_offset, header, sections);
    if (mi >= 0) {
        file.read_at(static_cast<u64>(image_offset) + sections[mi].offset, info, sizeof info);
        link_imports(static_cast<u64>(base) + le32(info + 44),
                     static_cast<u64>(base) + le32(info + 48), file.remaining(image_offset) / 4,
                     placed);
    }
    if (gp) *gp = base + le32(info + 32);
    return base + header.entry;
}
