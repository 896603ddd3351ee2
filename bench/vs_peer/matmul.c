/* Integer matrix product: C = A x B for 96 x 96 matrices of 32-bit words, repeated
 * with B changing each round. */
#include "kernel.h"

#define M 96
static u32_t a[M][M], b[M][M], c[M][M];

int main(void) {
    u32_t x = 1;
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < M; ++j) {
            x = x * 1664525u + 1013904223u;
            a[i][j] = x >> 8;
            x = x * 1664525u + 1013904223u;
            b[i][j] = x >> 8;
        }
    u32_t sum = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < M; ++i)
            for (int j = 0; j < M; ++j) {
                u32_t s = 0;
                for (int k = 0; k < M; ++k) s += a[i][k] * b[k][j];
                c[i][j] = s;
            }
        for (int i = 0; i < M; ++i) {
            sum ^= c[i][(i + round) % M] + (u32_t)i;
            b[i][round % M] += sum;
        }
    }
    PRINT_CHECKSUM("matmul", sum);
    return 0;
}
