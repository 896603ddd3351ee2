#pragma once

// A fixture with guest memory, a fresh kernel attached to the interpreter, and helpers
// to boot the two first threads, call system functions through the table and run
// guest code placed in RAM.

#include <gtest/gtest.h>

#include <initializer_list>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"

namespace kenc {
inline u32 HLE(u32 slot) {
    return 0xFC000000u | slot;
}
inline u32 SYSCALL(u32 code) {
    return (code << 6) | 0x0C;
}
inline u32 ADDIU(u32 rt, u32 rs, u32 imm) {
    return (9u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
inline constexpr u32 NOP = 0;
}  // namespace kenc

class kernel_test : public ::testing::Test {
protected:
    static constexpr u32 kCode = 0x08000100;    // where placed guest code starts
    static constexpr u32 kReturn = 0x08000400;  // the caller's return address

    void SetUp() override {
        ASSERT_EQ(mem_alloc(), 1);
        mem_clear();
        cpu_detach_hooks();
        cpu_power_on();
        kernel_reset(kernel);
        kernel_attach();
        machine.frame_flags = 0;
        switches = 0;
        cpu_thread_switch = counting_switch;
    }
    void TearDown() override {
        kernel_reset(kernel);
        kernel_detach();
        machine.frame_flags = 0;
    }

    // As the boot leaves them: the idle thread (UID 1, position 0, dormant, context
    // all zero) and the main thread (UID 2, position 1, ready, priority 0, current,
    // running on the cpu_reset registers).
    void boot() {
        ASSERT_EQ(create_thread(kernel.threads, "oru_empty", 0, 0x10000, 24), 1);
        ASSERT_EQ(create_thread(kernel.threads, "oru_main", kCode, 0x10000, 24), 2);
        idle = kernel.threads.at(0);
        main_thread = kernel.threads.at(1);
        main_thread->state = THREAD_READY;
        main_thread->priority = 0;
        kernel.threads.current = main_thread;
        kernel.threads.current_index = 1;
        set_running_thread(main_thread);
        cpu.pc = kCode;
    }

    // A handler reached through its table slot with a0, a1, ... set; its cost.
    i32 call(const char* name, std::initializer_list<u32> args = {}) {
        const i32 slot = find_name(name);
        EXPECT_GE(slot, 0) << name;
        int r = 4;
        for (u32 a : args) cpu.gpr[r++] = a;
        return call_by_index(static_cast<u32>(slot));
    }

    // Which door guest_call goes through.
    enum class door { hle_call, syscall };

    // Runs the function from guest code placed at kCode: a0, a1, ... set, then an
    // hle_call of its slot (the loader's import-stub word) or a syscall of its code,
    // with a nop after it and the caller's return address in ra. Returns the step's
    // cycles: 4 x cost + 16 through hle_call, cost + 4 through syscall, and 333 more
    // when the step ends with a thread switch.
    i32 guest_call(const char* name, std::initializer_list<u32> args = {},
                   door via = door::hle_call) {
        const i32 slot = find_name(name);
        EXPECT_GE(slot, 0) << name;
        if (slot < 0) return 0;
        int r = 4;
        for (u32 a : args) cpu.gpr[r++] = a;
        const u32 word = via == door::hle_call ? kenc::HLE(static_cast<u32>(slot))
                                               : kenc::SYSCALL(syscall_table[slot].code);
        place({word, kenc::NOP});
        cpu.pc = kCode;
        cpu.delay = 0;  // not in the delay slot of the call before
        cpu.gpr[31] = kReturn;
        return cpu_step();
    }

    // Makes t the current and running thread without touching the registers.
    void as_current(psp_thread* t) {
        kernel.threads.current = t;
        kernel.threads.current_index = kernel.threads.IndexOf(t) - 1;
        set_running_thread(t);
    }

    void place(std::initializer_list<u32> words, u32 at = kCode) {
        for (u32 w : words) {
            mem_write32(at, w);
            at += 4;
        }
    }

    // Runs an hle_call of slot at kCode (a nop in its delay slot); the step's cycles.
    i32 hle(u32 slot) {
        place({kenc::HLE(slot), kenc::NOP});
        cpu.pc = kCode;
        cpu.delay = 0;
        cpu.gpr[31] = kReturn;
        return cpu_step();
    }
    i32 hle(const char* name) { return hle(static_cast<u32>(find_name(name))); }

    // Steps until n more thread switches have happened (bounded).
    void run_switches(int n) {
        const int target = switches + n;
        for (int i = 0; i < 10000000 && switches < target; ++i) cpu_step();
        ASSERT_EQ(switches, target);
    }

    void write_string(u32 at, const char* s) {
        do mem_write8(at++, static_cast<u8>(*s));
        while (*s++);
    }

    static void counting_switch() {
        ++switches;
        thread_switch();
    }

    static inline int switches = 0;
    psp_thread* idle = nullptr;
    psp_thread* main_thread = nullptr;
};
