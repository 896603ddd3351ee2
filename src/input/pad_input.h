#pragma once

// The game pad as the host gives it: keyboard keys bound to the pad's controls (the
// user can change the bindings) merged with the first game controller's buttons and
// left stick. The kernel's pad functions read the result at the moment of the call.
// No host input library here: the shell feeds `controller_input` from SDL and the
// key-state array from its window.

#include "core/types.h"

// The pad's twelve buttons, then the analog stick's four directions, in the order the
// Controls dialog lists them.
enum pad_control : u8 {
    PAD_UP,
    PAD_RIGHT,
    PAD_DOWN,
    PAD_LEFT,
    PAD_START,
    PAD_SELECT,
    PAD_TRIANGLE,
    PAD_CIRCLE,
    PAD_CROSS,
    PAD_SQUARE,
    PAD_LTRIGGER,
    PAD_RTRIGGER,
    PAD_STICK_UP,
    PAD_STICK_RIGHT,
    PAD_STICK_DOWN,
    PAD_STICK_LEFT,
    PAD_CONTROLS
};

// Game-controller buttons, numbered as SDL's game-controller interface numbers them.
enum controller_button : i8 {
    CONTROLLER_NONE = -1,
    CONTROLLER_A,
    CONTROLLER_B,
    CONTROLLER_X,
    CONTROLLER_Y,
    CONTROLLER_BACK,
    CONTROLLER_GUIDE,
    CONTROLLER_START,
    CONTROLLER_LEFT_STICK,
    CONTROLLER_RIGHT_STICK,
    CONTROLLER_LEFT_SHOULDER,
    CONTROLLER_RIGHT_SHOULDER,
    CONTROLLER_DPAD_UP,
    CONTROLLER_DPAD_DOWN,
    CONTROLLER_DPAD_LEFT,
    CONTROLLER_DPAD_RIGHT,
    CONTROLLER_BUTTONS
};

struct pad_control_info {
    const char* key;    // its value name in Settings.ini
    const char* label;  // its row in the Controls dialog
    u32 button;         // its bit in the pad record; 0 for a stick direction
    u8 default_key;     // Windows virtual-key code
    controller_button default_controller;
};
extern const pad_control_info pad_controls[PAD_CONTROLS];
const char* controller_button_name(controller_button b);

// What drives each control: a virtual-key code (0: none) and a controller button.
struct pad_bindings {
    u8 key[PAD_CONTROLS];
    controller_button controller[PAD_CONTROLS];
};
pad_bindings default_pad_bindings();
// Binds a key or a button to one control; a key or button bound elsewhere is taken
// from its old control, so one press never drives two controls.
void bind_key(pad_bindings& b, pad_control c, u8 key);
void bind_controller(pad_bindings& b, pad_control c, controller_button button);

// The bindings in effect.
extern pad_bindings active_pad_bindings;

// The first game controller's state: buttons down (bit n for button n) and the left
// stick's axes as SDL gives them (-32768 to 32767, down and right positive).
struct controller_state {
    bool connected = false;
    u32 buttons = 0;
    i16 stick_x = 0;
    i16 stick_y = 0;
};
extern controller_state controller_input;

// Stick travel inside this distance from the centre reads as the centre.
inline constexpr i32 STICK_DEAD_ZONE = 8000;
// One stick axis as the pad's analog byte: 0x7F at rest, 0x00 and 0xFF at the ends.
u8 stick_axis_byte(i16 axis);

struct pad_input {
    u32 buttons;
    u8 analog_x;
    u8 analog_y;
};
// The pad from the key-state array (256 entries, bit 7 = down), the bindings and the
// controller. Keys bound to the stick's directions win over the controller's stick.
pad_input read_pad_input(const u8* key_state, const pad_bindings& b, const controller_state& c);
