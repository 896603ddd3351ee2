#pragma once

// The first game controller, read through SDL2's game-controller interface and
// hot-plugged: a controller that comes while the program runs is opened when none is
// in use, and when the one in use goes, the next one present takes its place. Its
// buttons and left stick go to `controller_input` (input/pad_input.h), where the pad
// merges them with the keyboard.

#include <string>

struct _SDL_GameController;

class sdl_controller {
public:
    sdl_controller() = default;
    ~sdl_controller();
    sdl_controller(const sdl_controller&) = delete;
    sdl_controller& operator=(const sdl_controller&) = delete;

    // Starts SDL's game-controller part; false, with *why, when it cannot.
    bool open(std::string* why);
    void close();

    // Handles the plug events and reads the controller in use into controller_input.
    void poll();
    bool connected() const { return pad_ != nullptr; }
    // The controller's name, "" when none is in use.
    std::string name() const;

private:
    void open_first();

    bool started_ = false;
    _SDL_GameController* pad_ = nullptr;
    int instance_ = -1;
};
