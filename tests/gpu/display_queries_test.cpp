// sceDisplay's queries and vertical-blank waits, against the run loop's video timing.

#include <cstring>

#include "core/run_loop.h"
#include "gpu/display_output.h"
#include "gpu/ge_system_functions.h"
#include "kernel/kernel_fixture.h"

namespace {

class display_queries_test : public kernel_test {
protected:
    static constexpr u32 kOut = 0x08200000;
    void SetUp() override {
        kernel_test::SetUp();
        install_gpu_handlers();
        reset_gpu();
        machine.frames = 0;
        machine.line_count = 0;
    }
    // machine outlives the test, so its counters go back to zero for the next one.
    void TearDown() override {
        machine.frames = 0;
        machine.line_count = 0;
        kernel_test::TearDown();
    }
    // Returns v0, the integer result register; a float result has to be read from cpu.fpr[0]
    // instead.
    u32 ask(const char* name, std::initializer_list<u32> args = {}) {
        call(name, args);
        return cpu.gpr[2];
    }
};

TEST_F(display_queries_test, frame_buffer_and_mode_read_back) {
    call("sceDisplaySetFrameBuf", {0x44088000, 512, FB_FORMAT_5551, 1});
    EXPECT_EQ(ask("sceDisplayGetFrameBuf", {kOut, kOut + 4, kOut + 8, 0}), 0u);
    EXPECT_EQ(mem_read32(kOut), 0x44088000u);
    EXPECT_EQ(mem_read32(kOut + 4), 512u);
    EXPECT_EQ(mem_read32(kOut + 8), static_cast<u32>(FB_FORMAT_5551));
    // Address 0, one below RAM, and one whose four bytes would run past 0x0A000000: the query
    // still returns 0.
    EXPECT_EQ(ask("sceDisplayGetFrameBuf", {0, 0x00000010, 0x09FFFFFE, 0}), 0u);  // no stores
    // No mode has been set since the reset, yet the query reports 480 x 272.
    EXPECT_EQ(ask("sceDisplayGetMode", {kOut, kOut + 4, kOut + 8}), 0u);
    EXPECT_EQ(mem_read32(kOut + 4), 480u);
    EXPECT_EQ(mem_read32(kOut + 8), 272u);
}

TEST_F(display_queries_test, counts_follow_the_run_loop) {
    machine.frames = 7;
    machine.line_count = 100;
    machine.frame_flags = 0;
    EXPECT_EQ(ask("sceDisplayGetVcount"), 7u);
    EXPECT_EQ(ask("sceDisplayGetCurrentHcount"), 100u);
    // Each whole frame counts 286 lines, so the sum is 7 * 286 + 100 = 2102.
    EXPECT_EQ(ask("sceDisplayGetAccumulatedHcount"), 7u * 286 + 100);
    EXPECT_EQ(ask("sceDisplayIsVblank"), 0u);
    EXPECT_EQ(ask("sceDisplayGetVblankRest"), 172u);
    machine.line_count = 280;
    machine.frame_flags = FRAME_IN_VBLANK;
    EXPECT_EQ(ask("sceDisplayIsVblank"), 1u);
    EXPECT_EQ(ask("sceDisplayGetVblankRest"), 0u);
    machine.line_count = CLOSE_MARK;  // after a close the line count means nothing
    EXPECT_EQ(ask("sceDisplayGetCurrentHcount"), 0u);
    call("sceDisplayGetFramePerSec");
    float fps;
    std::memcpy(&fps, &cpu.fpr[0], 4);
    EXPECT_FLOAT_EQ(fps, 59.94f);
    // One frame of 286 lines of 19425 cycles at 333 MHz is 1 / 59.94 s.
    EXPECT_NEAR(333e6 / (286.0 * 19425.0), fps, 0.01);
}

TEST_F(display_queries_test, wait_vblank_returns_inside_a_blank_and_waits_outside) {
    boot();
    machine.frame_flags = FRAME_IN_VBLANK;
    // Inside a blank this wait is already met, so the thread stays ready.
    guest_call("sceDisplayWaitVblank");
    EXPECT_EQ(main_thread->state, THREAD_READY);
    guest_call("sceDisplayWaitVblankStart");  // a start is still ahead
    EXPECT_NE(main_thread->state, THREAD_READY);
    main_thread->state = THREAD_READY;
    machine.frame_flags = 0;
    for (const char* name :
         {"sceDisplayWaitVblank", "sceDisplayWaitVblankCB", "sceDisplayWaitVblankStartCB"}) {
        // The call before left the thread waiting, so it is made current and ready again for each
        // name.
        as_current(main_thread);
        main_thread->state = THREAD_READY;
        guest_call(name);
        EXPECT_NE(main_thread->state, THREAD_READY) << name;
    }
}

}  // namespace
