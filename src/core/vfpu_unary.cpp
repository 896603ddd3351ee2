// VFPU group 4 (primary opcode 0x34): the one-source instructions. Bits 23-25 pick
// the family: 0 the instructions named by bits 16-22 (moves, constants, the
// transcendental functions, the random generator, packing and unpacking, sorting and
// butterflies, vcst), 4 vf2i*, 5 vi2f and vcmov, 6-7 vwbn. Each costs 12 cycles.

#include <cmath>
#include <limits>
#include <numbers>

#include "core/vfpu.h"
#include "core/vfpu_lanes.h"
#include "core/vfpu_regs.h"

using namespace vfpu_detail;

namespace {

constexpr double half_pi = std::numbers::pi / 2.0;
constexpr float inf = std::numeric_limits<float>::infinity();

// vd (out_size) from vs (in_size) through op(s, d) on bit patterns.
template <typename Op>
inline i32 reshape(u32 accept, u32 in_size, u32 out_size, Op op) {
    const u32 instr = cpu.instr;
    u32 s[4], d[4] = {};
    read_vs(s, instr, in_size, in_size + 1, accept);
    op(s, d);
    write_vd(d, instr, out_size, out_size + 1, accept);
    return op_cost;
}

template <typename Op>
inline i32 unary_bits(u32 accept, Op op) {
    const u32 size = vfpu_size_code(cpu.instr);
    return reshape(accept, size, size, [op, size](const u32* s, u32* d) {
        for (u32 i = 0; i <= size; ++i) d[i] = op(s[i]);
    });
}

template <typename Op>
inline i32 unary(u32 accept, Op op) {
    return unary_bits(accept, [op](u32 s) { return float_bits(op(bits_float(s))); });
}

// Lane i of vd gets value(i); vs is not read.
template <typename Value>
inline i32 fill(u32 accept, Value value) {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr);
    u32 d[4];
    for (u32 i = 0; i <= size; ++i) d[i] = value(i, size + 1);
    write_vd(d, instr, size, size + 1, accept);
    return op_cost;
}

// Results the unit cannot hold as normal numbers become zero of the same sign.
inline float flush(float x) {
    return std::fabs(x) < std::numeric_limits<float>::min() ? std::copysign(0.0f, x) : x;
}

// Angles in quarter turns, reduced exactly to one turn before the host's sine.
inline double quarter_turns(float x) {
    return std::fmod(static_cast<double>(x), 4.0) * half_pi;
}
inline float vsin(float x) {
    return flush(round_to_float(std::sin(quarter_turns(x))));
}
inline float vcos(float x) {
    return flush(round_to_float(std::cos(quarter_turns(x))));
}

inline float exp2_bounded(float x) {
    if (x >= 128.0f) return inf;
    if (x <= -127.0f) return 0.0f;
    return flush(round_to_float(std::exp2(static_cast<double>(x))));
}

// The saturations of vsat0/vsat1 and vsocp, a maximum then a minimum: NaN gives the
// lower bound, and -0.0 becomes +0.0 in [0, 1].
inline float clamp01(float x) {
    return x > 1.0f ? 1.0f : (x > 0.0f) ? x : 0.0f;
}
inline float clamp11(float x) {
    return x > 1.0f ? 1.0f : (x > -1.0f) ? x : -1.0f;
}

// ---- half floats ----

// Truncates the mantissa; exponents up to 112 give zero and from 143 infinity.
// Infinity and NaN keep only the low 10 mantissa bits, so some NaNs become infinity.
constexpr u32 float_to_half(u32 f) {
    const u32 sign = (f >> 16) & 0x8000;
    const u32 e = (f >> 23) & 0xFF, m = f & 0x7FFFFF;
    if (e == 0) return sign;
    if (e == 255) return sign | 0x7C00 | (m & 0x3FF);
    if (e <= 112) return sign;
    if (e >= 143) return sign | 0x7C00;
    return sign | ((e - 112) << 10) | (m >> 13);
}

// ---- the random generator ----

// The state is the eight words of RCX0-7, a xorshift generator of 256 bits. A state
// of all zeros (a fresh context) is seeded as with 0 first.
void seed_generator(u32 seed) {
    u32 z = seed;
    for (u32 k = 0; k < 8; ++k) {
        z += 0x9E3779B9;  // splitmix32: every seed gives a state that is not all zero
        u32 x = z;
        x = (x ^ (x >> 16)) * 0x85EBCA6B;
        x = (x ^ (x >> 13)) * 0xC2B2AE35;
        cpu.vfpu_ctrl[VFPU_RCX0 + k] = x ^ (x >> 16);
    }
}

u32 next_random() {
    u32* const x = &cpu.vfpu_ctrl[VFPU_RCX0];
    if ((x[0] | x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) [[unlikely]]
        seed_generator(0);
    u32 t = x[0];
    t ^= t << 11;
    for (u32 k = 0; k < 7; ++k) x[k] = x[k + 1];
    x[7] = x[7] ^ (x[7] >> 19) ^ t ^ (t >> 8);
    return x[7];
}

i32 exec_vrnds() {
    u32 s[4];
    read_vs(s, cpu.instr, 0, 1, 0);
    seed_generator(s[0]);
    return op_cost;
}

// ---- conversions ----

// Float to int32 after scaling by 2^scale, rounded by mode (0 nearest even, 1 toward
// zero, 2 up, 3 down); out of range saturates, NaN gives 0x7FFFFFFF.
u32 float_to_int(u32 bits, u32 scale, u32 mode) {
    const double v = std::ldexp(static_cast<double>(bits_float(bits)), static_cast<int>(scale));
    if (std::isnan(v)) return 0x7FFFFFFF;
    double r;
    switch (mode) {
        case 0: r = std::nearbyint(v); break;
        case 1: r = std::trunc(v); break;
        case 2: r = std::ceil(v); break;
        default: r = std::floor(v); break;
    }
    if (r >= 2147483648.0) return 0x7FFFFFFF;
    if (r < -2147483648.0) return 0x80000000;
    return static_cast<u32>(static_cast<i32>(r));
}

// The modulus step of vwbn: the mantissa shifted to the exponent imm.
u32 rebase_exponent(u32 x, u32 imm) {
    const u32 sign = x & sign_bit;
    const u32 e = (x >> 23) & 0xFF;
    u32 m = (x & 0x7FFFFF) | 0x800000;
    if (e == 0 || e == 0xFF) return x | (imm << 23);
    if (imm > e)
        m >>= (imm - e) & 0xF;
    else
        m <<= (e - imm) & 0xF;
    return sign | (m & 0x7FFFFF) | (imm << 23);
}

// vcmovt (bit 19 clear) / vcmovf: moves vs to vd where the condition bit is set /
// clear. cc_sel 0-5 tests one bit for every lane, 6 bit i for lane i; 7 never moves.
i32 exec_vcmov() {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr), n = size + 1;
    const u32 sel = (instr >> 16) & 7;
    const u32 want = ((instr >> 19) & 1) ^ 1;
    const u32 cc = cpu.vfpu_ctrl[VFPU_CC];
    u32 s[4];
    read_vs(s, instr, size, n, PFX_S);
    const vfpu_operand d = vfpu_locate(vfpu_vd(instr), size);
    for (u32 i = 0; i < n; ++i) {
        if (sel == 7) break;
        const u32 bit = (cc >> (sel == 6 ? i : sel)) & 1;
        if (bit == want) store_bits(d.index + i * d.stride, s[i]);
    }
    return op_cost;
}

// vcst: indices 1-19; 0 and 20-31 read zero.
constexpr u32 vcst_bits[32] = {
    0x00000000,  // 0
    0x7F7FFFFF,  // the largest float
    0x3FB504F3,  // sqrt 2
    0x3F3504F3,  // 1 / sqrt 2
    0x3F906EBB,  // 2 / sqrt pi
    0x3F22F983,  // 2 / pi
    0x3EA2F983,  // 1 / pi
    0x3F490FDB,  // pi / 4
    0x3FC90FDB,  // pi / 2
    0x40490FDB,  // pi
    0x402DF854,  // e
    0x3FB8AA3B,  // log2 e
    0x3EDE5BD9,  // log10 e
    0x3F317218,  // ln 2
    0x40135D8E,  // ln 10
    0x40C90FDB,  // 2 pi
    0x3F060A92,  // pi / 6
    0x3E9A209B,  // log10 2
    0x40549A78,  // log2 10
    0x3F5DB3D7,  // sqrt 3 / 2
};

i32 exec_vmfvc() {
    const u32 instr = cpu.instr;
    const u32 reg = (instr >> 8) & 0xFF;
    if (!(reg & 0x80)) return unused_encoding();
    store_bits(vfpu_locate(vfpu_vd(instr), 0).index, vfpu_read_control(reg));
    return op_cost;
}

i32 exec_vmtvc() {
    const u32 instr = cpu.instr;
    const u32 reg = instr & 0xFF;
    if (!(reg & 0x80)) return unused_encoding();
    vfpu_write_control(reg, load_bits(vfpu_locate(vfpu_vs(instr), 0).index));
    return op_cost;
}

constexpr u32 SD = PFX_S | PFX_D;
constexpr u32 S0D0 = PFX_S | PFX_D | PFX_SINGLE;
constexpr u32 D0 = PFX_D | PFX_SINGLE;
constexpr u32 S_SWIZ_D_MASK = PFX_S_SWIZ | PFX_D_MASK;

// Sub-operations 64-74 work on lanes of one quad (or pair) against each other.
i32 exec_lane_mix(u32 op, u32 size) {
    auto f = [](u32 b) { return bits_float(b); };
    auto b = [](float x) { return float_bits(x); };
    switch (op) {
        case 64:    // vsrt1
        case 65:    // vsrt2
        case 72:    // vsrt3
        case 73: {  // vsrt4
            if (size != 3) return unused_encoding();
            return reshape(PFX_D, 3, 3, [op, f, b](const u32* s, u32* d) {
                // Each pass orders two pairs of lanes: (0, 1) and (2, 3), or (0, 3) and
                // (1, 2); passes 3 and 4 put the larger value first.
                const bool second = op == 65 || op == 73, larger_first = op >= 72;
                const u32 lo0 = 0, hi0 = second ? 3 : 1, lo1 = second ? 1 : 2, hi1 = second ? 2 : 3;
                auto order = [&](u32 i, u32 j) {
                    const float x = f(s[i]), y = f(s[j]);
                    const float small = std::fmin(x, y), big = std::fmax(x, y);
                    d[i] = b(larger_first ? big : small);
                    d[j] = b(larger_first ? small : big);
                };
                order(lo0, hi0);
                order(lo1, hi1);
            });
        }
        case 66:  // vbfy1
            if (size != 1 && size != 3) return unused_encoding();
            return reshape(PFX_D, size, size, [size, f, b](const u32* s, u32* d) {
                for (u32 i = 0; i <= size; i += 2) {
                    d[i] = b(f(s[i]) + f(s[i + 1]));
                    d[i + 1] = b(f(s[i]) - f(s[i + 1]));
                }
            });
        case 67:  // vbfy2
            if (size != 3) return unused_encoding();
            return reshape(PFX_D, 3, 3, [f, b](const u32* s, u32* d) {
                d[0] = b(f(s[0]) + f(s[2]));
                d[1] = b(f(s[1]) + f(s[3]));
                d[2] = b(f(s[0]) - f(s[2]));
                d[3] = b(f(s[1]) - f(s[3]));
            });
        case 68: return unary(PFX_D, [](float x) { return 1.0f - x; });  // vocp
        case 69:                                                         // vsocp
            if (size > 1) return unused_encoding();
            return reshape(0, size, 2 * size + 1, [size, f, b](const u32* s, u32* d) {
                for (u32 i = 0; i <= size; ++i) {
                    d[2 * i] = b(clamp01(1.0f - f(s[i])));
                    d[2 * i + 1] = b(clamp01(f(s[i])));
                }
            });
        case 70:  // vfad
        case 71:  // vavg
            return reshape(SD, size, 0, [op, size, f, b](const u32* s, u32* d) {
                float sum = 0.0f;
                for (u32 i = 0; i <= size; ++i) sum += f(s[i]);
                d[0] = b(op == 71 ? sum / static_cast<float>(size + 1) : sum);
            });
        case 74:  // vsgn
            return unary(SD, [](float x) { return x < 0.0f ? -1.0f : x > 0.0f ? 1.0f : 0.0f; });
        default: return unused_encoding();
    }
}

// Sub-operations 50-63: half floats and the integer packings.
i32 exec_pack(u32 op, u32 size) {
    switch (op) {
        case 50:  // vf2h: pairs of floats into one word of halves
            if (size != 1 && size != 3) return unused_encoding();
            return reshape(PFX_S | PFX_D_MASK, size, size / 2, [size](const u32* s, u32* d) {
                for (u32 i = 0; 2 * i <= size; ++i)
                    d[i] = float_to_half(s[2 * i]) | (float_to_half(s[2 * i + 1]) << 16);
            });
        case 51:  // vh2f
            if (size > 1) return unused_encoding();
            return reshape(PFX_D, size, 2 * size + 1, [size](const u32* s, u32* d) {
                for (u32 i = 0; i < 2 * (size + 1); ++i)
                    d[i] = half_to_float((s[i / 2] >> (16 * (i % 2))) & 0xFFFF);
            });
        case 54:  // vsbz: the exponent set to 0 (the value into [1, 2)); zero and NaN pass
            return unary_bits(SD, [](u32 x) {
                const bool zero = (x & 0x7F800000) == 0;
                const bool nan = (x & 0x7F800000) == 0x7F800000 && (x & 0x7FFFFF);
                return zero || nan ? x : (x & 0x7FFFFF) | bits_one;
            });
        case 55: return unary(SD, [](float x) { return std::logb(x); });  // vlgb
        case 56:                                                          // vuc2i
        case 57:                                                          // vc2i
            if (size != 0) return unused_encoding();
            return reshape(PFX_D_MASK, 0, 3, [op](const u32* s, u32* d) {
                for (u32 i = 0; i < 4; ++i) {
                    const u32 c = (s[0] >> (8 * i)) & 0xFF;
                    // Unsigned: the byte repeated down the word, kept positive.
                    d[i] = op == 56 ? (c << 23) | (c << 15) | (c << 7) | (c >> 1) : c << 24;
                }
            });
        case 58:  // vus2i
        case 59:  // vs2i
            if (size > 1) return unused_encoding();
            return reshape(PFX_D_MASK, size, 2 * size + 1, [op, size](const u32* s, u32* d) {
                for (u32 i = 0; i < 2 * (size + 1); ++i) {
                    const u32 h = (s[i / 2] >> (16 * (i % 2))) & 0xFFFF;
                    d[i] = op == 58 ? h << 15 : h << 16;
                }
            });
        case 60:  // vi2uc: the top 8 bits of each word, negative words as 0
        case 61:  // vi2c
            if (size != 3) return unused_encoding();
            return reshape(S_SWIZ_D_MASK, 3, 0, [op](const u32* s, u32* d) {
                u32 w = 0;
                for (u32 i = 0; i < 4; ++i) {
                    const u32 c = op == 60 ? ((s[i] & sign_bit) ? 0 : s[i] >> 23) : s[i] >> 24;
                    w |= c << (8 * i);
                }
                d[0] = w;
            });
        case 62:  // vi2us
        case 63:  // vi2s
            if (size != 1 && size != 3) return unused_encoding();
            return reshape(S_SWIZ_D_MASK, size, size / 2, [op, size](const u32* s, u32* d) {
                for (u32 i = 0; 2 * i <= size; ++i) {
                    u32 w = 0;
                    for (u32 k = 0; k < 2; ++k) {
                        const u32 x = s[2 * i + k];
                        const u32 h = op == 62 ? ((x & sign_bit) ? 0 : x >> 15) : x >> 16;
                        w |= h << (16 * k);
                    }
                    d[i] = w;
                }
            });
        default: return unused_encoding();
    }
}

// Colour packing: four ABGR8888 words into 16-bit colours, two per word of a pair.
template <typename Pack>
i32 pack_colours(u32 size, Pack pack) {
    if (size != 3) return unused_encoding();
    return reshape(PFX_S_SWIZ, 3, 1, [pack](const u32* s, u32* d) {
        d[0] = pack(s[0]) | (pack(s[1]) << 16);
        d[1] = pack(s[2]) | (pack(s[3]) << 16);
    });
}

inline u32 channel(u32 c, u32 shift, u32 bits) {
    return (c >> (shift + 8 - bits)) & ((1u << bits) - 1);
}

i32 exec_group4_sub(u32 op, u32 size) {
    switch (op) {
        case 0: return unary_bits(SD, [](u32 x) { return x; });                              // vmov
        case 1: return unary_bits(PFX_S_SWIZ | PFX_D, [](u32 x) { return x & ~sign_bit; });  // vabs
        case 2: return unary_bits(PFX_S_SWIZ | PFX_D, [](u32 x) { return x ^ sign_bit; });   // vneg
        case 3:  // vidt: 1.0 in lane (column or row number) mod size
            return fill(PFX_D, [x = vfpu_vd(cpu.instr) & 3](u32 i, u32 n) {
                return i == x % n ? bits_one : bits_zero;
            });
        case 4: return unary(PFX_S | PFX_D_MASK, clamp01);               // vsat0
        case 5: return unary(PFX_S | PFX_D_MASK, clamp11);               // vsat1
        case 6: return fill(PFX_D, [](u32, u32) { return bits_zero; });  // vzero
        case 7: return fill(PFX_D, [](u32, u32) { return bits_one; });   // vone
        case 16: return unary(S0D0, [](float x) { return 1.0f / x; });   // vrcp
        case 17:                                                         // vrsq
            return unary(S0D0, [](float x) {
                return flush(round_to_float(1.0 / std::sqrt(static_cast<double>(x))));
            });
        case 18: return unary(S0D0, vsin);
        case 19: return unary(S0D0, vcos);
        case 20: return unary(S0D0, exp2_bounded);
        case 21:  // vlog2
            return unary(S0D0,
                         [](float x) { return round_to_float(std::log2(static_cast<double>(x))); });
        case 22:  // vsqrt
            return unary(S0D0,
                         [](float x) { return round_to_float(std::sqrt(static_cast<double>(x))); });
        case 23:  // vasin, in quarter turns
            return unary(S0D0, [](float x) {
                return round_to_float(std::asin(static_cast<double>(x)) / half_pi);
            });
        case 24: return unary(D0, [](float x) { return -1.0f / x; });  // vnrcp
        case 26: return unary(D0, [](float x) { return -vsin(x); });   // vnsin
        case 28:                                                       // vrexp2
            return unary(D0, [](float x) {
                if (x >= 127.0f) return 0.0f;
                if (x <= -128.0f) return inf;
                return flush(round_to_float(std::exp2(-static_cast<double>(x))));
            });
        case 32: return exec_vrnds();
        case 33: return fill(D0, [](u32, u32) { return next_random(); });  // vrndi
        case 34:                                                           // vrndf1: [1, 2)
            return fill(D0, [](u32, u32) { return 0x3F800000u | (next_random() >> 9); });
        case 35:  // vrndf2: [2, 4)
            return fill(D0, [](u32, u32) { return 0x40000000u | (next_random() >> 9); });
        case 80: return exec_vmfvc();
        case 81: return exec_vmtvc();
        case 89:  // vt4444
            return pack_colours(size, [](u32 c) {
                return channel(c, 0, 4) | channel(c, 8, 4) << 4 | channel(c, 16, 4) << 8 |
                       channel(c, 24, 4) << 12;
            });
        case 90:  // vt5551
            return pack_colours(size, [](u32 c) {
                return channel(c, 0, 5) | channel(c, 8, 5) << 5 | channel(c, 16, 5) << 10 |
                       channel(c, 24, 1) << 15;
            });
        case 91:  // vt5650
            return pack_colours(size, [](u32 c) {
                return channel(c, 0, 5) | channel(c, 8, 6) << 5 | channel(c, 16, 5) << 11;
            });
        default:
            if (op >= 96) {  // vcst: bits 16-20 index the table
                const u32 bits = vcst_bits[op & 0x1F];
                return fill(PFX_D, [bits](u32, u32) { return bits; });
            }
            if (op >= 64 && op <= 74) return exec_lane_mix(op, size);
            if (op >= 50 && op <= 63) return exec_pack(op, size);
            return unused_encoding();
    }
}

i32 group4() {
    const u32 instr = cpu.instr;
    const u32 size = vfpu_size_code(instr);
    const u32 imm5 = (instr >> 16) & 0x1F;
    switch ((instr >> 23) & 7) {
        case 0: return exec_group4_sub((instr >> 16) & 0x7F, size);
        case 4: {  // vf2in, vf2iz, vf2iu, vf2id by bits 21-22
            const u32 mode = (instr >> 21) & 3;
            return unary_bits(PFX_S | PFX_D_MASK,
                              [imm5, mode](u32 x) { return float_to_int(x, imm5, mode); });
        }
        case 5:
            switch ((instr >> 20) & 7) {
                case 0:
                case 1:  // vi2f: the signed word divided by 2^imm
                    return unary_bits(PFX_S_SWIZ | PFX_D, [imm5](u32 x) {
                        const double v = std::ldexp(static_cast<double>(static_cast<i32>(x)),
                                                    -static_cast<int>(imm5));
                        return float_bits(round_to_float(v));
                    });
                case 2: return exec_vcmov();
                default: return unused_encoding();
            }
        case 6:
        case 7: {  // vwbn, imm8 in bits 16-23
            const u32 imm8 = (instr >> 16) & 0xFF;
            return unary_bits(SD, [imm8](u32 x) { return rebase_exponent(x, imm8); });
        }
        default: return unused_encoding();
    }
}

}  // namespace

i32 vfpu_exec_group4() {
    const i32 cost = group4();
    vfpu_drop_prefixes();
    return cost;
}
