#pragma once

// What the core asks of its host: the Qt shell, the headless runner and the tests
// each implement this. Called only between frames, never per instruction.

class host_interface {
public:
    virtual ~host_interface() = default;
    // Handle every pending host event without blocking.
    virtual void pump_events() = 0;
    // Block until the host has an event, then return (the caller pumps it).
    virtual void wait_event() = 0;
};
