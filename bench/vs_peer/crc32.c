/* CRC-32 (reflected, polynomial 0xEDB88320) of a 64 KiB pseudo-random buffer, many
 * times over, with a table built at start. */
#include "kernel.h"

static u32_t table[256];
static unsigned char data[65536];

int main(void) {
    for (u32_t i = 0; i < 256; ++i) {
        u32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    u32_t x = 12345;
    for (u32_t i = 0; i < sizeof data; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = (unsigned char)(x >> 16);
    }
    u32_t sum = 0;
    for (int round = 0; round < 480; ++round) {
        u32_t crc = 0xFFFFFFFFu ^ (u32_t)round;
        for (u32_t i = 0; i < sizeof data; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
        sum = (sum << 1 | sum >> 31) ^ ~crc;
    }
    PRINT_CHECKSUM("crc32", sum);
    return 0;
}
