/*
 * Translates a Qt key and its modifiers into a virtual-key code. A key with the keypad modifier is
 * tried against the keypad's codes first; one that has none there, such as the keypad's Enter,
 * goes on to the general ranges and the table.
 */
#include "shell/qt/key_map.h"

namespace {

// The keypad's keys with Num Lock off, in the order of the digits they carry.
int keypad_digit(int qt_key) {
    switch (qt_key) {
        case Qt::Key_Insert: return 0;
        case Qt::Key_End: return 1;
        case Qt::Key_Down: return 2;
        case Qt::Key_PageDown: return 3;
        case Qt::Key_Left: return 4;
        case Qt::Key_Clear: return 5;
        case Qt::Key_Right: return 6;
        case Qt::Key_Home: return 7;
        case Qt::Key_Up: return 8;
        case Qt::Key_PageUp: return 9;
        default: break;
    }
    // With Num Lock on the same keys arrive as plain digits.
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return qt_key - Qt::Key_0;
    return -1;
}

}  // namespace

int virtual_key(int qt_key, Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::KeypadModifier) {
        const int digit = keypad_digit(qt_key);
        // Keypad 8 arrives as Key_Up or Key_8 and gives 0x68 both times; the separate Up arrow
        // lacks the modifier and gives 0x26.
        if (digit >= 0) return 0x60 + digit;
        switch (qt_key) {
            case Qt::Key_Asterisk: return 0x6A;
            case Qt::Key_Plus: return 0x6B;
            case Qt::Key_Minus: return 0x6D;
            // One key, with Num Lock on and off.
            case Qt::Key_Period:
            case Qt::Key_Delete: return 0x6E;
            case Qt::Key_Slash: return 0x6F;
            default: break;
        }
    }
    // Qt numbers the letters in sequence, as the target codes do: Key_C gives 0x43.
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return 0x41 + (qt_key - Qt::Key_A);
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return 0x30 + (qt_key - Qt::Key_0);
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return 0x70 + (qt_key - Qt::Key_F1);
    switch (qt_key) {
        case Qt::Key_Backspace: return 0x08;
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as Backtab.
        case Qt::Key_Backtab: return 0x09;
        case Qt::Key_Return:
        case Qt::Key_Enter: return 0x0D;
        case Qt::Key_Shift: return 0x10;
        case Qt::Key_Control: return 0x11;
        case Qt::Key_Alt: return 0x12;
        case Qt::Key_Pause: return 0x13;
        case Qt::Key_Escape: return 0x1B;
        case Qt::Key_Space: return 0x20;
        case Qt::Key_PageUp: return 0x21;
        case Qt::Key_PageDown: return 0x22;
        case Qt::Key_End: return 0x23;
        case Qt::Key_Home: return 0x24;
        case Qt::Key_Left: return 0x25;
        case Qt::Key_Up: return 0x26;
        case Qt::Key_Right: return 0x27;
        case Qt::Key_Down: return 0x28;
        case Qt::Key_Insert: return 0x2D;
        case Qt::Key_Delete: return 0x2E;
        default: return 0;
    }
}
