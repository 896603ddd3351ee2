#pragma once

// The Linux keyboard as the key-state array sees it: each Qt key becomes the Windows
// virtual-key code the pad and the debugger's keys are written in. The numeric keypad
// gives its own codes (0x60-0x69) whether Num Lock is on or off, so keypad 8 is "up"
// either way; the Enter keys give 0x0D, either Shift 0x10.

#include <Qt>

// The virtual-key code of a key, or 0 for a key the array does not hold.
int virtual_key(int qt_key, Qt::KeyboardModifiers modifiers);
