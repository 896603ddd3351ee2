#pragma once

// The ELF/PRX image loader. An image is placed from its section headers alone
// (program headers are never used for loading): every allocated section with contents
// (code, data, the constructor tables .init_array/.fini_array/.preinit_array, notes)
// is copied into guest memory at its address plus a base, no-bits sections are zeroed,
// and the ranges they occupy (overlapping sections as their union, RAM only) are
// recorded in the kernel's segment list. A relocatable image then has its relocations
// applied, and every import stub whose NID the system-function table knows becomes an
// hle_call word for that table slot.
//
// The file is hostile input: reads are clipped to the file, addresses and sizes are
// computed in 64 bits, relocations and import tables are followed only inside the
// sections the image placed (the rest is skipped and reported through guest_log),
// and every loop is bounded by the size of the file or of guest RAM, so a garbled
// image loads (as far as it makes sense) or fails quickly, never writes memory it does
// not own, and never touches host memory outside its buffers.

#include <vector>

#include "core/types.h"

class LFile;
struct psp_kernel;
class image_reader;

inline constexpr u32 ELF_MAGIC = 0x464C457F;  // 0x7F "ELF"
inline constexpr u32 ELF_MACHINE_MIPS = 8;
inline constexpr u32 ELF_TYPE_PRX = 0xFFA0;  // the handheld's relocatable module
inline constexpr u32 ELF_HEADER_SIZE = 52;
inline constexpr u32 ELF_SECTION_HEADER_SIZE = 40;

inline constexpr u32 SHT_NULL = 0;
inline constexpr u32 SHT_PROGBITS = 1;
inline constexpr u32 SHT_STRTAB = 3;
inline constexpr u32 SHT_NOBITS = 8;
inline constexpr u32 SHT_REL = 9;
inline constexpr u32 SHT_PSP_REL = 0x700000A0;
inline constexpr u32 SHF_ALLOC = 0x2;
// The least alignment a module placed by sceKernelLoadModule gets.
inline constexpr u32 MODULE_MIN_ALIGN = 16;

inline constexpr u32 R_MIPS_NONE = 0;
inline constexpr u32 R_MIPS_32 = 2;
inline constexpr u32 R_MIPS_26 = 4;
inline constexpr u32 R_MIPS_HI16 = 5;
inline constexpr u32 R_MIPS_LO16 = 6;

inline constexpr u32 HLE_CALL_OPCODE = 0xFC000000;  // low 26 bits: table slot
inline constexpr const char* MODULE_INFO_SECTION = ".rodata.sceModuleInfo";
inline constexpr u32 MODULE_INFO_SIZE = 52;
inline constexpr u32 IMPORT_ENTRY_SIZE = 20;

// The ELF header fields the loader uses.
struct elf_header {
    u32 magic;
    u32 type;
    u32 machine;
    u32 entry;
    u32 phoff;
    u32 shoff;
    u32 phentsize;
    u32 shentsize;
    u32 shnum;
    u32 shstrndx;
};

// The section header fields the loader uses; address already has the base added
// once the image is placed.
struct elf_section {
    u32 name;
    u32 type;
    u32 flags;
    u32 address;
    u32 offset;
    u32 size;
    u32 info;
    u32 align;  // 0 and 1: none; otherwise a power of two in a sane file
};

// True for a section that takes guest memory when the image is placed: allocated, not
// empty and not the null type. No-bits sections are zeroed, all others copied.
bool section_occupies_memory(const elf_section& s);

// The addresses an image occupies before its base is added: from the lowest start to
// the highest end of its memory-taking sections (low = high = 0 when it has none),
// in 64 bits so that no size wraps, and the largest alignment they ask for (at least
// MODULE_MIN_ALIGN; 0 when one asks for an alignment that is not a power of two).
struct image_extent {
    u64 low = 0;
    u64 high = 0;
    u64 align = MODULE_MIN_ALIGN;
};
image_extent placed_extent(const std::vector<elf_section>& sections);

// Reads the 52-byte ELF header at image_offset. Returns 1 when all 52 bytes were
// there, the magic is 0x7F "ELF" and the machine is MIPS; 0 otherwise.
int read_elf_header(image_reader& file, u32 image_offset, elf_header* header);

// Reads the section headers, 40 bytes each at image_offset + section-header offset +
// i x entry size. Headers that would start at or past the end of the file are not
// kept (they would read as zeros and do nothing); bytes of a header past the end read
// as 0. At most 65535 headers, whatever the file says.
std::vector<elf_section> read_section_headers(image_reader& file, u32 image_offset,
                                              const elf_header& header);

// Places, relocates (when relocate is nonzero) and links the image whose ELF header
// starts at image_offset, at base. Returns base + entry; *gp = base + the gp of the
// module information, or base when the image has none (no imports are linked then).
// The caller has checked the ELF header with read_elf_header.
u32 load_image(psp_kernel& kernel, LFile& file, u32 image_offset, u32 base, int relocate, u32* gp);
