#pragma once

// Guest console output: sceIoWrite to the handles that sceKernelStdout and
// sceKernelStderr return. The emulated system has no console, so such writes fail
// with -1; the headless runner's --stdout turns on console_passthrough, and the
// file services then hand the bytes to console_write.

#include "core/types.h"

// Off unless the host asks for it (oru-run --stdout).
extern bool console_passthrough;

// Writes len bytes to the host's stdout (handle 0x07000001) or stderr (0x07000002).
// Returns len, or -1 for any other handle or when the host write fails.
i32 console_write(u32 handle, const u8* data, u32 len);
