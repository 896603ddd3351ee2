#pragma once

// Instruction encoders and a fixture that places guest code in RAM and steps it.

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"

namespace enc {
inline u32 R(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
inline u32 I(u32 op, u32 rs, u32 rt, u32 imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
inline u32 J(u32 op, u32 target) {
    return (op << 26) | ((target >> 2) & 0x3FFFFFF);
}
inline u32 FR(u32 funct, u32 ft, u32 fs, u32 fd, u32 fmt = 16) {
    return (0x11u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}
inline u32 BC1(u32 kind, u32 simm) {
    return (0x11u << 26) | (8u << 21) | (kind << 16) | (simm & 0xFFFF);
}
inline u32 S3(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa) {
    return (0x1Fu << 26) | (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
inline constexpr u32 NOP = 0;
inline u32 HLE(u32 index) {
    return 0xFC000000u | index;
}
inline u32 SYSCALL(u32 code) {
    return (code << 6) | 0x0C;
}
}  // namespace enc

// A cpu_thread_switch that records where each switch falls: the cycle total, the pc
// and the delay state, then starts the next slice.
struct SwitchSeen {
    u64 total;
    u32 pc;
    u32 delay;
    bool operator==(const SwitchSeen&) const = default;
};
inline std::vector<SwitchSeen> g_switches_seen;
inline void record_switch() {
    g_switches_seen.push_back({total_cycles, cpu.pc, cpu.delay});
    *cpu_slice_used = 0;
}

inline u32 fbits(float f) {
    u32 b;
    std::memcpy(&b, &f, 4);
    return b;
}

class CpuFixture : public ::testing::Test {
protected:
    static constexpr u32 kBase = 0x08000100;

    void SetUp() override {
        ASSERT_EQ(mem_alloc(), 1);
        mem_clear();
        cpu_detach_hooks();
        cpu_power_on();
        cpu.pc = kBase;
    }
    void TearDown() override { cpu_detach_hooks(); }

    void place(std::initializer_list<u32> words, u32 at = kBase) {
        for (u32 w : words) {
            mem_write32(at, w);
            at += 4;
        }
    }
    void place(const std::vector<u32>& words, u32 at = kBase) {
        for (u32 w : words) {
            mem_write32(at, w);
            at += 4;
        }
    }
    // Steps n instructions; returns the pcs seen before each step.
    std::vector<u32> trace(int n) {
        std::vector<u32> pcs;
        for (int i = 0; i < n; ++i) {
            pcs.push_back(cpu.pc);
            cpu_step();
        }
        return pcs;
    }
};
