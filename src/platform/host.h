#pragma once

// What the core asks of its host: the Qt shell, the headless runner and the tests
// each implement this. Called only between frames, never per instruction.

#include <cstdint>

class host_interface {
public:
    virtual ~host_interface() = default;
    // Handle every pending host event without blocking.
    virtual void pump_events() = 0;
    // Block until the host has an event, then return (the caller pumps it).
    virtual void wait_event() = 0;
};

// Shows a frame's picture: pixels 0x00RRGGBB (blue in the low byte), rows top-down,
// width x height, drawn unscaled at the origin of the client area. The pixels are
// valid only during the call. Called once per frame, never per instruction.
class image_presenter {
public:
    virtual ~image_presenter() = default;
    virtual void present_image(const std::uint32_t* pixels, int width, int height) = 0;
};
