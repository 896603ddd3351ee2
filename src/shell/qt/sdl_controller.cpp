/*
 * Keeps at most one game controller open and publishes its state to controller_input. open starts
 * SDL's subsystem and takes the first controller that opens; each poll drains SDL's events, drops
 * a removed controller, looks for another if none is held and stores the new state. close releases
 * both and also runs from open and the destructor, with pad_ and started_ telling what there is to
 * release.
 */
#include "shell/qt/sdl_controller.h"

#include <SDL.h>

#include "input/pad_input.h"

// The pad's button numbers are SDL's.
static_assert(int{CONTROLLER_A} == int{SDL_CONTROLLER_BUTTON_A});
static_assert(int{CONTROLLER_START} == int{SDL_CONTROLLER_BUTTON_START});
static_assert(int{CONTROLLER_LEFT_SHOULDER} == int{SDL_CONTROLLER_BUTTON_LEFTSHOULDER});
static_assert(int{CONTROLLER_DPAD_RIGHT} == int{SDL_CONTROLLER_BUTTON_DPAD_RIGHT});

sdl_controller::~sdl_controller() {
    close();
}

bool sdl_controller::open(std::string* why) {
    close();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Controllers are read while the window has no SDL window of its own.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        if (why) *why = SDL_GetError();
        return false;
    }
    started_ = true;
    open_first();
    return true;
}

void sdl_controller::close() {
    if (pad_) SDL_GameControllerClose(pad_);
    pad_ = nullptr;
    instance_ = -1;
    // Without this reset a button held at close would stay pressed for the pad.
    controller_input = {};
    if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    started_ = false;
}

void sdl_controller::open_first() {
    if (pad_) return;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        if (SDL_GameController* c = SDL_GameControllerOpen(i)) {
            pad_ = c;
            // A removal event names the instance id, not the device index used for opening, so the
            // id is kept for poll to compare.
            instance_ = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
            return;
        }
    }
}

void sdl_controller::poll() {
    if (!started_) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_CONTROLLERDEVICEREMOVED && pad_ && e.cdevice.which == instance_) {
            SDL_GameControllerClose(pad_);
            pad_ = nullptr;
            instance_ = -1;
        }
    }
    SDL_GameControllerUpdate();
    open_first();  // a controller plugged in, or the next one after a removal
    controller_state s;
    if (pad_ && SDL_GameControllerGetAttached(pad_)) {
        s.connected = true;
        // Button b becomes bit b, so button 3 alone gives 1u << 3 = 8.
        for (int b = 0; b < CONTROLLER_BUTTONS; ++b)
            if (SDL_GameControllerGetButton(pad_, static_cast<SDL_GameControllerButton>(b)))
                s.buttons |= 1u << b;
        s.stick_x = SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_LEFTX);
        s.stick_y = SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_LEFTY);
    }
    // Stored even with no controller, so the last buttons do not linger after a removal.
    controller_input = s;
}

std::string sdl_controller::name() const {
    const char* n = pad_ ? SDL_GameControllerName(pad_) : nullptr;
    return n ? n : "";
}
