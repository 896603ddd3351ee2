#pragma once

// The host keyboard as the game pad sees it: one byte per Windows virtual-key code,
// bit 7 set while the key is down. The shell updates it from the key events its
// window processes; the pad functions read it at the moment of the call.

#include "core/types.h"

inline constexpr u8 KEY_STATE_DOWN = 0x80;

extern u8 key_state[256];

// All keys up (a new window, focus lost, tests).
void key_state_clear();
