/*
 * Plays the guest's stream through SDL's queue. open registers this object as audio_stream_sink,
 * pump advances the stream, and write queues the frames it is handed as plan_live_queue decides
 * from the current queue length.
 */
#include "shell/qt/sdl_sound.h"

#include <SDL.h>

#include <algorithm>

#include "audio/live_queue.h"

sdl_sound::~sdl_sound() {
    close();
}

bool sdl_sound::open(std::string* why) {
    close();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (why) *why = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(MIX_RATE);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    SDL_AudioSpec have{};
    // With no changes allowed, SDL converts to the wanted format itself, so a frame stays 4 bytes
    // and have needs no check.
    const SDL_AudioDeviceID d = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (d == 0) {
        if (why) *why = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    device_ = d;
    // SDL opens a device paused.
    SDL_PauseAudioDevice(d, 0);
    audio_stream_sink = this;
    return true;
}

void sdl_sound::close() {
    // Another sink that has taken over since stays registered.
    if (audio_stream_sink == this) audio_stream_sink = nullptr;
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void sdl_sound::set_muted(bool muted) {
    muted_ = muted;
    // Dropping the queued frames makes the mute heard at once.
    if (muted && device_) SDL_ClearQueuedAudio(device_);
}

void sdl_sound::pump(unsigned long long now_cycles) {
    audio_stream_advance(now_cycles);
}

u32 sdl_sound::queued_frames() const {
    // Two 16-bit samples make a 4-byte frame: 2048 bytes are 512 frames.
    return device_ ? SDL_GetQueuedAudioSize(device_) / 4 : 0;
}

void sdl_sound::write(const i16* frames, u32 count) {
    if (!device_ || muted_) return;
    const live_queue_plan p = plan_live_queue(queued_frames(), count);
    if (p.send > 0) SDL_QueueAudio(device_, frames, p.send * 4);
    // Too slow: the frames just sent are played again to keep the queue from running dry.
    for (u32 left = p.repeat; left > 0;) {
        const u32 n = std::min(left, p.send);
        SDL_QueueAudio(device_, frames, n * 4);
        left -= n;
    }
}
