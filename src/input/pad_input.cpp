/*
 * Turns host keyboard and controller state into the pad's button mask and two analog stick bytes.
 * One table gives each control its names, button bit and default bindings, and the binding
 * functions edit a copy of those defaults held per control. read_pad_input then looks up each
 * control's key and controller button and merges both sources. The active bindings and the
 * controller state are globals, but read_pad_input works only on what it is passed.
 */
#include "input/pad_input.h"

// Indexed by pad_control, so the row order must match that enum. Stick rows carry button mask 0
// because they move the analog bytes instead.
const pad_control_info pad_controls[PAD_CONTROLS] = {
    {"Up", "Up", 0x0010, 0x68, CONTROLLER_DPAD_UP},  // numeric keypad 8
    {"Right", "Right", 0x0020, 0x66, CONTROLLER_DPAD_RIGHT},
    {"Down", "Down", 0x0040, 0x62, CONTROLLER_DPAD_DOWN},
    {"Left", "Left", 0x0080, 0x64, CONTROLLER_DPAD_LEFT},
    {"Start", "Start", 0x0008, 0x0D, CONTROLLER_START},    // Enter
    {"Select", "Select", 0x0001, 0x10, CONTROLLER_BACK},   // Shift
    {"Triangle", "Triangle", 0x1000, 0x41, CONTROLLER_Y},  // A
    {"Circle", "Circle", 0x2000, 0x58, CONTROLLER_B},      // X
    {"Cross", "Cross", 0x4000, 0x44, CONTROLLER_A},        // D
    {"Square", "Square", 0x8000, 0x57, CONTROLLER_X},      // W
    {"LTrigger", "Left trigger", 0x0100, 0x4C, CONTROLLER_LEFT_SHOULDER},
    {"RTrigger", "Right trigger", 0x0200, 0x52, CONTROLLER_RIGHT_SHOULDER},
    // The arrow keys; the controller's left stick drives the stick itself.
    {"StickUp", "Analog up", 0, 0x26, CONTROLLER_NONE},
    {"StickRight", "Analog right", 0, 0x27, CONTROLLER_NONE},
    {"StickDown", "Analog down", 0, 0x28, CONTROLLER_NONE},
    {"StickLeft", "Analog left", 0, 0x25, CONTROLLER_NONE},
};

const char* controller_button_name(controller_button b) {
    static const char* const names[CONTROLLER_BUTTONS] = {"A",
                                                          "B",
                                                          "X",
                                                          "Y",
                                                          "Back",
                                                          "Guide",
                                                          "Start",
                                                          "Left stick",
                                                          "Right stick",
                                                          "Left shoulder",
                                                          "Right shoulder",
                                                          "D-pad up",
                                                          "D-pad down",
                                                          "D-pad left",
                                                          "D-pad right"};
    // A value outside the table gives an empty string.
    return b >= 0 && b < CONTROLLER_BUTTONS ? names[b] : "";
}

pad_bindings default_pad_bindings() {
    pad_bindings b{};
    for (int c = 0; c < PAD_CONTROLS; ++c) {
        b.key[c] = pad_controls[c].default_key;
        b.controller[c] = pad_controls[c].default_controller;
    }
    return b;
}

void bind_key(pad_bindings& b, pad_control c, u8 key) {
    if (c >= PAD_CONTROLS) return;
    // The old owner is cleared before the new binding is stored, so a key drives one control at a
    // time and rebinding a control to its own key still works. Key 0 means unbound and may repeat.
    if (key != 0)
        for (u8& k : b.key)
            if (k == key) k = 0;
    b.key[c] = key;
}

void bind_controller(pad_bindings& b, pad_control c, controller_button button) {
    if (c >= PAD_CONTROLS || button < CONTROLLER_NONE || button >= CONTROLLER_BUTTONS) return;
    // Same rule as for keys: the button moves here from any control that had it, while
    // CONTROLLER_NONE can be shared.
    if (button != CONTROLLER_NONE)
        for (controller_button& k : b.controller)
            if (k == button) k = CONTROLLER_NONE;
    b.controller[c] = button;
}

pad_bindings active_pad_bindings = default_pad_bindings();
controller_state controller_input;

u8 stick_axis_byte(i16 axis) {
    // Widened first, so that negating -32768 fits.
    const i32 v = axis;
    const i32 mag = v < 0 ? -v : v;
    if (mag <= STICK_DEAD_ZONE) return 0x7F;
    // The travel past the dead zone spread over the whole half range.
    const i32 span = 32768 - STICK_DEAD_ZONE;
    // Adding half the span rounds to the nearest step.
    const i32 step = ((mag - STICK_DEAD_ZONE) * 128 + span / 2) / span;  // 0 to 128
    const i32 byte = v < 0 ? 0x7F - step : 0x7F + step;
    // The centre 0x7F has 127 steps below it and 128 above: -32768 gives 127 - 128 = -1, which is
    // raised to 0.
    return static_cast<u8>(byte < 0 ? 0 : byte > 0xFF ? 0xFF : byte);
}

namespace {

bool key_down(const u8* key_state, u8 key) {
    // The high bit of a key's state byte marks it as held.
    return key != 0 && (key_state[key] & 0x80) != 0;
}

bool button_down(const controller_state& c, controller_button b) {
    return c.connected && b >= 0 && b < CONTROLLER_BUTTONS && (c.buttons >> b & 1) != 0;
}

}  // namespace

pad_input read_pad_input(const u8* key_state, const pad_bindings& b, const controller_state& c) {
    pad_input p{0, 0x7F, 0x7F};
    // Relies on the button controls all being numbered below PAD_STICK_UP.
    for (int i = 0; i < PAD_STICK_UP; ++i)
        if (key_down(key_state, b.key[i]) || button_down(c, b.controller[i]))
            p.buttons |= pad_controls[i].button;
    auto held = [&](pad_control d) {
        return key_down(key_state, b.key[d]) || button_down(c, b.controller[d]);
    };
    // Without a controller both axes keep the centre value 0x7F.
    if (c.connected) {
        p.analog_x = stick_axis_byte(c.stick_x);
        p.analog_y = stick_axis_byte(c.stick_y);
    }
    // Runs after the controller's stick so that a held direction overrides it with full
    // deflection. Right wins over left, and down over up, when both are held.
    if (held(PAD_STICK_RIGHT))
        p.analog_x = 0xFF;
    else if (held(PAD_STICK_LEFT))
        p.analog_x = 0x00;
    if (held(PAD_STICK_DOWN))
        p.analog_y = 0xFF;
    else if (held(PAD_STICK_UP))
        p.analog_y = 0x00;
    return p;
}
