// The native code for hot blocks against the interpreter: random loops of the
// instructions the compiler takes (and some it does not), run long enough to be
// compiled, once with the compiler and once without, under slices that end inside
// them; registers, hi/lo, the FPU registers, memory in RAM and VRAM, the cycle and
// step counts and every switch must come out the same.

#include <random>
#include <vector>

#include "core/code_cache.h"
#include "core/jit.h"
#include "cpu_test_util.h"
#include "vfpu_test_util.h"

using namespace enc;

namespace {

constexpr u32 kData = 0x08400000;     // s0: data in RAM
constexpr u32 kVram = 0x04000100;     // s1: data in VRAM (the slow path)
constexpr u32 kNowhere = 0x00001000;  // s2: unmapped (the slow path)
constexpr u32 kCounter = 25;          // t9 counts the turns down

struct Outcome {
    u32 gpr[32], fpr[32];
    u32 hi, lo, pc, delay, last_branch, pfx, fcr31, fpu_cond;
    u64 total, steps;
    std::vector<u8> ram, vram;
    std::vector<SwitchSeen> switches;
    bool operator==(const Outcome&) const = default;
};

// Random loop bodies.
class generator {
public:
    explicit generator(u32 seed) : rng_(seed) {}

    u32 pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng_); }
    u32 any() {
        static const u32 edges[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0xFF, 0x8000};
        return pick(4) == 0 ? edges[pick(std::size(edges))] : static_cast<u32>(rng_());
    }
    // Registers read (r0 included) and written (never s0-s2 or the counter).
    u32 src() {
        static const u32 regs[] = {0, 2, 3, 4, 5, 8, 9, 10, 11, 31};
        return regs[pick(std::size(regs))];
    }
    u32 dst() {
        static const u32 regs[] = {2, 3, 4, 5, 8, 9, 10, 11, 31};
        return regs[pick(std::size(regs))];
    }
    u32 base() { return 16 + (pick(3) == 0 ? 1 + pick(2) : 0); }

    u32 plain() {
        switch (pick(15)) {
            case 0: {
                static const u32 functs[] = {0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A,
                                             0x2B, 0x2C, 0x2D, 0x0A, 0x0B, 0x16, 0x17};
                return R(functs[pick(std::size(functs))], src(), src(), dst());
            }
            case 1: {  // shifts by an amount or by a register, rotations
                static const u32 functs[] = {0, 2, 3, 4, 6, 7};
                const u32 f = functs[pick(std::size(functs))];
                const u32 rot = (f == 2 || f == 6) && pick(2) ? 1u : 0u;
                return R(f, f == 2 ? rot : src(), src(), dst(), f == 6 ? rot : pick(32));
            }
            case 2: {  // hi/lo
                static const u32 functs[] = {0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x2E, 0x2F};
                return R(functs[pick(std::size(functs))], src(), src(), 0);
            }
            case 3: {
                static const u32 functs[] = {0x10, 0x12, 0x11, 0x13};
                const u32 f = functs[pick(4)];
                return f == 0x10 || f == 0x12 ? R(f, 0, 0, dst()) : R(f, src(), 0, 0);
            }
            case 4:
            case 5: {
                static const u32 ops[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
                return I(ops[pick(std::size(ops))], src(), dst(), any());
            }
            case 11:
            case 6: {  // loads, the FPU's included
                static const u32 ops[] = {0x20, 0x21, 0x23, 0x24, 0x25, 0x31};
                return I(ops[pick(std::size(ops))], base(), dst(), pick(256));
            }
            case 7: {  // stores
                static const u32 ops[] = {0x28, 0x29, 0x2B, 0x38, 0x39};
                return I(ops[pick(std::size(ops))], base(), src() == 0 ? 0 : dst(), pick(256));
            }
            case 8: {  // ext, ins, seb, seh, wsbh, wsbw
                const u32 pos = pick(32), size = 1 + pick(32 - pos);
                switch (pick(6)) {
                    case 0: return S3(0, src(), dst(), size - 1, pos);
                    case 1: return S3(4, src(), dst(), pos + size - 1, pos);
                    case 2: return S3(0x20, 0, src(), dst(), 0x10);
                    case 3: return S3(0x20, 0, src(), dst(), 0x18);
                    case 4: return S3(0x20, 0, src(), dst(), 0x02);
                    default: return S3(0x20, 0, src(), dst(), 0x03);
                }
            }
            case 9:  // mfc1, mtc1
                return pick(2) ? (0x11u << 26) | (0u << 21) | (dst() << 16) | (pick(32) << 11)
                               : (0x11u << 26) | (4u << 21) | (src() << 16) | (pick(32) << 11);
            case 10: {  // unaligned loads and stores; bitrev, which stays interpreted
                switch (pick(5)) {
                    case 0: return I(0x22, base(), dst(), pick(256));   // lwl
                    case 1: return S3(0x20, 0, src(), dst(), 0x14);     // bitrev
                    case 2: return I(0x26, base(), dst(), pick(256));   // lwr
                    case 3: return I(0x2A, base(), src(), pick(256));   // swl
                    default: return I(0x2E, base(), src(), pick(256));  // swr
                }
            }
            case 12:
            case 13: {  // the FPU: arithmetic, bit operations, cvt.s.w, compares
                static const u32 functs[] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 32, 36};
                if (pick(4) == 0) return FR(48 + pick(16), pick(32), pick(32), 0);
                return FR(functs[pick(std::size(functs))], pick(32), pick(32), pick(32));
            }
            default: return NOP;
        }
    }

    // A loop: the counter goes down, a body of plain words with now and then a
    // forward branch over some of them, then a back branch on the counter.
    std::vector<u32> loop(bool& compilable_guess) {
        std::vector<u32> w;
        w.push_back(I(0x09, kCounter, kCounter, 0xFFFF));  // addiu t9, t9, -1
        // Now and then the RAM base walks on each turn, so loads and stores meet
        // memory no earlier turn has written.
        if (pick(2)) w.push_back(I(0x09, 16, 16, 1 + pick(7)));  // addiu s0, s0, 1-7
        const u32 n = 1 + pick(12);
        compilable_guess = true;
        for (u32 i = 0; i < n; ++i) {
            if (pick(8) == 0 && i + 3 < n) {
                static const u32 ops[] = {0x04, 0x05, 0x14, 0x15};  // beq, bne, beql, bnel
                w.push_back(I(ops[pick(4)], src(), src(), 1 + pick(2)));
                w.push_back(plain());
                continue;
            }
            const u32 word = plain();
            const u32 op = word >> 26;
            if (op == 0x1F && (word & 0x7FF) == 0x520) compilable_guess = false;
            w.push_back(word);
        }
        const u32 back = static_cast<u32>(-static_cast<i32>(w.size()) - 1) & 0xFFFF;
        switch (pick(8)) {
            case 0: w.push_back(I(0x05, kCounter, 0, back)); break;    // bne
            case 1: w.push_back(I(0x15, kCounter, 0, back)); break;    // bnel
            case 2: w.push_back(I(0x07, kCounter, 0, back)); break;    // bgtz
            case 3: w.push_back(I(0x17, kCounter, 0, back)); break;    // bgtzl
            case 4: w.push_back(I(0x01, kCounter, 1, back)); break;    // bgez
            case 5: w.push_back(I(0x01, kCounter, 3, back)); break;    // bgezl
            case 6: w.push_back(I(0x01, kCounter, 17, back)); break;   // bgezal
            default: w.push_back(I(0x01, kCounter, 19, back)); break;  // bgezall
        }
        w.push_back(plain());                // its delay slot
        w.push_back(I(0x04, 0, 0, 0xFFFF));  // b . (parks)
        w.push_back(NOP);
        return w;
    }

private:
    std::mt19937 rng_;
};

class JitTest : public CpuFixture {
protected:
    // Places a program, lets `prepare` set registers and memory, runs it with or
    // without native code, and gives what `look` reads followed by the steps and the
    // cycle total.
    template <typename Prepare, typename Look>
    std::vector<u32> run_hot(const std::vector<u32>& program, bool jit, i32 limit, Prepare prepare,
                             Look look) {
        SetUp();
        place(program);
        prepare();
        cpu_jit = jit;
        u64 steps = 0;
        cpu_run_until(0, limit, steps);
        cpu_jit = true;
        std::vector<u32> seen = look();
        seen.push_back(static_cast<u32>(steps));
        seen.push_back(static_cast<u32>(total_cycles));
        return seen;
    }

    void TearDown() override {
        cpu_jit = true;
        CpuFixture::TearDown();
    }

    Outcome run(const std::vector<u32>& program, u32 seed, u32 slice, i32 limit, bool jit) {
        SetUp();
        place(program);
        std::mt19937 rng(seed);
        for (u32 g = 1; g < 32; ++g) cpu.gpr[g] = static_cast<u32>(rng());
        static const u32 float_edges[] = {0x7FC00000, 0x7F800000, 0xFF800000, 0x00000000,
                                          0x80000000, 0x3F800000, 0xBF800000, 0x00000001,
                                          0x7F7FFFFF, 0x4B000001};
        for (u32 f = 0; f < 32; ++f)
            cpu.fpr[f] =
                rng() % 3 == 0 ? float_edges[rng() % std::size(float_edges)]
                : rng() % 2
                    ? static_cast<u32>(rng())
                    : fbits(static_cast<float>(static_cast<i32>(rng() % 2001) - 1000) / 8.0f);
        cpu.fcr31 = (cpu.fcr31 & ~3u) | (static_cast<u32>(rng()) & 3);  // cvt.w.s's rounding
        cpu.hi = static_cast<u32>(rng());
        cpu.lo = static_cast<u32>(rng());
        cpu.gpr[16] = kData;
        cpu.gpr[17] = kVram;
        cpu.gpr[18] = kNowhere;
        cpu.gpr[kCounter] = 40 + static_cast<u32>(rng() % 40);
        for (u32 a = 0; a < 1024; a += 4) {
            mem_write32(kData + a, static_cast<u32>(rng()));
            mem_write32(kVram + a, static_cast<u32>(rng()));
        }
        u32 used = 0;
        cpu_slice_used = &used;
        cpu_slice_limit = &slice;
        cpu_thread_switch = record_switch;
        g_switches_seen.clear();
        cpu_jit = jit;
        u64 steps = 0;
        cpu_run_until(0, limit, steps);
        cpu_jit = true;
        Outcome out{};
        std::memcpy(out.gpr, cpu.gpr, sizeof out.gpr);
        std::memcpy(out.fpr, cpu.fpr, sizeof out.fpr);
        out.hi = cpu.hi;
        out.lo = cpu.lo;
        out.pc = cpu.pc;
        out.delay = cpu.delay;
        out.last_branch = cpu.last_branch;
        out.pfx = cpu.vfpu_pfx_pending;
        out.fcr31 = cpu.fcr31;
        out.fpu_cond = cpu.fpu_cond;
        out.total = total_cycles;
        out.steps = steps;
        for (u32 a = 0; a < 1024; ++a) {
            out.ram.push_back(static_cast<u8>(mem_read8(kData + a)));
            out.vram.push_back(static_cast<u8>(mem_read8(kVram + a)));
        }
        out.switches = g_switches_seen;
        cpu_detach_hooks();
        return out;
    }
};

TEST_F(JitTest, RandomHotLoopsComeOutAsInterpreted) {
    ASSERT_TRUE(jit_supported()) << "this host has no compiler for hot blocks";
    int compiled = 0, expected_compilable = 0;
    for (u32 seed = 1; seed <= 1000; ++seed) {
        generator gen(seed);
        bool compilable = false;
        const std::vector<u32> program = gen.loop(compilable);
        const u32 slice = gen.pick(3) == 0 ? 0xFFFFFFFF : 200 + gen.pick(3000);
        const i32 limit = 40000 + static_cast<i32>(gen.pick(40000));
        const Outcome interpreted = run(program, seed, slice, limit, false);
        const Outcome native = run(program, seed, slice, limit, true);
        if (code_pages[(kBase & 0x1FFFFFF) >> 12] &&
            code_pages[(kBase & 0x1FFFFFF) >> 12]->native[(kBase >> 2) & 1023])
            ++compiled;
        if (compilable) ++expected_compilable;
        ASSERT_EQ(native, interpreted) << "seed " << seed;
    }
    // Most loops were compiled (a forward branch or eleven registers leave some not).
    EXPECT_GT(compiled, expected_compilable / 2);
}

// A hot loop that stores over words of its own block after it has been compiled: an
// earlier word (run again on the next turn), a later word and the delay slot.
TEST_F(JitTest, AHotLoopStoringOverItsOwnCode) {
    const u32 patch = I(0x09, 10, 10, 100);  // addiu t2, t2, 100
    for (u32 target : {0x04u, 0x18u, 0x20u}) {
        SCOPED_TRACE(target);
        // One block; the store lands on the code from the chosen turn on (t5 is 0
        // on that turn, and movz then points t7 at the code), before it into data.
        const std::vector<u32> program = {
            I(0x09, kCounter, kCounter, 0xFFFF),  // 0x00 addiu t9, t9, -1
            I(0x0F, 0, 11, patch >> 16),          // 0x04 lui   t3, hi(patch)
            I(0x0D, 11, 11, patch & 0xFFFF),      // 0x08 ori   t3, t3, lo(patch)
            R(0x26, kCounter, 12, 13),            // 0x0C xor   t5, t9, t4  (0 on the turn)
            R(0x0A, 14, 13, 15),                  // 0x10 movz  t7, t6, t5  (t6 = code + target)
            I(0x2B, 15, 11, 0),                   // 0x14 sw    t3, 0(t7)  (else into data)
            I(0x09, 10, 10, 1),                   // 0x18 addiu t2, t2, 1
            I(0x05, kCounter, 0, 0xFFF8),         // 0x1C bne   t9, zero, 0x00
            I(0x09, 9, 9, 1),                     // 0x20 addiu t1, t1, 1 (slot)
            I(0x04, 0, 0, 0xFFFF),                // 0x24 b . (parks)
            NOP,
        };
        auto outcome = [&](bool jit) {
            return run_hot(
                program, jit, 100000,
                [&] {
                    cpu.gpr[kCounter] = 60;
                    cpu.gpr[12] = 30;  // the turn that stores over the code
                    cpu.gpr[14] = kBase + target;
                    cpu.gpr[15] = kData;
                },
                [] {
                    return std::vector<u32>{cpu.gpr[9], cpu.gpr[10], cpu.pc};
                });
        };
        const std::vector<u32> interpreted = outcome(false);
        const std::vector<u32> native = outcome(true);
        EXPECT_EQ(native, interpreted);
        EXPECT_NE(interpreted[1], 60u);  // the patched word ran
    }
}

// Two hot blocks linked to each other: the first stores over the first word of the
// second from one turn on. Entered from the first block's code, the second must see
// its word changed and the new word must run.
TEST_F(JitTest, ALinkedBlockWhoseFirstWordChanges) {
    const u32 patch = I(0x09, 10, 10, 100);  // addiu t2, t2, 100
    const std::vector<u32> program = {
        I(0x09, kCounter, kCounter, 0xFFFF),  // 0x00 addiu t9, t9, -1
        R(0x26, kCounter, 12, 13),            // 0x04 xor   t5, t9, t4  (0 on the turn)
        R(0x0A, 14, 13, 15),                  // 0x08 movz  t7, t6, t5
        I(0x2B, 15, 11, 0),                   // 0x0C sw    t3, 0(t7)  (data, then code)
        I(0x04, 0, 0, 1),                     // 0x10 b     0x18
        NOP,                                  // 0x14
        I(0x09, 10, 10, 1),                   // 0x18 addiu t2, t2, 1  (stored over)
        I(0x05, kCounter, 0, 0xFFF8),         // 0x1C bne   t9, zero, 0x00
        I(0x09, 9, 9, 1),                     // 0x20 addiu t1, t1, 1 (slot)
        I(0x04, 0, 0, 0xFFFF),                // 0x24 b . (parks)
        NOP,
    };
    auto outcome = [&](bool jit) {
        return run_hot(
            program, jit, 100000,
            [&] {
                cpu.gpr[kCounter] = 60;
                cpu.gpr[11] = patch;
                cpu.gpr[12] = 30;
                cpu.gpr[14] = kBase + 0x18;
                cpu.gpr[15] = kData;
            },
            [] {
                return std::vector<u32>{cpu.gpr[9], cpu.gpr[10], cpu.pc};
            });
    };
    const std::vector<u32> interpreted = outcome(false);
    // t9 runs 59 down to 0: 29 turns add 1, then from the storing turn (t9 = 30) on 31
    // turns add 100.
    EXPECT_EQ(interpreted[1], 29u + 31u * 100u);
    EXPECT_EQ(outcome(true), interpreted);
}

// An invalid operation first met after the loop was compiled (its operands switch on
// one turn to ones that make a NaN) sets the invalid cause and flag in native code too.
TEST_F(JitTest, AnInvalidOperationMetInNativeCodeSetsTheFlag) {
    const u32 inf = 0x7F800000, neg_inf = 0xFF800000, zero = 0, minus_one = 0xBF800000;
    struct Case {
        const char* name;
        u32 op;  // FR funct
        u32 a, b;
    } const cases[] = {
        {"inf - inf", 1, inf, inf}, {"inf + -inf", 0, inf, neg_inf},  {"0 x inf", 2, zero, inf},
        {"0 / 0", 3, zero, zero},   {"sqrt(-1)", 4, minus_one, zero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u32> program = {
            I(0x09, kCounter, kCounter, 0xFFFF),  // 0x00 addiu t9, t9, -1
            R(0x26, kCounter, 12, 13),            // 0x04 xor   t5, t9, t4  (0 on the turn)
            R(0x0A, 14, 13, 15),                  // 0x08 movz  t7, t6, t5
            I(0x31, 15, 1, 0),                    // 0x0C lwc1  f1, 0(t7)
            I(0x31, 15, 2, 8),                    // 0x10 lwc1  f2, 8(t7)
            FR(c.op, 2, 1, 3),                    // 0x14 op.s  f3, f1, f2
            I(0x05, kCounter, 0, 0xFFF9),         // 0x18 bne   t9, zero, 0x00
            NOP,                                  // 0x1C
            I(0x04, 0, 0, 0xFFFF),                // 0x20 b . (parks)
            NOP,
        };
        auto outcome = [&](bool jit) {
            return run_hot(
                program, jit, 100000,
                [&] {
                    mem_write32(kData, fbits(1.0f));  // fine operands before the turn
                    mem_write32(kData + 8, fbits(2.0f));
                    mem_write32(kData + 4, c.a);  // from it on
                    mem_write32(kData + 12, c.b);
                    cpu.gpr[kCounter] = 60;
                    cpu.gpr[12] = 30;
                    cpu.gpr[14] = kData + 4;
                    cpu.gpr[15] = kData;
                },
                [] {
                    return std::vector<u32>{cpu.fcr31, cpu.fpr[3], cpu.pc};
                });
        };
        const std::vector<u32> native = outcome(true);
        EXPECT_EQ(native[0] & CPU_FCR31_INVALID, CPU_FCR31_INVALID);
        EXPECT_EQ(native, outcome(false));
    }
}

// The conversions to words in native code, on the values where rounding and the
// FPU's saturation matter, in each rounding mode for cvt.w.s: as interpreted.
TEST_F(JitTest, ConversionsToWordsSaturateAndRoundAsInterpreted) {
    const u32 inputs[] = {0x7FC00000,
                          0xFFC00000,
                          0x7F800000,
                          0xFF800000,
                          fbits(2147483648.0f),
                          fbits(-2147483648.0f),
                          fbits(-2147483904.0f),
                          fbits(2.5f),
                          fbits(-2.5f),
                          fbits(3.5f),
                          fbits(0.5f),
                          fbits(-0.5f),
                          fbits(1e10f),
                          fbits(-1e10f),
                          fbits(-0.0f),
                          0x00000001};
    for (u32 funct : {12u, 13u, 14u, 15u, 36u}) {
        for (u32 mode = 0; mode < (funct == 36 ? 4u : 1u); ++mode) {
            for (u32 input : inputs) {
                SCOPED_TRACE(testing::Message() << "funct " << funct << " mode " << mode
                                                << " input " << std::hex << input);
                const std::vector<u32> program = {
                    I(0x09, kCounter, kCounter, 0xFFFF),  // addiu t9, t9, -1
                    I(0x31, 8, 1, 0),                     // lwc1  f1, 0(t0)
                    FR(funct, 0, 1, 2),                   // conversion f2, f1
                    I(0x05, kCounter, 0, 0xFFFC),         // bne   t9, zero, start
                    NOP,
                    I(0x04, 0, 0, 0xFFFF),  // b . (parks)
                    NOP,
                };
                auto outcome = [&](bool jit) {
                    return run_hot(
                        program, jit, 20000,
                        [&] {
                            mem_write32(kData, input);
                            cpu.gpr[8] = kData;
                            cpu.gpr[kCounter] = 40;
                            cpu.fcr31 = (cpu.fcr31 & ~3u) | mode;
                        },
                        [] {
                            return std::vector<u32>{cpu.fpr[2], cpu.pc};
                        });
                };
                EXPECT_EQ(outcome(true), outcome(false));
            }
        }
    }
}

// Loops of vector instructions (arithmetic, moves to and from general registers, quad
// loads and stores, prefixes, matrix products) with integer work between them: each
// runs singly until it has given its cost, then in blocks and in native code. Single
// steps, interpreted blocks and native code must come out the same.
TEST_F(JitTest, VectorLoopsRunAlikeSteppedInBlocksAndCompiled) {
    namespace v = vfpu_test;
    for (u32 seed = 1; seed <= 150; ++seed) {
        generator gen(seed);
        std::vector<u32> w{I(0x09, kCounter, kCounter, 0xFFFF)};
        const u32 n = 2 + gen.pick(10);
        for (u32 i = 0; i < n; ++i) {
            const u32 size = gen.pick(4), vd = gen.pick(128), vs = gen.pick(128),
                      vt = gen.pick(128);
            static const u32 binary[] = {v::VADD, v::VSUB, v::VMUL, v::VDIV, v::VMIN,
                                         v::VMAX, v::VDOT, v::VSCL, v::VSGE, v::VSLT};
            static const u32 unary[] = {v::VMOV, v::VNEG, v::VZERO, v::VONE, v::VIDT};
            switch (gen.pick(9)) {
                case 0:
                case 1:
                    w.push_back(v::V3(binary[gen.pick(std::size(binary))], size, vd, vs, vt));
                    break;
                case 2: w.push_back(v::V2(unary[gen.pick(std::size(unary))], size, vd, vs)); break;
                case 3: w.push_back(v::move(v::MTV, gen.src(), gen.pick(128))); break;
                case 4: w.push_back(v::move(v::MFV, gen.dst(), gen.pick(128))); break;
                case 5:
                    w.push_back(v::quad_mem(v::LVQ, gen.pick(128), 16,
                                            16 * static_cast<i32>(gen.pick(16))));
                    break;
                case 6:
                    w.push_back(v::quad_mem(v::SVQ, gen.pick(128), 16,
                                            16 * static_cast<i32>(gen.pick(16))));
                    break;
                case 7:
                    w.push_back(0xDC000000 | (gen.pick(2) << 24) | gen.pick(0x100000));
                    break;  // vpfxs/t
                default: w.push_back(gen.plain()); break;
            }
        }
        const u32 back = static_cast<u32>(-static_cast<i32>(w.size()) - 1) & 0xFFFF;
        w.push_back(I(0x05, kCounter, 0, back));  // bne t9, zero, start
        w.push_back(gen.plain());
        w.push_back(I(0x04, 0, 0, 0xFFFF));  // b . (parks)
        w.push_back(NOP);

        struct VectorOutcome {
            Outcome base;
            std::vector<u32> vpr, ctrl;
            u32 pending;
            bool operator==(const VectorOutcome&) const = default;
        };
        auto outcome = [&](bool blocks, bool jit) {
            cpu_decoded_blocks = blocks;
            VectorOutcome out{};
            out.base = run(w, seed, 0xFFFFFFFF, 60000, jit);
            cpu_decoded_blocks = true;
            out.vpr.resize(128);
            std::memcpy(out.vpr.data(), cpu.vpr, sizeof cpu.vpr);
            out.ctrl.assign(cpu.vfpu_ctrl, cpu.vfpu_ctrl + 16);
            out.pending = cpu.vfpu_pfx_pending;
            return out;
        };
        const VectorOutcome stepped = outcome(false, false);
        ASSERT_EQ(outcome(true, false), stepped) << "seed " << seed;
        ASSERT_EQ(outcome(true, true), stepped) << "seed " << seed;
    }
}

// A compiled block whose sv.q stores over a later word of the same block: the new
// word runs, as it does interpreted.
TEST_F(JitTest, AVectorStoreOverALaterWordOfACompiledBlock) {
    namespace v = vfpu_test;
    const u32 patch = I(0x09, 10, 10, 100);  // addiu t2, t2, 100
    const std::vector<u32> program = {
        I(0x09, kCounter, kCounter, 0xFFFF),  // 0x00 addiu t9, t9, -1
        R(0x26, kCounter, 12, 13),            // 0x04 xor   t5, t9, t4  (0 on the turn)
        R(0x0A, 14, 13, 15),                  // 0x08 movz  t7, t6, t5  (t7 = the code)
        v::quad_mem(v::SVQ, 0, 15, 0),        // 0x0C sv.q  C000, 0(t7)
        I(0x09, 10, 10, 1),                   // 0x10 addiu t2, t2, 1  (stored over)
        I(0x09, 10, 10, 1),                   // 0x14 addiu t2, t2, 1  (stored over)
        I(0x09, 10, 10, 1),                   // 0x18 addiu t2, t2, 1  (stored over)
        I(0x09, 10, 10, 1),                   // 0x1C addiu t2, t2, 1  (stored over)
        I(0x05, kCounter, 0, 0xFFF7),         // 0x20 bne   t9, zero, 0x00
        NOP,
        I(0x04, 0, 0, 0xFFFF),  // b . (parks)
        NOP,
    };
    auto outcome = [&](bool jit) {
        return run_hot(
            program, jit, 100000,
            [&] {
                const vfpu_operand c000 = vfpu_locate(v::C(0, 0), 3);
                for (u32 i = 0; i < 4; ++i)
                    std::memcpy(&cpu.vpr[c000.index + i * c000.stride], &patch, 4);
                cpu.gpr[kCounter] = 60;
                cpu.gpr[12] = 30;
                cpu.gpr[14] = kBase + 0x10;
                cpu.gpr[15] = kData;
            },
            [] {
                return std::vector<u32>{cpu.gpr[10], cpu.pc};
            });
    };
    const std::vector<u32> interpreted = outcome(false);
    EXPECT_EQ(interpreted[0], 29u * 4u + 31u * 400u);
    EXPECT_EQ(outcome(true), interpreted);
}

}  // namespace
