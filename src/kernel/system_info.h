#pragma once

// Constants and small services of the system: the firmware and SDK versions, the
// processor caches, digests of guest bytes, standard input and the DMA copier.

#include "core/types.h"

// The firmware the guest sees: 6.60, one byte per digit as the handheld encodes it.
inline constexpr u32 FIRMWARE_VERSION = 0x06060010;
// User memory in all: the 24 MiB of the user partition on the first model.
inline constexpr u32 USER_MEMORY_SIZE = 0x01800000;
// The handle sceKernelStdin gives (beside the console's output handles).
inline constexpr u32 IO_STDIN_HANDLE = 0x07000000;
inline constexpr u32 DMAC_ERROR_INVALID_ARGUMENT = 0x800202CF;

// Called where the guest says code in [address, address + size) changed: the decoded
// pages holding that range are dropped.
void icache_invalidate(u32 address, u32 size);

// The SDK version the guest last recorded (0 until it records one).
u32 compiled_sdk_version();
void system_info_reset();

void install_system_info_handlers();
