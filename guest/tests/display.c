/* Shows a frame buffer of its own: asks the GE for the VRAM address, writes a few
 * known 8-8-8-8 pixels into the second buffer (VRAM + 0x88000), selects that buffer
 * through its uncached address, and then waits for vertical blanks for good. The
 * end-to-end test checks those pixels in oru-run's screenshot. */

#include "oru_guest.h"

void* sceGeEdramGetAddr(void);
int sceDisplaySetMode(int mode, int width, int height);
int sceDisplaySetFrameBuf(void* topaddr, int bufferwidth, int pixelformat, int sync);

enum { LINE = 512, FORMAT_8888 = 3, BUFFER_OFFSET = 0x88000 };

int main(void) {
    volatile u32* vram = (volatile u32*)((u8*)sceGeEdramGetAddr() + BUFFER_OFFSET);
    /* Red in the low byte: the corners red, green, blue and white, one mixed pixel. */
    vram[0] = 0x000000FF;
    vram[479] = 0x0000FF00;
    vram[271 * LINE] = 0x00FF0000;
    vram[271 * LINE + 479] = 0xFFFFFFFF;
    vram[136 * LINE + 240] = 0x00123456;
    sceDisplaySetMode(0, 480, 272);
    sceDisplaySetFrameBuf((void*)((u32)vram | 0x40000000), LINE, FORMAT_8888, 1);
    for (;;) sceDisplayWaitVblankStart();
    return 0;
}
