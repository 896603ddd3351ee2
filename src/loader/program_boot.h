#pragma once

// From a host file to a running guest. load_program reads a PBP container or a bare
// ELF, loads its image (at 0x08900000 when it is relocatable, at its own addresses
// otherwise) and plants the exit stub; boot_threads then creates the idle thread
// "oru_empty" and the main thread "oru_main" and points the processor at the entry.
// The guest's own module loading (sceKernelLoadModule) goes through load_module.

#include "core/types.h"

struct psp_kernel;
class image_reader;
struct elf_header;

inline constexpr u32 PBP_MAGIC = 0x50425000;  // 0x00 "PBP"
inline constexpr u32 PBP_HEADER_SIZE = 40;
inline constexpr u32 PBP_ELF_OFFSET_FIELD = 32;  // the seventh section: the executable
inline constexpr u32 PROGRAM_BASE = 0x08900000;
inline constexpr u32 RELOCATABLE_ENTRY_MAX = 0x07FFFFFF;

// hle_call of slot 12 (sceKernelSleepThread), written at 0x08000000, where every
// thread's ra points: a thread that returns from its entry sleeps there for good.
inline constexpr u32 EXIT_STUB = 0xFC00000C;
inline constexpr u32 EXIT_STUB_ADDRESS = 0x08000000;

inline constexpr u32 BOOT_STACK_SIZE = 0x10000;
inline constexpr i32 BOOT_PRIORITY = 24;

// Finds the ELF image of an open file (inside a PBP container or at offset 0) and
// reads its header. Returns 1 with *image_offset and *header set when the header is
// complete, says ELF and MIPS; 0 otherwise.
int find_elf_image(image_reader& file, u32* image_offset, elf_header* header);

// An image is relocatable when its entry lies below RAM or its type says PRX.
bool image_relocatable(const elf_header& header);

// Loads the program at a host path. Returns the entry address (0 to 0xFFFFFFFF) with
// *gp set, or -1 when the path is empty, the file does not open, or it holds no ELF
// image for MIPS (the caller tells the user "Unable to read " + path).
i64 load_program(psp_kernel& kernel, const char* path, u32* gp);

// Creates the idle and main threads of a freshly reset kernel and makes the main
// thread run at entry with the given gp.
void boot_threads(psp_kernel& kernel, u32 entry, u32 gp);

// sceKernelLoadModule: loads the module whose guest path is at path_address into the
// first free range that holds it. Returns the module's UID, or -1 when the path
// cannot be read or leaves the current directory, the file does not open or holds no
// ELF image, no free range is large enough, or the record cannot be added.
i32 load_module(psp_kernel& kernel, u32 path_address);

// Installs sceKernelLoadModule and sceKernelStartModule.
void install_module_handlers();
