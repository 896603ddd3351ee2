#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/guest_log.h"
#include "kernel/unknown_imports.h"

#include "kernel_fixture.h"

namespace {

TEST(syscall_table, rows_and_empty_slots) {
    struct row {
        u32 slot, code, nid;
        const char* name;
    };
    const row rows[] = {
        {0, 0x2008, 0xEEE43F47, "sceKernelRegisterUserSpaceIntrStack"},
        {1, 0x2009, 0x6E9EA350, "_sceKernelReturnFromCallback"},
        {12, 0x2014, 0x9ACE131E, "sceKernelSleepThread"},
        {133, 0x21A0, 0xA447103A, "sceWlanGPRecv"},
        {134, 0x206D, 0x446D8DE6, "sceKernelCreateThread"},
        {211, 0x2139, 0x984C27E7, "sceDisplayWaitVblankStart"},
        {358, 0x2000, 0, "sceKernelRegisterSubIntrHandler"},
        {455, 0x21A0, 0xA447103A, "sceWlanGPRecv"},
        {488, 0x21C9, 0xB6CEE597, "sceNetplayDialogGetStatus"},
        // Rows added after the first table take codes past its last.
        {489, 0x2216, 0x092968F4, "sceKernelCpuSuspendIntr"},
        {494, 0x221B, 0xB7D098C6, "sceKernelCreateMutex"},
        {514, 0x222F, 0xC1734599, "sceKernelReferLwMutexStatus"},
        {515, 0x2230, 0x7591C7DB, "sceKernelSetCompiledSdkVersion"},
        {604, 0x2289, 0xF64910F0, "sceUtilityUnloadUsbModule"},
    };
    for (const row& r : rows) {
        const syscall_entry& e = syscall_table[r.slot];
        EXPECT_EQ(e.code, r.code) << r.slot;
        if (r.nid) {
            EXPECT_EQ(e.nid, r.nid) << r.slot;
        }
        EXPECT_STREQ(e.name, r.name) << r.slot;
        EXPECT_STREQ(syscall_name(r.slot), r.name);
    }
    for (u32 slot = SYSCALL_LISTED; slot < SYSCALL_SLOTS; ++slot) {
        EXPECT_EQ(syscall_table[slot].code, 0u);
        EXPECT_EQ(syscall_table[slot].nid, 0u);
        EXPECT_STREQ(syscall_table[slot].name, "");
        EXPECT_EQ(syscall_table[slot].handler, nullptr);
    }
    EXPECT_STREQ(syscall_name(SYSCALL_SLOTS), "");
    EXPECT_STREQ(syscall_name(0xFFFFFFFF), "");

    // Every code 0x2000-0x2289 but the 46 of 0x2153-0x2180; 0x21A0 twice.
    int listed_codes[SYSCALL_CODE_LAST - SYSCALL_CODE_FIRST + 1] = {};
    int unknown_nids = 0;
    for (u32 slot = 0; slot < SYSCALL_LISTED; ++slot) {
        const u32 code = syscall_table[slot].code;
        ASSERT_GE(code, SYSCALL_CODE_FIRST);
        ASSERT_LE(code, SYSCALL_CODE_LAST);
        ++listed_codes[code - SYSCALL_CODE_FIRST];
        if (syscall_table[slot].nid == 0) ++unknown_nids;
    }
    for (u32 code = SYSCALL_CODE_FIRST; code <= SYSCALL_CODE_LAST; ++code) {
        const int expected = (code >= 0x2153 && code <= 0x2180) ? 0 : code == 0x21A0 ? 2 : 1;
        EXPECT_EQ(listed_codes[code - SYSCALL_CODE_FIRST], expected) << std::hex << code;
    }
    EXPECT_EQ(unknown_nids, 10);
}

TEST(syscall_table, find_nid_first_match_and_unknown_rows) {
    EXPECT_EQ(find_nid(0xA447103A), 133);
    EXPECT_EQ(find_nid(0xEEE43F47), 0);
    EXPECT_EQ(find_nid(0x446D8DE6), 134);
    EXPECT_EQ(find_nid(0xDEADBEEF), -1);
    // Rows without a known NID (slot 433 is the first) never match; NID 0 finds the
    // first empty slot.
    EXPECT_EQ(syscall_table[433].nid, 0u);
    EXPECT_EQ(find_nid(0), static_cast<i32>(SYSCALL_LISTED));
}

TEST(syscall_table, code_index_agrees_with_a_linear_first_match_scan) {
    for (u32 code = 0; code < 0x3000; ++code) {
        i32 expected = -1;
        for (u32 slot = 0; slot < SYSCALL_SLOTS && code != 0; ++slot)
            if (syscall_table[slot].code == code) {
                expected = static_cast<i32>(slot);
                break;
            }
        ASSERT_EQ(find_code(code), expected) << std::hex << code;
    }
    EXPECT_EQ(find_code(0x21A0), 133);
    EXPECT_EQ(find_code(0xFFFFF), -1);
}

TEST(syscall_table, installed_handlers_of_threads_sync_and_partitions) {
    syscall_clear_handlers();
    kernel_install_handlers();
    const struct {
        const char* name;
        u32 slot;
    } implemented[] = {
        {"sceKernelCreateCallback", 5},       {"sceKernelSleepThread", 12},
        {"sceKernelSleepThreadCB", 13},       {"sceKernelWakeupThread", 14},
        {"sceKernelSuspendThread", 16},       {"sceKernelResumeThread", 17},
        {"sceKernelDelayThread", 20},         {"sceKernelDelayThreadCB", 21},
        {"sceKernelCreateSema", 24},          {"sceKernelDeleteSema", 25},
        {"sceKernelSignalSema", 26},          {"sceKernelWaitSema", 27},
        {"sceKernelCreateEventFlag", 32},     {"sceKernelSetEventFlag", 34},
        {"sceKernelClearEventFlag", 35},      {"sceKernelWaitEventFlag", 36},
        {"sceKernelPollEventFlag", 38},       {"sceKernelRegisterExitCallback", 132},
        {"sceKernelCreateThread", 134},       {"sceKernelDeleteThread", 135},
        {"sceKernelStartThread", 136},        {"sceKernelGetThreadId", 148},
        {"sceKernelReferThreadStatus", 153},  {"sceKernelMaxFreeMemSize", 215},
        {"sceKernelTotalFreeMemSize", 216},   {"sceKernelAllocPartitionMemory", 217},
        {"sceKernelGetBlockHeadAddr", 219},   {"sceDisplayWaitVblankStart", 211},
        {"sceKernelDeleteCallback", 6},       {"sceKernelDeleteEventFlag", 33},
        {"sceKernelExitDeleteThread", 139},   {"sceKernelFreePartitionMemory", 218},
        {"_sceKernelExitThread", 137},        {"sceKernelSetAlarm", 83},
        {"sceKernelCpuSuspendIntr", 489},     {"sceKernelCreateMutex", 494},
        {"sceKernelTryLockLwMutex_600", 512}, {"sceKernelReferLwMutexStatus", 514},
    };
    for (const auto& f : implemented) {
        EXPECT_EQ(find_name(f.name), static_cast<i32>(f.slot)) << f.name;
        EXPECT_NE(syscall_table[f.slot].handler, nullptr) << f.name;
    }
    // Functions that stay listed only.
    for (u32 slot : {0u, 133u, 159u, 455u, SYSCALL_LISTED})
        EXPECT_EQ(syscall_table[slot].handler, nullptr) << slot;
    EXPECT_FALSE(syscall_set_handler("noSuchFunction", nullptr));
    EXPECT_FALSE(syscall_set_handler("", nullptr));
}

class dispatch_test : public kernel_test {};

TEST_F(dispatch_test, syscall_code_and_slot_reach_the_same_handler) {
    boot();
    // sceKernelGetThreadId: v0 = current UID, cost 100.
    cpu.gpr[2] = 0x55;
    place({kenc::SYSCALL(0x207B)});
    cpu.pc = kCode;
    EXPECT_EQ(cpu_step(), 100 + 4);
    EXPECT_EQ(cpu.gpr[2], 2u);
    cpu.gpr[2] = 0x55;
    EXPECT_EQ(hle(148), 4 * 100 + 16);
    EXPECT_EQ(cpu.gpr[2], 2u);

    // sceKernelSleepThread by code 0x2014 and by slot 12: the thread sleeps and the
    // step ends with a switch.
    place({kenc::SYSCALL(0x2014)});
    cpu.pc = kCode;
    EXPECT_EQ(cpu_step(), 50 + 4 + CPU_SWITCH_COST);
    EXPECT_TRUE(main_thread->state & THREAD_SLEEPING);
    main_thread->state &= ~THREAD_SLEEPING;
    as_current(main_thread);
    load_context(main_thread);
    EXPECT_EQ(hle(12), 4 * 50 + 16 + CPU_SWITCH_COST);
    EXPECT_TRUE(main_thread->state & THREAD_SLEEPING);
}

TEST_F(dispatch_test, calls_that_reach_no_handler_cost_only_their_own_cycles) {
    boot();
    struct {
        const char* what;
        u32 word;
        i32 cost;
    } cases[] = {
        {"unknown code", kenc::SYSCALL(0x2153), 4},
        {"code outside the table", kenc::SYSCALL(0xFFFFF), 4},
        {"listed code without handler", kenc::SYSCALL(0x2008), 4},
        {"duplicate code 0x21A0", kenc::SYSCALL(0x21A0), 4},
        {"slot without handler", kenc::HLE(0), 16},
        {"empty slot", kenc::HLE(SYSCALL_LISTED), 16},
        {"the first index past the table", kenc::HLE(SYSCALL_SLOTS), 16},
        {"largest index", kenc::HLE(0x3FFFFFF), 16},
    };
    for (const auto& c : cases) {
        for (u32 r = 1; r < 31; ++r) cpu.gpr[r] = 0x1000 + r;
        cpu.gpr[31] = kReturn;
        const cpu_context before = cpu;
        place({c.word, kenc::NOP});
        cpu.pc = kCode;
        const u64 t0 = total_cycles;
        EXPECT_EQ(cpu_step(), c.cost) << c.what;
        EXPECT_EQ(total_cycles - t0, static_cast<u64>(c.cost)) << c.what;
        for (u32 r = 0; r < 32; ++r) EXPECT_EQ(cpu.gpr[r], before.gpr[r]) << c.what << " r" << r;
    }
    // The hle_call returns through ra after its delay slot.
    place({kenc::HLE(SYSCALL_SLOTS), kenc::NOP});
    cpu.pc = kCode;
    cpu_step();
    EXPECT_EQ(cpu.pc, kCode + 4);
    cpu_step();
    EXPECT_EQ(cpu.pc, kReturn);
}

TEST_F(dispatch_test, the_duplicate_code_reaches_the_first_slot_only) {
    boot();
    // Slots 133 and 455 share code 0x21A0 and have no handler; give each a marker.
    static int reached;
    struct marker {
        static i32 at_133() {
            reached = 133;
            return 7;
        }
        static i32 at_455() {
            reached = 455;
            return 9;
        }
    };
    struct unset {
        ~unset() { syscall_table[133].handler = syscall_table[455].handler = nullptr; }
    } unset_afterwards;
    syscall_table[133].handler = marker::at_133;
    syscall_table[455].handler = marker::at_455;
    reached = 0;
    place({kenc::SYSCALL(0x21A0)});
    cpu.pc = kCode;
    EXPECT_EQ(cpu_step(), 7 + 4);
    EXPECT_EQ(reached, 133);
    // By slot each is reached on its own.
    EXPECT_EQ(hle(455), 4 * 9 + 16);
    EXPECT_EQ(reached, 455);
}

// Both doors reach the same handler at the same cost: here two functions given a
// UID that names nothing, which answer with their kind's code.
TEST_F(dispatch_test, both_doors_give_the_same_result_and_cost) {
    boot();
    struct {
        const char* name;
        i32 cost;
        u32 v0;
    } cases[] = {{"sceKernelPollEventFlag", 100, 0x8002019A},
                 {"sceKernelRegisterExitCallback", 50, 0x800201A1}};
    for (const auto& c : cases) {
        cpu.gpr[2] = 0xABCD;
        EXPECT_EQ(guest_call(c.name, {9, 2, 3, 4}), 4 * c.cost + 16) << c.name;
        EXPECT_EQ(cpu.gpr[2], c.v0) << c.name;
        cpu.gpr[2] = 0xABCD;
        EXPECT_EQ(guest_call(c.name, {9, 2, 3, 4}, door::syscall), c.cost + 4) << c.name;
        EXPECT_EQ(cpu.gpr[2], c.v0) << c.name;
    }
}

}  // namespace

// ---- unimplemented calls: counted, and reported the first time ----

class unimplemented_test : public kernel_test {
protected:
    void SetUp() override {
        kernel_test::SetUp();
        lines().clear();
        guest_log_output = [](const char* line) { lines().push_back(line); };
        boot();
    }
    void TearDown() override {
        guest_log_output = nullptr;
        kernel_test::TearDown();
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    // An hle_call at kCode reached from the jal at `site` (ra = site + 8).
    void call_from(u32 word, u32 site) {
        place({word, kenc::NOP});
        cpu.pc = kCode;
        cpu.gpr[31] = site + 8;
        cpu_step();
    }
    void syscall_at(u32 code, u32 at) {
        place({kenc::SYSCALL(code)}, at);
        cpu.pc = at;
        cpu_step();
    }
};

TEST_F(unimplemented_test, each_function_is_reported_once_with_its_first_caller) {
    const u32 usb_state = static_cast<u32>(find_name("sceUsbGetState"));
    call_from(kenc::HLE(usb_state), 0x08901000);
    call_from(kenc::HLE(usb_state), 0x08902000);
    syscall_at(0x2183, 0x08903000);  // the same function by code
    // By code the caller is the syscall itself. A row without a known NID and library
    // names neither.
    syscall_at(0x2181, 0x08904000);                    // sceUsbStart
    syscall_at(0x21EA, 0x08905000);                    // sceUtilityDialogSetStatus
    call_from(kenc::HLE(SYSCALL_LISTED), 0x08906000);  // an empty slot (what NID 0 links to)
    const std::vector<std::string> expected = {
        "unimplemented sceUsbGetState (sceUsb, NID 0xC21645A4) called from 0x08901000",
        "unimplemented sceUsbStart (sceUsb, NID 0xAE5DE6AF) called from 0x08904000",
        "unimplemented sceUtilityDialogSetStatus called from 0x08905000",
        "unimplemented NID 0x00000000 called from 0x08906000",
    };
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(unimplemented_call_count(), 6u);

    // Implemented functions, unknown codes and indices that name nothing are neither
    // reported nor counted.
    lines().clear();
    call_from(kenc::HLE(148), 0x08907000);  // sceKernelGetThreadId
    syscall_at(0x207B, 0x08907100);
    syscall_at(0x2153, 0x08907200);
    call_from(kenc::HLE(UNKNOWN_IMPORT_FIRST), 0x08907300);
    call_from(kenc::HLE(UNKNOWN_IMPORT_END - 1), 0x08907400);
    EXPECT_EQ(lines(), std::vector<std::string>{});
    EXPECT_EQ(unimplemented_call_count(), 6u);

    // Without a sink the calls are still counted.
    guest_log_output = nullptr;
    call_from(kenc::HLE(usb_state), 0x08908000);
    EXPECT_EQ(unimplemented_call_count(), 7u);
}

TEST_F(unimplemented_test, unknown_imports_get_one_record_per_library_and_nid) {
    write_string(0x08800000, "sceFoo_user");
    write_string(0x08800100, "sceBar");
    EXPECT_EQ(link_unknown_import(0x08800000, 0x12345678), static_cast<i32>(SYSCALL_SLOTS));
    EXPECT_EQ(link_unknown_import(0x08800000, 0x9ABCDEF0), static_cast<i32>(SYSCALL_SLOTS + 1));
    EXPECT_EQ(link_unknown_import(0x08800100, 0x12345678),
              static_cast<i32>(SYSCALL_SLOTS + 2));  // same NID, other library
    EXPECT_EQ(link_unknown_import(0x08800000, 0x12345678),
              static_cast<i32>(SYSCALL_SLOTS));  // imported again
    ASSERT_NE(unknown_import_at(SYSCALL_SLOTS + 1), nullptr);
    EXPECT_STREQ(unknown_import_at(SYSCALL_SLOTS + 1)->library, "sceFoo_user");
    EXPECT_EQ(unknown_import_at(SYSCALL_SLOTS + 1)->nid, 0x9ABCDEF0u);
    EXPECT_EQ(unknown_import_at(SYSCALL_SLOTS + 3), nullptr);
    EXPECT_EQ(unknown_import_at(SYSCALL_SLOTS - 1), nullptr);

    for (u32 r = 1; r < 31; ++r) cpu.gpr[r] = 0x1000 + r;
    call_from(kenc::HLE(SYSCALL_SLOTS + 2), 0x08901000);
    call_from(kenc::HLE(SYSCALL_SLOTS + 2), 0x08902000);
    // The call does what the file's "jr ra; nop" did: v0 and every other register stay.
    for (u32 r = 1; r < 31; ++r) EXPECT_EQ(cpu.gpr[r], 0x1000 + r) << r;
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "unimplemented NID 0x12345678 (sceBar) called from 0x08901000"});
    EXPECT_EQ(unimplemented_call_count(), 2u);

    // A reset forgets the records, the reports made and the count.
    kernel_reset(kernel);
    boot();
    lines().clear();
    EXPECT_EQ(unimplemented_call_count(), 0u);
    EXPECT_EQ(unknown_import_at(SYSCALL_SLOTS), nullptr);
    EXPECT_EQ(link_unknown_import(0x08800100, 0x12345678), static_cast<i32>(SYSCALL_SLOTS));
    call_from(kenc::HLE(SYSCALL_SLOTS), 0x08903000);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "unimplemented NID 0x12345678 (sceBar) called from 0x08903000"});
}

// The library name is guest text: cut to 63 bytes, bytes that are not printable ASCII
// shown as '?', nothing read where nothing is mapped.
TEST_F(unimplemented_test, library_names_from_the_guest_are_cut_and_made_printable) {
    write_string(0x08800000, "lib\x1b[2J\n\x80z");
    const std::string long_name(100, 'L');
    write_string(0x08800100, long_name.c_str());
    const struct {
        u32 address;
        const char* shown;
    } cases[] = {
        {0x08800000, "lib?[2J??z"},
        {0x08800100, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
        {0, ""},
        {0x09FFFFFF, ""},  // the last byte of RAM is 0, and nothing follows it
        {0xFFFFFFF0, ""},
    };
    u32 nid = 1;
    for (const auto& c : cases) {
        const i32 index = link_unknown_import(c.address, nid++);
        ASSERT_GE(index, static_cast<i32>(SYSCALL_SLOTS)) << c.shown;
        EXPECT_STREQ(unknown_import_at(static_cast<u32>(index))->library, c.shown);
    }
    EXPECT_EQ(std::strlen(cases[1].shown), IMPORT_LIBRARY_MAX);
    call_from(kenc::HLE(SYSCALL_SLOTS), 0x08901000);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "unimplemented NID 0x00000001 (lib?[2J??z) called from 0x08901000"});
}

// Indices SYSCALL_SLOTS-0xFFFF hold the records; past them a stub keeps the file's
// instructions.
TEST_F(unimplemented_test, records_stop_at_the_last_hle_call_index) {
    for (u32 i = 0; i < UNKNOWN_IMPORT_MAX; ++i)
        ASSERT_EQ(link_unknown_import(0, i), static_cast<i32>(UNKNOWN_IMPORT_FIRST + i));
    EXPECT_EQ(UNKNOWN_IMPORT_FIRST + UNKNOWN_IMPORT_MAX - 1, 0xFFFFu);
    EXPECT_EQ(link_unknown_import(0, UNKNOWN_IMPORT_MAX), -1);
    EXPECT_EQ(link_unknown_import(0, 7), static_cast<i32>(UNKNOWN_IMPORT_FIRST + 7));
    call_from(kenc::HLE(0xFFFF), 0x08901000);  // the last record: NID UNKNOWN_IMPORT_MAX - 1
    char expected[64];
    std::snprintf(expected, sizeof expected, "unimplemented NID 0x%08X called from 0x08901000",
                  UNKNOWN_IMPORT_MAX - 1);
    EXPECT_EQ(lines(), std::vector<std::string>{expected});
}

// ---- the guest's own exit ----

class exit_game_test : public kernel_test {
protected:
    void SetUp() override {
        kernel_test::SetUp();
        exits().clear();
        kernel_exit_game = [](u32 status) {
            exits().push_back(status);
            end_frame(machine);
        };
        boot();
    }
    void TearDown() override {
        kernel_exit_game = nullptr;
        cpu_run_stopped = false;
        kernel_test::TearDown();
    }
    static std::vector<u32>& exits() {
        static std::vector<u32> statuses;
        return statuses;
    }
};

TEST_F(exit_game_test, both_exits_call_the_hook_and_the_caller_never_runs_on) {
    const struct {
        const char* name;
        u32 a0;
        u32 status;
    } cases[] = {{"sceKernelExitGame", 7, 0}, {"sceKernelExitGameWithStatus", 7, 7}};
    // A start sorts the list: main (priority 0) moves to position 0, where the
    // scheduler's fallback would run it when nothing else can run. The other thread
    // sleeps.
    const i32 sleeper = create_thread(kernel.threads, "sleeper", kCode, 0x1000, 24);
    start_thread(kernel.threads, static_cast<u32>(sleeper), 0, 0);
    kernel.threads.thread(static_cast<u32>(sleeper))->state |= THREAD_SLEEPING;
    ASSERT_EQ(kernel.threads.at(0), main_thread);
    for (const auto& c : cases) {
        for (const door via : {door::hle_call, door::syscall}) {
            SCOPED_TRACE(c.name);
            exits().clear();
            main_thread->state = THREAD_READY;
            as_current(main_thread);
            cpu.gpr[2] = 0xABCD;
            const i32 cycles = guest_call(c.name, {c.a0}, via);
            // The step ends with a switch away from the caller, which cannot run again:
            // the idle thread takes its place.
            EXPECT_EQ(cycles, (via == door::hle_call ? 4 * 100 + 16 : 100 + 4) + CPU_SWITCH_COST);
            EXPECT_EQ(exits(), std::vector<u32>{c.status});
            EXPECT_EQ(running_thread(), idle);
            EXPECT_EQ(cpu.gpr[2], 0u);  // the idle thread's registers
            EXPECT_TRUE(kernel_all_idle());
            for (int i = 0; i < 3; ++i) thread_switch();
            EXPECT_EQ(running_thread(), idle);
            EXPECT_EQ(main_thread->context.gpr[2], 0xABCDu);
        }
    }
}

// The exit ends the frame after the calling instruction, also inside the
// interpreter's own run of steps; a thread that would run next does not.
TEST_F(exit_game_test, the_frame_ends_after_the_exit_instruction) {
    const i32 exit_slot = find_name("sceKernelExitGame");
    // main: addiu t0, t0, 1 (x3); hle_call exit; nop; then a loop of addiu t1.
    place({kenc::ADDIU(8, 8, 1), kenc::ADDIU(8, 8, 1), kenc::ADDIU(8, 8, 1),
           kenc::HLE(static_cast<u32>(exit_slot)), kenc::NOP, kenc::ADDIU(9, 9, 1), 0x1000FFFE,
           kenc::NOP});
    // A ready worker spinning on the same loop at kCode + 20.
    const i32 worker = create_thread(kernel.threads, "worker", kCode + 20, 0x1000, 24);
    ASSERT_GT(worker, 0);
    start_thread(kernel.threads, static_cast<u32>(worker), 0, 0);
    as_current(main_thread);
    cpu.pc = kCode;
    cpu.gpr[31] = kCode + 20;
    run_state s;
    s.loaded = s.running = 1;
    run_frame(s);
    EXPECT_EQ(exits(), std::vector<u32>{0});
    EXPECT_EQ(s.instructions, 4u);
    EXPECT_EQ(s.frames, 1u);
    EXPECT_EQ(kernel.threads.thread(static_cast<u32>(worker))->context.gpr[9], 0u);
    // The next frame runs again (the stop lasts one frame): the worker now spins.
    kernel_exit_game = nullptr;
    run_frame(s);
    EXPECT_GT(s.instructions, 100000u);
}
