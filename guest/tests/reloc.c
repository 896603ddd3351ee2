/* Reports whether the loader relocated this program correctly: run as a
 * relocatable module (at 0x08900000), inside a PBP, or as an absolute executable.
 * The C code relies on relocation too: the formatter's switch jumps through a
 * table of code addresses, and the report goes through pointers to strings. */

#include "oru_guest.h"
#include "oru_util.h"

void reloc_probe(u32 out[9]);

static int answer(void) { return 42; }
static int (*const answer_pointer)(void) = answer;

int main(void) {
    u32 p[9];
    reloc_probe(p);
    u32 pc = p[0];
    report("pc=%08x", pc);
    report("hi16_lo16=%s", p[1] == pc ? "ok" : "bad");
    report("two_hi16_one_lo16=%s", p[2] == p[4] ? "ok" : "bad");
    report("second_hi16=%s", p[3] == ((p[4] + 0x8000) & 0xFFFF0000) ? "ok" : "bad");
    report("word32=%s", p[5] == pc ? "ok" : "bad");
    /* The jal keeps its opcode and its field holds bits 2-27 of the callee's address. */
    report("jal26=%s", p[6] == (0x0C000000 | ((p[8] >> 2) & 0x03FFFFFF)) ? "ok" : "bad");
    report("jal_call=%s", p[7] == 0x600DCA11 ? "ok" : "bad");
    report("function_pointer=%s", answer_pointer() == 42 ? "ok" : "bad");
    report("done=1");
    report_save("reloc.txt");
    return 0;
}
