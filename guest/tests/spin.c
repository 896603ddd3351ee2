/* A program that never ends and never waits: the runner must stop it by frame count. */

#include "oru_guest.h"

static volatile u32 counter;

int main(void) {
    for (;;) counter++;
    return 0;
}
