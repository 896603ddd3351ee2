/* A program that calls through a null function pointer, as a program does with an
 * entry it never filled in. The processor then fetches from address 0, where nothing
 * is mapped; the runner's --log names the fetch and the jump that led there.
 * jump_to_zero.txt gets the address of that jump (jump_site). */

#include "oru_guest.h"
#include "oru_util.h"

extern const char jump_site[];

int main(void) {
    report("jump_site=%08x", (u32)jump_site);
    report_save("jump_to_zero.txt");
    /* jalr through a register that holds 0, with the site labelled for the report. */
    __asm__ volatile(
        ".set push\n\t.set noreorder\n\t"
        "move $t9, $zero\n"
        ".globl jump_site\njump_site:\n\t"
        "jalr $t9\n\tnop\n\t"
        ".set pop"
        :
        :
        : "t9", "ra", "memory");
    for (;;) sceKernelSleepThread();
    return 0;
}
