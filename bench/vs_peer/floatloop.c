/* A single-precision loop: an oscillator stepped many times (semi-implicit Euler,
 * which keeps the amplitude bounded, so no value goes subnormal), the state folded
 * into the checksum by its bits. Only add and multiply, so both sides round alike. */
#include "kernel.h"

int main(void) {
    volatile float seed = 1.0f;
    float x = seed, v = 0.0f, acc = 0.0f;
    const float k = 0.0009765625f;
    for (int i = 0; i < 20000000; ++i) {
        const float a = -k * x;
        v = v + a;
        x = x + v;
        acc = acc * 0.5f + x;
    }
    union { float f; u32_t u; } bx = {x}, bv = {v}, ba = {acc};
    PRINT_CHECKSUM("float", bx.u ^ (bv.u << 1) ^ (ba.u << 2));
    return 0;
}
