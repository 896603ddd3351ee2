#pragma once

// Calls a guest function from a system function, as the handheld's kernel calls a
// GE handler: the running thread's context is saved, the function runs on that
// thread's stack with a0 and a1 until it returns, and the context is restored, so the
// system function returns to its caller as if nothing ran. No thread switch happens
// during the call; a function that runs more than GUEST_CALL_STEPS instructions is
// stopped (reported through the guest log) so a handler cannot hang the host.

#include "core/types.h"

inline constexpr u32 GUEST_CALL_STEPS = 1u << 22;
// The return address the function is given; it is never fetched (the call ends when
// the function jumps there).
inline constexpr u32 GUEST_CALL_RETURN = 0x08000000;

// False when the function was stopped by the step limit or the address is 0.
bool guest_call(u32 entry, u32 a0, u32 a1);
