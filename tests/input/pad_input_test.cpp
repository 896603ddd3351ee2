#include "input/pad_input.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kernel/kernel_fixture.h"
#include "kernel/system_services.h"
#include "platform/key_state.h"

namespace {

class pad_input_test : public ::testing::Test {
protected:
    void SetUp() override { std::memset(keys, 0, sizeof keys); }
    u32 buttons_with(std::initializer_list<u8> down) {
        std::memset(keys, 0, sizeof keys);
        for (u8 k : down) keys[k] = 0x80;
        return read_pad_input(keys, b, pad).buttons;
    }
    u8 keys[256];
    pad_bindings b = default_pad_bindings();
    controller_state pad;
};

// The defaults are the kernel's fixed key map and the arrow keys for the stick.
TEST_F(pad_input_test, defaults_are_the_key_map) {
    for (const pad_key& k : key_map) {
        EXPECT_EQ(buttons_with({k.key}), k.button) << int{k.key};
    }
    const u8 arrows[4] = {0x26, 0x27, 0x28, 0x25};  // up, right, down, left
    for (int d = 0; d < 4; ++d) EXPECT_EQ(b.key[PAD_STICK_UP + d], arrows[d]);
    EXPECT_EQ(buttons_with({0x26, 0x27, 0x28, 0x25}), 0u);  // the stick is not a button
}

TEST_F(pad_input_test, a_changed_key_moves_the_button) {
    bind_key(b, PAD_CROSS, 0x5A);              // Z
    EXPECT_EQ(buttons_with({0x5A}), 0x4000u);  // Z is cross now
    EXPECT_EQ(buttons_with({0x44}), 0u);       // D no longer is
    bind_key(b, PAD_TRIANGLE, 0x5A);           // Z taken by triangle: cross has none
    EXPECT_EQ(buttons_with({0x5A}), 0x1000u);
    EXPECT_EQ(b.key[PAD_CROSS], 0u);
    EXPECT_EQ(buttons_with({0x41}), 0u);  // A was triangle's
    bind_key(b, PAD_STICK_LEFT, 0x4A);    // J moves the stick left
    keys[0x4A] = 0x80;
    EXPECT_EQ(read_pad_input(keys, b, pad).analog_x, 0x00);

    b = default_pad_bindings();  // "Defaults"
    EXPECT_EQ(buttons_with({0x44}), 0x4000u);
    EXPECT_EQ(buttons_with({0x5A}), 0u);
    EXPECT_EQ(buttons_with({0x41}), 0x1000u);
}

TEST(stick_axis_byte, dead_zone_and_ends) {
    struct axis_case {
        i16 axis;
        u8 byte;
    };
    const axis_case cases[] = {
        {0, 0x7F},
        {STICK_DEAD_ZONE, 0x7F},
        {-STICK_DEAD_ZONE, 0x7F},
        {32767, 0xFF},
        {-32768, 0x00},
        {-32767, 0x00},
        {20384, 0xBF},  // half way past the dead zone
        {-20384, 0x3F},
        {STICK_DEAD_ZONE + 200, 0x80},
    };
    for (const axis_case& c : cases) EXPECT_EQ(stick_axis_byte(c.axis), c.byte) << c.axis;
}

TEST_F(pad_input_test, the_controller_merges_with_the_keyboard) {
    pad.buttons = 1u << CONTROLLER_A | 1u << CONTROLLER_DPAD_LEFT | 1u << CONTROLLER_RIGHT_SHOULDER;
    pad.stick_x = 32767;
    pad.stick_y = -32768;
    // Unplugged: nothing of it counts.
    pad_input p = read_pad_input(keys, b, pad);
    EXPECT_EQ(p.buttons, 0u);
    EXPECT_EQ(p.analog_x, 0x7F);
    pad.connected = true;
    keys[0x41] = 0x80;  // A: triangle, from the keyboard
    p = read_pad_input(keys, b, pad);
    EXPECT_EQ(p.buttons, 0x4000u | 0x0080u | 0x0200u | 0x1000u);
    EXPECT_EQ(p.analog_x, 0xFF);
    EXPECT_EQ(p.analog_y, 0x00);
    keys[0x25] = 0x80;  // the Left arrow wins over the stick
    EXPECT_EQ(read_pad_input(keys, b, pad).analog_x, 0x00);
    // A controller button bound elsewhere moves with its binding.
    bind_controller(b, PAD_CIRCLE, CONTROLLER_A);
    EXPECT_EQ(b.controller[PAD_CROSS], CONTROLLER_NONE);
    EXPECT_EQ(read_pad_input(keys, b, pad).buttons & 0x6000u, 0x2000u);
    bind_controller(b, PAD_CIRCLE, static_cast<controller_button>(40));  // refused
    EXPECT_EQ(b.controller[PAD_CIRCLE], CONTROLLER_A);
}

// The kernel's pad functions see the controller through the bindings in effect.
class pad_record_test : public kernel_test {
protected:
    void TearDown() override {
        controller_input = {};
        active_pad_bindings = default_pad_bindings();
        key_state_clear();
        kernel_test::TearDown();
    }
};

TEST_F(pad_record_test, controller_and_bindings_reach_the_record) {
    constexpr u32 kBuf = 0x08300000;
    key_state_clear();
    controller_input.connected = true;
    controller_input.buttons = 1u << CONTROLLER_START | 1u << CONTROLLER_Y;
    controller_input.stick_x = -32768;
    controller_input.stick_y = 20384;
    bind_key(active_pad_bindings, PAD_SQUARE, 0x51);  // Q
    key_state[0x51] = KEY_STATE_DOWN;
    EXPECT_EQ(call("sceCtrlPeekBufferPositive", {kBuf, 1}), 50);
    EXPECT_EQ(mem_read32(kBuf), 0u);
    EXPECT_EQ(mem_read32(kBuf + 4), 0x0008u | 0x1000u | 0x8000u);
    EXPECT_EQ(mem_read32(kBuf + 8), 0x0000BF00u);  // X 0x00, Y 0xBF
    EXPECT_EQ(mem_read32(kBuf + 12), 0u);
}

}  // namespace
