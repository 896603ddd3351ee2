#pragma once

// The GE's system functions that the guest calls through the function table: the
// EDRAM queries (nearly every program asks for the VRAM address at start and clears
// its frame buffers there), the display-list queue (sceGeListEnQueue,
// sceGeListUpdateStallAddr, sceGeListSync, sceGeDrawSync, which runs the queued
// lists) and the callback registration (kept, never called).

#include "core/types.h"

// The GE's embedded memory as the handheld reports it: VRAM at 0x04000000, 2 MiB.
inline constexpr u32 GE_EDRAM_ADDRESS = 0x04000000;
inline constexpr u32 GE_EDRAM_SIZE = 0x00200000;

// Installs the GE functions into the function table (after kernel_attach).
void install_gpu_handlers();
