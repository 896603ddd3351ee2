#include "gpu/ge_list_queue.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "gpu/display_output.h"
#include "gpu/ge_commands.h"
#include "gpu/ge_system_functions.h"
#include "gpu_call.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"

namespace {

constexpr u32 END = 0x0C000000;
u32 prim(u32 count) {
    return 0x04000000 | (3u << 16) | count;  // triangles
}
u32 jump(u32 target) {
    return 0x08000000 | (target & 0xFFFFFF);  // base 0: targets in 0x00xxxxxx of the base
}
u32 call(u32 target) {
    return 0x0A000000 | (target & 0xFFFFFF);
}
constexpr u32 RET = 0x0B000000;
constexpr u32 BASE_08 = 0x10080000;  // base command: address bits 24-31 = 0x08

// What the drawing side saw: the count of every draw, and the passes read back.
std::vector<u32> draws;
int read_backs;
int end_passes;

class ge_queue_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mem_alloc());
        mem_clear();
        cpu_power_on();
        kernel_reset(kernel);
        kernel_attach();
        install_gpu_handlers();
        ge_reset();
        draws.clear();
        read_backs = end_passes = 0;
        ge_output = {};
        ge_output.draw = [](ge_state&, gpu_list&, u32, u32 count) { draws.push_back(count); };
        ge_output.read_back = [](ge_state&) { ++read_backs; };
        ge_output.end_pass = [](ge_state&) { ++end_passes; };
    }
    void TearDown() override {
        ge_output = {};
        ge_reset();
        quit = 0;
        kernel_reset(kernel);
        kernel_detach();
        syscall_clear_handlers();
    }
    // Calls a system function by its syscall code with a0-a3; returns its cost.
    i32 call_fn(const char* name, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
        return call_function(name, a0, a1, a2, a3);
    }
    u32 v0() const { return cpu.gpr[2]; }
    // Writes a list at address; returns the address just past its last word.
    static u32 put(u32 address, std::initializer_list<u32> words) {
        for (u32 w : words) {
            mem_write32(address, w);
            address += 4;
        }
        return address;
    }
    i32 enqueue(u32 start, u32 stall) {
        call_fn("sceGeListEnQueue", start, stall, 0, 0);
        return static_cast<i32>(v0());
    }
    void draw_sync() { call_fn("sceGeDrawSync"); }
    gpu_list* list(u32 id) { return static_cast<gpu_list*>(gpu_lists.GetAt(id)); }
    // Lists run when enqueued; a first list stopped at its start holds the ones queued
    // behind it until release() moves its stall past its end.
    static constexpr u32 GATE = 0x08105000;
    void hold() {
        put(GATE, {END});
        ASSERT_EQ(enqueue(GATE, GATE), 1);
    }
    void release() { call_fn("sceGeListUpdateStallAddr", 1, GATE + 4); }
};

constexpr u32 A = 0x08100000;
constexpr u32 B = 0x08101000;
constexpr u32 C = 0x08102000;

// Values and costs of the GE functions; none of them reports a failure.
TEST_F(ge_queue_test, functions_return_their_values_and_costs) {
    put(A, {END});
    struct row {
        const char* name;
        u32 a0, a1;
        u32 v0;
        i32 cost;
    };
    for (const row& r :
         {row{"sceGeListEnQueue", A, 0, 1, 100}, row{"sceGeListUpdateStallAddr", 1, 0, 0, 50},
          row{"sceGeListSync", 1, 0, 0, 100}, row{"sceGeDrawSync", 0, 0, 0, 100},
          row{"sceGeSetCallback", A, 0, 1, 100}, row{"sceGeUnsetCallback", 1, 0, 0, 100}}) {
        cpu.gpr[2] = 0xDEADBEEF;
        EXPECT_EQ(call_fn(r.name, r.a0, r.a1), r.cost) << r.name;
        EXPECT_EQ(v0(), r.v0) << r.name;
    }
}

// Identifiers are positions: behind a list stopped at its stall address the next
// lists are 2 and 3; once a pass finished every list the queue is empty and the next
// list is 1 again. A list that ends when it is enqueued leaves the queue at once.
TEST_F(ge_queue_test, ids_restart_after_a_full_pass) {
    const u32 end = put(A, {prim(1), END});
    EXPECT_EQ(enqueue(A, A), 1);
    EXPECT_EQ(enqueue(A, 0), 2);
    EXPECT_EQ(enqueue(A, 0), 3);
    EXPECT_TRUE(draws.empty());
    call_fn("sceGeListUpdateStallAddr", 1, end);
    EXPECT_EQ(draws, (std::vector<u32>{1, 1, 1}));
    EXPECT_EQ(gpu_lists.Count(), 0);
    EXPECT_EQ(read_backs, 1);
    EXPECT_EQ(end_passes, 1);
    EXPECT_EQ(enqueue(A, 0), 1);
    EXPECT_EQ(enqueue(A, 0), 1);
    EXPECT_EQ(draws.size(), 5u);
}

// A list stalled at its start ends the pass before anything runs: the later list does
// not run either, the queue and its identifiers stay, nothing is read back. Moving
// the stall address lets the next pass run it from its start.
TEST_F(ge_queue_test, list_stalled_at_start_returns_and_resumes) {
    const u32 a_end = put(A, {prim(1), END});
    put(B, {prim(2), END});
    ASSERT_EQ(enqueue(A, A), 1);
    ASSERT_EQ(enqueue(B, 0), 2);
    draw_sync();
    EXPECT_TRUE(draws.empty());
    ASSERT_EQ(gpu_lists.Count(), 2);
    EXPECT_EQ(list(1)->stalled, 1);
    EXPECT_EQ(read_backs + end_passes, 0);

    call_fn("sceGeListUpdateStallAddr", 1, a_end);  // both run at once
    EXPECT_EQ(draws, (std::vector<u32>{1, 2}));
    EXPECT_EQ(gpu_lists.Count(), 0);
    EXPECT_EQ(read_backs, 1);
}

// A list stalled in its middle resumes at the next command, not at its start; the
// draws of the stalled pass are read back with the pass that completes.
TEST_F(ge_queue_test, stalled_list_resumes_where_it_stopped) {
    const u32 after_first = put(A, {prim(1)});
    const u32 end = put(after_first, {prim(2), prim(3), END});
    ASSERT_EQ(enqueue(A, after_first), 1);
    draw_sync();
    EXPECT_EQ(draws, (std::vector<u32>{1}));
    ASSERT_EQ(gpu_lists.Count(), 1);
    EXPECT_EQ(list(1)->address, after_first);
    EXPECT_EQ(read_backs, 0);

    call_fn("sceGeListUpdateStallAddr", 1, after_first + 4);
    draw_sync();
    EXPECT_EQ(draws, (std::vector<u32>{1, 2}));

    call_fn("sceGeListUpdateStallAddr", 1, end);
    draw_sync();
    EXPECT_EQ(draws, (std::vector<u32>{1, 2, 3}));
    EXPECT_EQ(gpu_lists.Count(), 0);
    EXPECT_EQ(read_backs, 1);
}

// The usual SDK finishes a list by moving its stall address just past the end
// command: the list is done and the pass runs through (a stall there would keep every
// list queued and never read the picture back).
TEST_F(ge_queue_test, end_right_before_the_stall_finishes_the_pass) {
    const u32 end = put(A, {prim(1), END});
    ASSERT_EQ(enqueue(A, end), 1);
    draw_sync();
    EXPECT_EQ(draws, (std::vector<u32>{1}));
    EXPECT_EQ(gpu_lists.Count(), 0);
    EXPECT_EQ(read_backs, 1);
}

// A done list is skipped by the next pass while a stalled list after it resumes.
TEST_F(ge_queue_test, done_list_is_skipped) {
    const u32 a_end = put(A, {prim(1), END});
    const u32 b_end = put(B, {prim(2), END});
    ASSERT_EQ(enqueue(A, A), 1);
    ASSERT_EQ(enqueue(B, B), 2);
    call_fn("sceGeListUpdateStallAddr", 1, a_end);
    EXPECT_EQ(draws, (std::vector<u32>{1}));
    ASSERT_EQ(gpu_lists.Count(), 2);
    EXPECT_EQ(list(1)->done, 1);

    call_fn("sceGeListUpdateStallAddr", 2, b_end);
    EXPECT_EQ(draws, (std::vector<u32>{1, 2}));
    EXPECT_EQ(gpu_lists.Count(), 0);
}

// Unknown identifiers (0, one past the end, negative) change nothing.
TEST_F(ge_queue_test, update_stall_of_unknown_id_is_ignored) {
    put(A, {prim(1), END});
    ASSERT_EQ(enqueue(A, A), 1);
    for (u32 id : {0u, 2u, 0xFFFFFFFFu}) {
        cpu.gpr[2] = 7;
        EXPECT_EQ(call_fn("sceGeListUpdateStallAddr", id, 0), 50);
        EXPECT_EQ(v0(), 0u);
    }
    ASSERT_EQ(gpu_lists.Count(), 1);
    EXPECT_EQ(list(1)->stall, A);
    draw_sync();
    EXPECT_TRUE(draws.empty());
}

// Call, call, return, return comes back to both call sites in reverse order; a third
// return with the stack empty does nothing.
TEST_F(ge_queue_test, call_call_return_return) {
    put(A, {BASE_08, call(B), prim(1), RET, prim(4), END});
    put(B, {call(C), prim(2), RET});
    put(C, {prim(3), RET});
    ASSERT_EQ(enqueue(A, 0), 1);
    draw_sync();
    EXPECT_EQ(draws, (std::vector<u32>{3, 2, 1, 4}));
}

// Calls deeper than the stack are ignored, so a list that calls itself unwinds and
// ends instead of growing a stack.
TEST_F(ge_queue_test, call_depth_is_bounded) {
    put(A, {BASE_08, call(B), prim(1), END});
    put(B, {call(B), RET});
    ASSERT_EQ(enqueue(A, 0), 1);
    draw_sync();
    EXPECT_EQ(draws, (std::vector<u32>{1}));
    EXPECT_EQ(gpu_lists.Count(), 0);
}

// A jump whose target is the stall address stalls there; the next pass resumes at the
// target once the stall address has moved.
TEST_F(ge_queue_test, jump_to_the_stall_address_stalls_at_the_target) {
    put(A, {BASE_08, jump(B), prim(9), END});
    const u32 b_end = put(B, {prim(5), END});
    ASSERT_EQ(enqueue(A, B), 1);
    draw_sync();
    EXPECT_TRUE(draws.empty());
    ASSERT_EQ(gpu_lists.Count(), 1);
    EXPECT_EQ(list(1)->address, B);
    EXPECT_EQ(list(1)->stalled, 1);

    call_fn("sceGeListUpdateStallAddr", 1, b_end);
    draw_sync();
    EXPECT_EQ(draws, (std::vector<u32>{5}));
    EXPECT_EQ(gpu_lists.Count(), 0);
}

// A list that jumps to itself for ever is ended by the command guard; the pass's later
// lists are skipped and the queue is emptied, so sceGeDrawSync returns.
TEST_F(ge_queue_test, never_ending_list_is_ended_by_the_guard) {
    put(A, {BASE_08, jump(A + 4)});
    put(B, {prim(1), END});
    hold();
    ASSERT_EQ(enqueue(A, 0), 2);
    ASSERT_EQ(enqueue(B, 0), 3);
    release();
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(gpu_lists.Count(), 0);
    // The budget belongs to one pass: the next one runs lists again.
    ASSERT_EQ(enqueue(B, 0), 1);
    EXPECT_EQ(draws, (std::vector<u32>{1}));
}

// The queue holds as many lists as the handheld's library; one more fails with -1 and
// leaves the queue as it was.
TEST_F(ge_queue_test, full_queue_refuses_an_enqueue) {
    put(A, {END});
    for (i32 id = 1; id <= GE_QUEUE_LIMIT; ++id) ASSERT_EQ(enqueue(A, A), id);
    EXPECT_EQ(enqueue(A, A), -1);
    EXPECT_EQ(gpu_lists.Count(), GE_QUEUE_LIMIT);
}

// With the emulator quitting, the pass runs nothing but still empties the queue.
TEST_F(ge_queue_test, quitting_runs_no_list) {
    put(A, {prim(1), END});
    quit = 1;
    ASSERT_EQ(enqueue(A, 0), 1);
    draw_sync();
    quit = 0;
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(gpu_lists.Count(), 0);
}

// Guest handlers: each stores its two arguments at `record` and counts its calls at
// record + 8, then returns.
constexpr u32 HANDLERS = 0x08104000;
constexpr u32 RECORD = 0x08103000;
u32 put_handler(u32 at, u32 record) {
    const u32 hi = record >> 16, lo = record & 0xFFFF;
    for (u32 word : std::initializer_list<u32>{0x3C080000 | hi,        // lui t0, hi
                                               0xAD040000 | lo,        // sw a0, lo(t0)
                                               0xAD050000 | (lo + 4),  // sw a1, lo + 4(t0)
                                               0x8D090000 | (lo + 8),  // lw t1, lo + 8(t0)
                                               0x25290001,             // addiu t1, t1, 1
                                               0xAD090000 | (lo + 8),  // sw t1, lo + 8(t0)
                                               0x03E00008, 0u}) {      // jr ra; nop
        mem_write32(at, word);
        at += 4;
    }
    return at;
}

// The handlers registered with sceGeSetCallback run as guest code once the pass is
// over: the signal handler with the signal's 16-bit id (behaviours 1-3 only) and its
// argument, the finish handler with the finish's id; the system function then returns
// to its caller with the caller's registers. A list enqueued without the identifier
// calls nothing, and an unset identifier calls nothing.
TEST_F(ge_queue_test, signal_and_finish_handlers_run_as_guest_code) {
    put_handler(HANDLERS, RECORD);
    put_handler(HANDLERS + 0x100, RECORD + 0x10);
    put(C, {HANDLERS, 0x11, HANDLERS + 0x100, 0x22});
    call_fn("sceGeSetCallback", C);
    const i32 cbid = static_cast<i32>(v0());
    ASSERT_EQ(cbid, 1);
    put(A, {0x0E000000 | 2 << 16 | 0x42, END, prim(3), 0x0E000000 | 0x12 << 16 | 0x43, END,
            0x0F000077, END});
    const u32 pc = cpu.pc, sp = cpu.gpr[29], ra = cpu.gpr[31];
    call_fn("sceGeListEnQueue", A, 0, static_cast<u32>(cbid), 0);
    EXPECT_EQ(v0(), 1u);
    EXPECT_EQ(draws, std::vector<u32>{3});  // it ran at once, without sceGeDrawSync
    EXPECT_EQ(mem_read32(RECORD), 0x42u);
    EXPECT_EQ(mem_read32(RECORD + 4), 0x11u);
    EXPECT_EQ(mem_read32(RECORD + 8), 1u);  // the 0x12 signal is a return, not a handler call
    EXPECT_EQ(mem_read32(RECORD + 0x10), 0x77u);
    EXPECT_EQ(mem_read32(RECORD + 0x14), 0x22u);
    EXPECT_EQ(mem_read32(RECORD + 0x18), 1u);
    EXPECT_EQ(cpu.pc, pc);
    EXPECT_EQ(cpu.gpr[29], sp);
    EXPECT_EQ(cpu.gpr[31], ra);
    EXPECT_EQ(v0(), 1u);

    call_fn("sceGeListEnQueue", A, 0, 0, 0);  // no handler identifier
    EXPECT_EQ(mem_read32(RECORD + 8), 1u);
    call_fn("sceGeUnsetCallback", 1);
    EXPECT_EQ(v0(), 0u);
    call_fn("sceGeListEnQueue", A, 0, 1, 0);
    EXPECT_EQ(mem_read32(RECORD + 0x18), 1u);
    call_fn("sceGeUnsetCallback", 1);
    EXPECT_EQ(v0(), 0xFFFFFFFFu);
}

// A handler that never returns is stopped and the system function still returns.
TEST_F(ge_queue_test, handler_that_loops_is_stopped) {
    put(HANDLERS, {0x1000FFFF, 0});  // b . ; nop
    put(C, {0, 0, HANDLERS, 0});
    call_fn("sceGeSetCallback", C);
    put(A, {0x0F000000, END});
    const u32 pc = cpu.pc;
    call_fn("sceGeListEnQueue", A, 0, 1, 0);
    EXPECT_EQ(cpu.pc, pc);
    EXPECT_EQ(v0(), 1u);
}

// A list runs as far as its stall address as soon as it is enqueued, and on when the
// stall moves, without sceGeDrawSync; sceGeListSync reports its state.
TEST_F(ge_queue_test, lists_run_when_enqueued_and_when_the_stall_moves) {
    const u32 end = put(A, {prim(1), prim(2), END});
    const i32 id = enqueue(A, A + 4);
    EXPECT_EQ(draws, std::vector<u32>{1});
    call_fn("sceGeListSync", static_cast<u32>(id), 1);
    EXPECT_EQ(v0(), 3u);  // stopped at its stall address
    call_fn("sceGeDrawSync", 1);
    EXPECT_EQ(v0(), 3u);
    call_fn("sceGeListUpdateStallAddr", static_cast<u32>(id), end);
    EXPECT_EQ(draws, (std::vector<u32>{1, 2}));
    call_fn("sceGeListSync", static_cast<u32>(id), 0);
    EXPECT_EQ(v0(), 0u);
    call_fn("sceGeDrawSync", 0);
    EXPECT_EQ(v0(), 0u);
}

// A pass whose last list is a block transfer still reads back what its earlier lists
// drew; a pass that only transfers has nothing new to read back.
TEST_F(ge_queue_test, read_back_follows_drawing_not_the_last_list) {
    put(A, {prim(1), END});
    put(B, {0xEA000000, END});
    hold();
    ASSERT_EQ(enqueue(A, 0), 2);
    ASSERT_EQ(enqueue(B, 0), 3);
    release();
    EXPECT_EQ(read_backs, 1);
    ASSERT_EQ(enqueue(B, 0), 1);
    EXPECT_EQ(read_backs, 1);
    EXPECT_EQ(end_passes, 2);
}

// reset_gpu (a program load) releases every queued list, stalled or not, and returns
// the GE state, matrices included, to its power-on values.
TEST_F(ge_queue_test, reset_gpu_empties_the_queue_and_resets_the_state) {
    put(A, {prim(1), END});
    ASSERT_EQ(enqueue(A, A), 1);
    ge.projection[0] = 5.0f;
    ge.blend_enable = 1;
    reset_gpu();
    EXPECT_EQ(gpu_lists.Count(), 0);
    EXPECT_EQ(ge.projection[0], 1.0f);
    EXPECT_EQ(ge.blend_enable, 0);
    EXPECT_EQ(enqueue(A, 0), 1);
}

// The EDRAM constants: a program clears its frame buffers at the address it is given,
// so a v0 left as the guest had it wipes whatever memory v0 happened to name.
TEST_F(ge_queue_test, edram_address_and_size) {
    struct row {
        const char* name;
        u32 v0;
    };
    for (const row& r :
         {row{"sceGeEdramGetAddr", 0x04000000}, row{"sceGeEdramGetSize", 0x00200000}}) {
        cpu.gpr[2] = 0xDEADBEEF;
        EXPECT_EQ(call_fn(r.name), 20) << r.name;
        EXPECT_EQ(v0(), r.v0) << r.name;
    }
}

}  // namespace
