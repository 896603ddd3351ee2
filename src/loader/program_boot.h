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

// hle_call of slot 137 (_sceKernelExitThread), written at 0x08000000, where every
// thread's ra points: a thread that returns from its entry ends there, dormant, with
// its v0 as exit status.
inline constexpr u32 EXIT_STUB = 0xFC000089;
inline constexpr u32 EXIT_STUB_ADDRESS = 0x08000000;

inline constexpr u32 BOOT_STACK_SIZE = 0x10000;
inline constexpr i32 BOOT_PRIORITY = 24;

// Why a program could not be loaded; the front end adds its text to "Unable to read
// <path>".
enum class load_failure {
    none,
    no_such_file,
    directory,
    permission_denied,
    not_program_image,  // no container or ELF magic, another machine, not a regular file
    truncated,          // starts as a container or an ELF image but ends inside its header
};

// "no such file", "a directory", "permission denied", "not a program image",
// "truncated"; "" for none.
const char* load_failure_text(load_failure cause);

// Finds the ELF image of an open file (inside a PBP container or at offset 0) and
// reads its header. Returns 1 with *image_offset and *header set when the header is
// complete, says ELF and MIPS; 0 otherwise, with *why (when given) set to
// not_program_image or truncated.
int find_elf_image(image_reader& file, u32* image_offset, elf_header* header,
                   load_failure* why = nullptr);

// An image is relocatable when its entry lies below RAM or its type says PRX.
bool image_relocatable(const elf_header& header);

// Loads the program at a host path. Returns the entry address (0 to 0xFFFFFFFF) with
// *gp set, or -1 when the path is empty, the file does not open, or it holds no ELF
// image for MIPS (the caller tells the user "Unable to read " + path and the cause,
// which *cause receives when given; none on success).
i64 load_program(psp_kernel& kernel, const char* path, u32* gp, load_failure* cause = nullptr);

// Creates the idle and main threads of a freshly reset kernel and makes the main
// thread run at entry with the given gp. The main thread's stack, the BOOT_STACK_SIZE
// bytes below the reset sp (the top of the managed range), is recorded as a used
// range, so that no allocation hands it out.
void boot_threads(psp_kernel& kernel, u32 entry, u32 gp);

// sceKernelLoadModule: loads the module whose guest path is at path_address. A
// relocatable module goes to the first free range that holds its span (lowest to
// highest address of its sections), at the range's start rounded up to the largest
// alignment its sections ask for (at least 16 bytes); an image with fixed addresses
// is loaded at them when they lie free inside the managed range. Returns the module's
// UID, or -1 when the path cannot be read or leaves the current directory, the file
// does not open or holds no ELF image, the module does not fit (or asks for an
// alignment that is not a power of two), or the record cannot be added.
i32 load_module(psp_kernel& kernel, u32 path_address);

// Installs sceKernelLoadModule and sceKernelStartModule.
void install_module_handlers();
