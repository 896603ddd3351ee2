/* Plays a 1102.5 Hz sine (40 samples a period at 44.1 kHz, peak 8000) on one stereo
 * channel for 43 buffers of 1024 frames, then ends itself. The left side is at unity
 * volume, the right at half. The buffer is refilled between outputs so that the tone's
 * phase runs on across buffers. */

#include "oru_guest.h"

void sceKernelExitGame(void);

enum { FRAMES = 1024, BUFFERS = 43, PERIOD = 40 };

static const short sine[PERIOD] = {
    0,     1251,  2472,  3632,  4702,  5657,  6472,  7128,  7608,  7902,
    8000,  7902,  7608,  7128,  6472,  5657,  4702,  3632,  2472,  1251,
    0,     -1251, -2472, -3632, -4702, -5657, -6472, -7128, -7608, -7902,
    -8000, -7902, -7608, -7128, -6472, -5657, -4702, -3632, -2472, -1251,
};

static short buffer[FRAMES * 2] __attribute__((aligned(64)));

int main(void) {
    int channel = sceAudioChReserve(-1, FRAMES, 0);
    int phase = 0;
    for (int b = 0; b < BUFFERS; ++b) {
        for (int i = 0; i < FRAMES; ++i) {
            buffer[i * 2] = sine[phase];
            buffer[i * 2 + 1] = sine[phase];
            phase = phase + 1 == PERIOD ? 0 : phase + 1;
        }
        sceAudioOutputPannedBlocking(channel, 0x8000, 0x4000, buffer);
    }
    sceKernelExitGame();
    return 0;
}
