// The SDL2 sound device and game controller without hardware: SDL's dummy audio
// driver and a virtual joystick that SDL treats as a game controller.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/audio_stream.h"
#include "audio/live_queue.h"
#include "input/pad_input.h"
#include "kernel/kernel_fixture.h"
#include "kernel/system_services.h"
#include "platform/key_state.h"
#include "shell/qt/sdl_controller.h"
#include "shell/qt/sdl_sound.h"

namespace {

class sdl_controller_test : public kernel_test {
protected:
    void SetUp() override {
        kernel_test::SetUp();
        key_state_clear();
        std::string why;
        ASSERT_TRUE(pad.open(&why)) << why;
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "virtual pad";
        device = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(device, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(device);
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (joystick) SDL_JoystickClose(joystick);
        if (device >= 0) SDL_JoystickDetachVirtual(device);
        pad.close();
        key_state_clear();
        kernel_test::TearDown();
    }
    // The pad record sceCtrlReadBufferPositive writes: buttons and analog word.
    std::pair<u32, u32> read_record() {
        constexpr u32 kBuf = 0x08300000;
        boot();
        EXPECT_EQ(call("sceCtrlReadBufferPositive", {kBuf, 1}), 50);
        return {mem_read32(kBuf + 4), mem_read32(kBuf + 8)};
    }
    sdl_controller pad;
    int device = -1;
    SDL_Joystick* joystick = nullptr;
};

TEST_F(sdl_controller_test, buttons_and_stick_reach_the_pad_record) {
    pad.poll();
    ASSERT_TRUE(pad.connected());
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 3000);  // in the dead zone
    pad.poll();
    key_state[0x10] = KEY_STATE_DOWN;  // Shift: select, from the keyboard
    auto [buttons, analog] = read_record();
    EXPECT_EQ(buttons, 0x4000u | 0x0200u | 0x0010u | 0x0001u);
    EXPECT_EQ(analog, 0x00007FFFu);

    // Unplugged: the controller no longer counts, the keyboard still does.
    SDL_JoystickClose(joystick);
    joystick = nullptr;
    SDL_JoystickDetachVirtual(device);
    device = -1;
    pad.poll();
    EXPECT_FALSE(pad.connected());
    kernel_reset(kernel);
    auto [after, stick] = read_record();
    EXPECT_EQ(after, 0x0001u);
    EXPECT_EQ(stick, 0x00007F7Fu);
}

// With SDL's dummy driver the device accepts frames and the queue stays short.
TEST(sdl_sound_test, the_queue_stays_short_and_mute_queues_nothing) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    audio_stream_reset(0);
    sdl_sound s;
    std::string why;
    ASSERT_TRUE(s.open(&why)) << why;
    SDL_PauseAudioDevice(1, 1);  // hold the device still: the queue only grows
    std::vector<i16> frames(2 * 4096, 100);
    for (int i = 0; i < 8; ++i) s.write(frames.data(), 4096);
    EXPECT_LE(s.queued_frames(), LIVE_QUEUE_HIGH);
    EXPECT_GE(s.queued_frames(), LIVE_QUEUE_LOW);
    s.set_muted(true);
    EXPECT_EQ(s.queued_frames(), 0u);
    s.write(frames.data(), 4096);
    EXPECT_EQ(s.queued_frames(), 0u);
    s.close();
    EXPECT_EQ(audio_stream_sink, nullptr);
}

// No device (a headless box): open says why and the stream runs on without a sink.
TEST(sdl_sound_test, without_a_device_the_stream_runs_silently) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    audio_stream_reset(0);
    sdl_sound s;
    std::string why;
    EXPECT_FALSE(s.open(&why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(audio_stream_sink, nullptr);
    s.pump(AUDIO_CYCLES_PER_SECOND);
    EXPECT_EQ(audio_stream_position(), 44100u);
    std::vector<i16> frames(2 * 64, 1);
    s.write(frames.data(), 64);  // nothing to write to: ignored
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

}  // namespace
