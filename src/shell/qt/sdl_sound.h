#pragma once

// The desktop program's sound: the guest's mixed stream played on SDL2's audio
// device through a short queue (see audio/live_queue.h). Muted, the stream is still
// advanced (the guest's channels keep draining) but nothing is queued. With no audio
// device the program runs silently and says so once on stderr.

#include <string>

#include "audio/audio_stream.h"

class sdl_sound : public audio_sink {
public:
    sdl_sound() = default;
    ~sdl_sound() override;
    sdl_sound(const sdl_sound&) = delete;
    sdl_sound& operator=(const sdl_sound&) = delete;

    // Opens the default device for 44,100 Hz 16-bit stereo and becomes the stream's
    // sink. False, with *why set, when there is no device.
    bool open(std::string* why);
    void close();
    bool is_open() const { return device_ != 0; }

    void set_muted(bool muted);
    bool muted() const { return muted_; }

    // Advances the guest's stream to guest time now: what is due goes to the device.
    void pump(unsigned long long now_cycles);
    void write(const i16* frames, u32 count) override;

    // Frames waiting on the device.
    u32 queued_frames() const;

private:
    unsigned device_ = 0;
    bool muted_ = false;
};
