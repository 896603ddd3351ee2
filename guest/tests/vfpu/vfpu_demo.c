/* The vector unit, seen from a guest program.
 *
 * Loads two quads and two 2x2 matrices from memory with lv.q, runs vadd, vdot,
 * vhdp, vcmp, vcst, vmzero, vmmul, vsin and vrcp on them, stores results back with
 * sv.q or moves them out with mfv/mfvc, and reports every result as float bits
 * (lower-case hex) to vfpu.txt. The cross assembler knows no VFPU mnemonics, so the
 * instructions are written as .word expressions built from their fields.
 *
 * Expected vfpu.txt:
 *   add=40c00000 41000000 41200000 41400000
 *   dot=428c0000
 *   hdp=42380000
 *   cmp=15
 *   cst=40490fdb
 *   mmul0=41980000 41b00000 00000000 00000000
 *   mmul1=422c0000 42480000 00000000 00000000
 *   sin=3f800000
 *   rcp=3e800000
 *   done=1
 * that is (6, 8, 10, 12) = (1, 2, 3, 4) + (5, 6, 7, 8); 70 and 46 for the dot and
 * homogeneous dot products of those quads (the last lane of b added as it stands);
 * 0x15 for "equal" on (1, 2, 3, 4) against (1, 0, 3, 0) (lanes 0 and 2, plus the
 * any-lane bit) in the condition register 131; pi; the rows of
 * (1 2; 3 4) x (5 6; 7 8) = (19 22; 43 50) in a cleared 4x4 matrix; the sine of a
 * quarter turn; and 1 / 4. */

#include "oru_guest.h"
#include "oru_util.h"

/* ---- Encodings ---- */

#define VFPU_STR2(x) #x
#define VFPU_STR(x) VFPU_STR2(x)

/* Register numbers: R<m><row> is row `row` of matrix m as a quad (bit 5 set);
 * S<m><col><row> a single; M<m> a whole matrix. */
#define R000 0x20
#define R100 0x24
#define R200 0x28
#define R300 0x2C
#define R400 0x30
#define R401 0x31
#define R600 0x38
#define R601 0x39
#define R700 0x3C
#define R701 0x3D
#define S500 0x14
#define S510 0x15
#define M4 0x10
#define M6 0x18
#define M7 0x1C

/* Three-operand form: vd bits 0-6, vs bits 8-14, vt bits 16-22. */
#define VOP(base, vd, vs, vt)                                                              \
    ".word (" VFPU_STR(base) ") | ((" VFPU_STR(vt) ") << 16) | ((" VFPU_STR(vs) ") << 8) | (" \
        VFPU_STR(vd) ")\n"
/* lv.q/sv.q with base register a0: register bits 0-4 at 16-20, bit 5 at bit 0. */
#define VMEMQ(base, v, offset)                                                     \
    ".word (" VFPU_STR(base) ") | (4 << 21) | (((" VFPU_STR(v) ") & 0x1F) << 16) | " \
    "((" VFPU_STR(offset) ") & 0xFFFC) | (((" VFPU_STR(v) ") >> 5) & 1)\n"

#define LV_Q(v, offset) VMEMQ(0xD8000000, v, offset)
#define SV_Q(v, offset) VMEMQ(0xF8000000, v, offset)
#define VADD_Q(vd, vs, vt) VOP(0x60008080, vd, vs, vt)
#define VDOT_Q(vd, vs, vt) VOP(0x64808080, vd, vs, vt)
#define VHDP_Q(vd, vs, vt) VOP(0x66008080, vd, vs, vt)
#define VCMP_Q(cond, vs, vt) VOP(0x6C008080, cond, vs, vt)
#define VCST_S(vd, index) VOP(0xD0600000, vd, 0, index)
#define VMZERO_Q(vd) VOP(0xF3868080, vd, 0, 0)
/* vmmul's vs is written with bit 5 inverted, as an assembler does: the word below
 * disassembles as "vmmul.p vd, vs, vt" and computes vd = vs x vt. */
#define VMMUL_P(vd, vs, vt) VOP(0xF0000080, vd, (vs) ^ 0x20, vt)
#define VSIN_S(vd, vs) VOP(0xD0120000, vd, vs, 0)
#define VRCP_S(vd, vs) VOP(0xD0100000, vd, vs, 0)
/* Moves with general register v0 (2) or a1 (5). */
#define MFV_V0(v) ".word 0x48600000 | (2 << 16) | (" VFPU_STR(v) ")\n"
#define MFVC_V0(c) ".word 0x48600080 | (2 << 16) | ((" VFPU_STR(c) ") & 15)\n"
#define MTV_A1(v) ".word 0x48E00000 | (5 << 16) | (" VFPU_STR(v) ")\n"

/* ---- Data ---- */

typedef union quad {
    float f[4];
    u32 u[4];
} quad;

/* a0 holds the address of this block while the computation runs. */
static quad data[12] __attribute__((aligned(16))) = {
    {{1.0f, 2.0f, 3.0f, 4.0f}}, /* 0x00 a */
    {{5.0f, 6.0f, 7.0f, 8.0f}}, /* 0x10 b */
    {{1.0f, 0.0f, 3.0f, 0.0f}}, /* 0x20 c */
    {{1.0f, 2.0f, 0.0f, 0.0f}}, /* 0x30 S row 0 */
    {{3.0f, 4.0f, 0.0f, 0.0f}}, /* 0x40 S row 1 */
    {{5.0f, 6.0f, 0.0f, 0.0f}}, /* 0x50 T row 0 */
    {{7.0f, 8.0f, 0.0f, 0.0f}}, /* 0x60 T row 1 */
    /* 0x70 sum, 0x80 and 0x90 product rows: written by sv.q */
};

/* ---- The computation ---- */

static u32 read_v0_single_s500(void) {
    register u32 v0 asm("$2");
    asm volatile(MFV_V0(S500) : "=r"(v0));
    return v0;
}

static void run(void) {
    register quad* a0 asm("$4") = data;
    asm volatile(LV_Q(R000, 0x00) LV_Q(R100, 0x10) LV_Q(R300, 0x20)
                 LV_Q(R600, 0x30) LV_Q(R601, 0x40) LV_Q(R700, 0x50) LV_Q(R701, 0x60)
                 VADD_Q(R200, R000, R100) SV_Q(R200, 0x70)
                 VMZERO_Q(M4) VMMUL_P(M4, M6, M7) SV_Q(R400, 0x80) SV_Q(R401, 0x90)
                 :
                 : "r"(a0)
                 : "memory");
}

int main(void) {
    run();
    report("add=%08x %08x %08x %08x", data[7].u[0], data[7].u[1], data[7].u[2], data[7].u[3]);

    asm volatile(VDOT_Q(S500, R000, R100));
    report("dot=%08x", read_v0_single_s500());
    asm volatile(VHDP_Q(S500, R000, R100));
    report("hdp=%08x", read_v0_single_s500());

    {
        register u32 v0 asm("$2");
        asm volatile(VCMP_Q(1, R000, R300) MFVC_V0(131) : "=r"(v0));
        report("cmp=%x", v0);
    }

    asm volatile(VCST_S(S500, 9));
    report("cst=%08x", read_v0_single_s500());

    report("mmul0=%08x %08x %08x %08x", data[8].u[0], data[8].u[1], data[8].u[2], data[8].u[3]);
    report("mmul1=%08x %08x %08x %08x", data[9].u[0], data[9].u[1], data[9].u[2], data[9].u[3]);

    {
        quad one = {{1.0f, 4.0f, 0.0f, 0.0f}};
        register u32 a1 asm("$5") = one.u[0];
        asm volatile(MTV_A1(S510) VSIN_S(S500, S510) : : "r"(a1));
        report("sin=%08x", read_v0_single_s500());
        a1 = one.u[1];
        asm volatile(MTV_A1(S510) VRCP_S(S500, S510) : : "r"(a1));
        report("rcp=%08x", read_v0_single_s500());
    }

    report("done=1");
    report_save("vfpu.txt");
    return 0;
}
