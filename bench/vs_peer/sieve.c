/* The sieve of Eratosthenes up to 2 million, repeated; the checksum mixes the count
 * of primes with the last one found. */
#include "kernel.h"

#define N 2000000
static unsigned char composite[N + 1];

int main(void) {
    u32_t sum = 0;
    for (int round = 0; round < 12; ++round) {
        for (u32_t i = 0; i <= N; ++i) composite[i] = 0;
        u32_t count = 0, last = 0;
        for (u32_t i = 2; i <= N; ++i) {
            if (composite[i]) continue;
            ++count;
            last = i;
            for (u32_t j = i * 2; j <= N; j += i) composite[j] = 1;
        }
        sum = sum * 31u + (count ^ last) + (u32_t)round;
    }
    PRINT_CHECKSUM("sieve", sum);
    return 0;
}
