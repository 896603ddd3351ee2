/* The vector unit as programs use it: a matrix stack with rotations, a vector
 * normalised, colours packed into the 16-bit texel formats, a prefix, and loops that
 * branch on comparisons. Every result goes to vfpu_math.txt as float or word bits
 * (lower-case hex); the end-to-end test computes the same values on the host.
 *
 * The cross assembler knows no VFPU mnemonics, so each instruction is a .word built
 * from its fields. Register numbers: R(m, r) row r of matrix m as a quad, C(m, c)
 * column c, S(m, c, r) a single, M(m) a matrix, E(m) the same matrix seen as rows.
 *
 * Lines:
 *   stack_top=   the matrix popped off the stack (the identity pushed first), 16 words
 *   rot=         identity x Rz(1/4) x Rz(1/4) x 2 (quarter turns: Rz(1/4) is 22.5 degrees)
 *   xform=       that matrix times (1, 0, 0, 1)
 *   norm=        (3, 4, 12) normalised with vdot, vrsq and vscl
 *   prefix=      vmov of (2, 3, -4, 7) through the source prefix [-x, y, |z|, 1]
 *   abgr=        four colours clamped and packed to ABGR8888
 *   c5650=, c4444=, c5551=  the same colours in the 16-bit formats (two per word)
 *   loop=        turns of x += 1/4 while x < 1 (a likely branch), then x
 *   all_gt=, all_ge=  0 or 1 from vcmp and bvf: every lane greater; every lane >= itself
 *   threads=     the condition a new thread starts with, then the main thread's condition
 *                and S730 after that thread changed its own
 */

#include "oru_guest.h"
#include "oru_util.h"

#define STR2(x) #x
#define STR(x) STR2(x)

#define R(m, r) (((m) << 2) | (r) | 0x20)
#define C(m, c) (((m) << 2) | (c))
#define S(m, c, r) ((c) | ((m) << 2) | (((r)&1) << 5) | (((r) >> 1) << 6))
#define M(m) ((m) << 2)
#define E(m) (((m) << 2) | 0x20)

#define SZ_S 0
#define SZ_P 0x80
#define SZ_T 0x8000
#define SZ_Q 0x8080

/* Three-operand form: vd bits 0-6, vs bits 8-14, vt bits 16-22. */
#define VOP(base, vd, vs, vt) \
    ".word (" STR(base) ") | ((" STR(vt) ") << 16) | ((" STR(vs) ") << 8) | (" STR(vd) ")\n"
/* lv.q/sv.q with base register a0: register bits 0-4 at 16-20, bit 5 at bit 0. */
#define VMEMQ(base, v, offset)                                                    \
    ".word (" STR(base) ") | (4 << 21) | (((" STR(v) ") & 0x1F) << 16) | ((" STR( \
        offset) ") & 0xFFFC) | (((" STR(v) ") >> 5) & 1)\n"

#define LV_Q(v, offset) VMEMQ(0xD8000000, v, offset)
#define SV_Q(v, offset) VMEMQ(0xF8000000, v, offset)
#define VMIDT_Q(vd) VOP(0xF3830000 | SZ_Q, vd, 0, 0)
#define VIDT_Q(vd) VOP(0xD0030000 | SZ_Q, vd, 0, 0)
#define VROT_Q(vd, vs, imm) VOP(0xF3A00000 | SZ_Q, vd, vs, imm)
#define VMMUL_Q(vd, vs, vt) VOP(0xF0000000 | SZ_Q, vd, vs, vt)
#define VMMOV_Q(vd, vs) VOP(0xF3800000 | SZ_Q, vd, vs, 0)
#define VMSCL_Q(vd, vs, vt) VOP(0xF2000000 | SZ_Q, vd, vs, vt)
#define VTFM4_Q(vd, vs, vt) VOP(0xF1800000 | SZ_Q, vd, vs, vt)
#define VDOT_T(vd, vs, vt) VOP(0x64800000 | SZ_T, vd, vs, vt)
#define VRSQ_S(vd, vs) VOP(0xD0110000 | SZ_S, vd, vs, 0)
#define VSCL_T(vd, vs, vt) VOP(0x65000000 | SZ_T, vd, vs, vt)
#define VMOV_Q(vd, vs) VOP(0xD0000000 | SZ_Q, vd, vs, 0)
#define VSAT0_Q(vd, vs) VOP(0xD0040000 | SZ_Q, vd, vs, 0)
#define VF2IZ_Q(vd, vs, scale) VOP(0xD2200000 | SZ_Q, vd, vs, scale)
#define VI2UC_Q(vd, vs) VOP(0xD03C0000 | SZ_Q, vd, vs, 0)
#define VT5650_Q(vd, vs) VOP(0xD05B0000 | SZ_Q, vd, vs, 0)
#define VT4444_Q(vd, vs) VOP(0xD0590000 | SZ_Q, vd, vs, 0)
#define VT5551_Q(vd, vs) VOP(0xD05A0000 | SZ_Q, vd, vs, 0)
#define VADD_S(vd, vs, vt) VOP(0x60000000 | SZ_S, vd, vs, vt)
#define VCMP_S(cond, vs, vt) VOP(0x6C000000 | SZ_S, cond, vs, vt)
#define VCMP_Q(cond, vs, vt) VOP(0x6C000000 | SZ_Q, cond, vs, vt)
#define VPFXS(p) ".word 0xDC000000 | (" STR(p) ")\n"
/* vrot lanes: 4 is (c, s, 0, 0), 17 is (-s, c, 0, 0). */
#define ROT_CS00 4
#define ROT_NSC00 17
/* bvtl on condition bit `bit` to the label `target` (backward). */
#define BVTL_BACK(bit, target) \
    ".word 0x49030000 | ((" STR(bit) ") << 18) | (((" target " - . - 4) / 4) & 0xFFFF)\n"
/* bvf with offset 2: taken, it skips the instruction after its delay slot. */
#define BVF_SKIP(bit) ".word 0x49000000 | ((" STR(bit) ") << 18) | 2\n"
/* mfv/mtv with general register v0 (2) or a1 (5). */
#define MFV_V0(v) ".word 0x48600000 | (2 << 16) | (" STR(v) ")\n"
#define MTV_A1(v) ".word 0x48E00000 | (5 << 16) | (" STR(v) ")\n"

typedef union quad {
    float f[4];
    u32 u[4];
} quad;

static u32 bits_of(float f) {
    quad q;
    q.f[0] = f;
    return q.u[0];
}

/* ---- the matrix stack: four rows per entry, pushed and popped with sv.q / lv.q ---- */

static quad stack[4][4] __attribute__((aligned(16)));

static void push_m0(int depth) {
    register quad* a0 asm("$4") = stack[depth];
    asm volatile(SV_Q(R(0, 0), 0) SV_Q(R(0, 1), 16) SV_Q(R(0, 2), 32) SV_Q(R(0, 3), 48)
                 :
                 : "r"(a0)
                 : "memory");
}

static void pop_m3(int depth) {
    register quad* a0 asm("$4") = stack[depth];
    asm volatile(LV_Q(R(3, 0), 0) LV_Q(R(3, 1), 16) LV_Q(R(3, 2), 32) LV_Q(R(3, 3), 48)
                 :
                 : "r"(a0)
                 : "memory");
}

/* M1 = the rotation about z by the angle in S700 (quarter turns), as the rows
 * (c, s, 0, 0), (-s, c, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1); then M0 = M0 x M1 (the
 * E form of vs gives the plain product) through M2. */
static void rotate_m0(void) {
    asm volatile(VROT_Q(R(1, 0), S(7, 0, 0), ROT_CS00) VROT_Q(R(1, 1), S(7, 0, 0), ROT_NSC00)
                     VIDT_Q(R(1, 2)) VIDT_Q(R(1, 3)) VMMUL_Q(M(2), E(0), M(1)) VMMOV_Q(M(0), M(2)));
}

static void store_matrix(int m_rows_at, quad* out) {
    register quad* a0 asm("$4") = out;
    if (m_rows_at == 0)
        asm volatile(SV_Q(R(0, 0), 0) SV_Q(R(0, 1), 16) SV_Q(R(0, 2), 32) SV_Q(R(0, 3), 48)
                     :
                     : "r"(a0)
                     : "memory");
    else
        asm volatile(SV_Q(R(3, 0), 0) SV_Q(R(3, 1), 16) SV_Q(R(3, 2), 32) SV_Q(R(3, 3), 48)
                     :
                     : "r"(a0)
                     : "memory");
}

static void report_quads(const char* key, const quad* q, int n) {
    char line[200];
    int at = 0;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            at += oru_format(line + at, sizeof line - at, i + k ? " %08x" : "%08x", q[i].u[k]);
    report("%s=%s", key, line);
}

static quad scratch[4] __attribute__((aligned(16)));

static void matrices(void) {
    const float angle = 0.25f;
    register u32 a1 asm("$5");
    asm volatile(VMIDT_Q(M(0)));
    push_m0(0);
    a1 = bits_of(angle);
    asm volatile(MTV_A1(S(7, 0, 0)) : : "r"(a1));
    rotate_m0();
    rotate_m0();
    {
        const float two = 2.0f;
        a1 = bits_of(two);
        asm volatile(MTV_A1(S(7, 1, 0)) VMSCL_Q(M(0), M(0), S(7, 1, 0)) : : "r"(a1));
    }
    store_matrix(0, scratch);
    report_quads("rot", scratch, 4);

    {
        static quad v __attribute__((aligned(16))) = {{1.0f, 0.0f, 0.0f, 1.0f}};
        register quad* a0 asm("$4") = &v;
        asm volatile(LV_Q(R(4, 0), 0) VTFM4_Q(R(5, 0), E(0), R(4, 0)) SV_Q(R(5, 0), 0)
                     :
                     : "r"(a0)
                     : "memory");
        report_quads("xform", &v, 1);
    }

    pop_m3(0);
    store_matrix(3, scratch);
    report_quads("stack_top", scratch, 4);
}

static void normalise(void) {
    static quad v __attribute__((aligned(16))) = {{3.0f, 4.0f, 12.0f, 0.0f}};
    register quad* a0 asm("$4") = &v;
    asm volatile(LV_Q(R(4, 0), 0) VDOT_T(S(4, 0, 1), R(4, 0), R(4, 0)) VRSQ_S(
                     S(4, 0, 1), S(4, 0, 1)) VSCL_T(R(4, 0), R(4, 0), S(4, 0, 1)) SV_Q(R(4, 0), 0)
                 :
                 : "r"(a0)
                 : "memory");
    report_quads("norm", &v, 1);
}

static void prefix(void) {
    static quad v __attribute__((aligned(16))) = {{2.0f, 3.0f, -4.0f, 7.0f}};
    register quad* a0 asm("$4") = &v;
    /* lanes: x negated, y, |z|, the constant 1 (swizzle 1 with the constant bit). */
    asm volatile(LV_Q(R(4, 0), 0) VPFXS(0x18464) VMOV_Q(R(5, 0), R(4, 0)) SV_Q(R(5, 0), 0)
                 :
                 : "r"(a0)
                 : "memory");
    report_quads("prefix", &v, 1);
}

/* Four colours (r, g, b, a) as rows of M4, clamped to [0, 1], turned into integers
 * scaled by 2^31 and packed to ABGR8888 words in column 0 of M6. */
static void colours(void) {
    static quad c[4] __attribute__((aligned(16))) = {
        {{1.0f, 0.5f, 0.25f, 1.0f}},
        {{0.0f, 0.0f, 0.0f, 0.0f}},
        {{0.2f, 0.4f, 0.6f, 0.8f}},
        {{1.5f, -0.5f, 0.999f, 0.5f}},
    };
    static quad out[2] __attribute__((aligned(16)));
    register quad* a0 asm("$4") = c;
    asm volatile(LV_Q(R(4, 0), 0) LV_Q(R(4, 1), 16) LV_Q(R(4, 2), 32) LV_Q(R(4, 3), 48)
                     VSAT0_Q(R(4, 0), R(4, 0)) VSAT0_Q(R(4, 1), R(4, 1)) VSAT0_Q(R(4, 2), R(4, 2))
                         VSAT0_Q(R(4, 3), R(4, 3)) VF2IZ_Q(R(4, 0), R(4, 0), 31)
                             VF2IZ_Q(R(4, 1), R(4, 1), 31) VF2IZ_Q(R(4, 2), R(4, 2), 31)
                                 VF2IZ_Q(R(4, 3), R(4, 3), 31) VI2UC_Q(S(6, 0, 0), R(4, 0))
                                     VI2UC_Q(S(6, 0, 1), R(4, 1)) VI2UC_Q(S(6, 0, 2), R(4, 2))
                                         VI2UC_Q(S(6, 0, 3), R(4, 3)) SV_Q(C(6, 0), 0)
                 :
                 : "r"(a0)
                 : "memory");
    report_quads("abgr", c, 1);
    a0 = out;
    /* Each result is a pair down a column of M7; rows 0 and 1 of M7 then hold the first
     * and second words of the three formats. */
    asm volatile(VT5650_Q(C(7, 0), C(6, 0)) VT4444_Q(C(7, 1), C(6, 0)) VT5551_Q(C(7, 2), C(6, 0))
                     SV_Q(R(7, 0), 0) SV_Q(R(7, 1), 16)
                 :
                 : "r"(a0)
                 : "memory");
    report("c5650=%08x %08x", out[0].u[0], out[1].u[0]);
    report("c4444=%08x %08x", out[0].u[1], out[1].u[1]);
    report("c5551=%08x %08x", out[0].u[2], out[1].u[2]);
}

static void branches(void) {
    const float step = 0.25f, one = 1.0f;
    register u32 a1 asm("$5");
    a1 = bits_of(step);
    asm volatile(MTV_A1(S(5, 1, 0)) : : "r"(a1));
    a1 = bits_of(one);
    asm volatile(MTV_A1(S(5, 2, 0)) : : "r"(a1));
    a1 = 0;
    asm volatile(MTV_A1(S(5, 0, 0)) : : "r"(a1));

    /* x += 1/4; while (x < 1) count++ (in the likely branch's delay slot). */
    register u32 t0 asm("$8") = 0;
    asm volatile("1:\n" VADD_S(S(5, 0, 0), S(5, 0, 0), S(5, 1, 0)) VCMP_S(2, S(5, 0, 0), S(5, 2, 0))
                     BVTL_BACK(0, "1b") "addiu $8, $8, 1\n"
                 : "+r"(t0));
    const u32 turns = t0;
    register u32 v0 asm("$2");
    asm volatile(MFV_V0(S(5, 0, 0)) : "=r"(v0));
    const u32 x = v0;
    report("loop=%u %08x", turns, x);

    /* (2, 3, 4, 5) > (1, 1, 1, 6)? Not in every lane: bvf on bit 5 jumps over the set. */
    static quad a __attribute__((aligned(16))) = {{2.0f, 3.0f, 4.0f, 5.0f}};
    static quad b __attribute__((aligned(16))) = {{1.0f, 1.0f, 1.0f, 6.0f}};
    register quad* a0 asm("$4") = &a;
    register u32 t1 asm("$9") = 0;
    asm volatile(LV_Q(R(6, 0), 0) : : "r"(a0) : "memory");
    a0 = &b;
    asm volatile(LV_Q(R(6, 1), 0) VCMP_Q(7, R(6, 0), R(6, 1)) BVF_SKIP(5) "nop\n"
                 "addiu $9, $0, 1\n"
                 : "+r"(t1)
                 : "r"(a0)
                 : "memory");
    /* a >= a in every lane: the branch falls through and the set runs. */
    register u32 t2 asm("$10") = 0;
    asm volatile(VCMP_Q(6, R(6, 0), R(6, 0)) BVF_SKIP(5) "nop\n"
                 "addiu $10, $0, 1\n"
                 : "+r"(t2));
    /* Plain copies: a register variable is only bound to its register at the asm. */
    const u32 all_gt = t1, all_ge = t2;
    report("all_gt=%u", all_gt);
    report("all_ge=%u", all_ge);
}

/* ---- each thread has its own vector unit ---- */

#define MFVC_V0(c) ".word 0x48600080 | (2 << 16) | ((" STR(c) ") & 15)\n"
#define MTVC_A1(c) ".word 0x48E00080 | (5 << 16) | ((" STR(c) ") & 15)\n"

static volatile u32 worker_cc_at_start = 0xFFFFFFFF;
static volatile int worker_done;

static u32 read_cc(void) {
    register u32 v0 asm("$2");
    asm volatile(MFVC_V0(131) : "=r"(v0));
    return v0;
}

static u32 read_s730(void) {
    register u32 v0 asm("$2");
    asm volatile(MFV_V0(S(7, 3, 0)) : "=r"(v0));
    return v0;
}

static int vector_worker(u32 unused, void* args) {
    (void)unused;
    (void)args;
    worker_cc_at_start = read_cc();
    register u32 a1 asm("$5") = 0x2A;
    asm volatile(MTVC_A1(131) : : "r"(a1));
    a1 = 0xDEADBEEF;
    asm volatile(MTV_A1(S(7, 3, 0)) : : "r"(a1));
    worker_done = 1;
    return 0;
}

/* The main thread leaves the condition and a register set, lets a worker run that
 * sets both otherwise, and finds its own values again. */
static void contexts(void) {
    register u32 a1 asm("$5") = 0x15;
    asm volatile(MTVC_A1(131) : : "r"(a1));
    a1 = 0x12345678;
    asm volatile(MTV_A1(S(7, 3, 0)) : : "r"(a1));
    const int uid = sceKernelCreateThread("vector_worker", vector_worker, 16, 0x2000, 0, 0);
    sceKernelStartThread(uid, 0, 0);
    while (!worker_done) sceKernelDelayThread(1000);
    const u32 cc = read_cc(), s730 = read_s730();
    report("threads=%x %x %08x", worker_cc_at_start, cc, s730);
}

int main(void) {
    matrices();
    normalise();
    prefix();
    colours();
    branches();
    contexts();
    report("done=1");
    report_save("vfpu_math.txt");
    return 0;
}
