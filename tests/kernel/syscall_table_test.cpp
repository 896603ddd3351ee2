#include <cstring>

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

    // Every code 0x2000-0x2215 but the 46 of 0x2153-0x2180; 0x21A0 twice.
    int listed_codes[0x216] = {};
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
    EXPECT_EQ(unknown_nids, 9);
}

TEST(syscall_table, find_nid_first_match_and_unknown_rows) {
    EXPECT_EQ(find_nid(0xA447103A), 133);
    EXPECT_EQ(find_nid(0xEEE43F47), 0);
    EXPECT_EQ(find_nid(0x446D8DE6), 134);
    EXPECT_EQ(find_nid(0xDEADBEEF), -1);
    // Rows without a known NID (slot 433 is the first) never match; NID 0 finds the
    // first empty slot.
    EXPECT_EQ(syscall_table[433].nid, 0u);
    EXPECT_EQ(find_nid(0), 489);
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
        {"sceKernelCreateCallback", 5},      {"sceKernelSleepThread", 12},
        {"sceKernelSleepThreadCB", 13},      {"sceKernelWakeupThread", 14},
        {"sceKernelSuspendThread", 16},      {"sceKernelResumeThread", 17},
        {"sceKernelDelayThread", 20},        {"sceKernelDelayThreadCB", 21},
        {"sceKernelCreateSema", 24},         {"sceKernelDeleteSema", 25},
        {"sceKernelSignalSema", 26},         {"sceKernelWaitSema", 27},
        {"sceKernelCreateEventFlag", 32},    {"sceKernelSetEventFlag", 34},
        {"sceKernelClearEventFlag", 35},     {"sceKernelWaitEventFlag", 36},
        {"sceKernelPollEventFlag", 38},      {"sceKernelRegisterExitCallback", 132},
        {"sceKernelCreateThread", 134},      {"sceKernelDeleteThread", 135},
        {"sceKernelStartThread", 136},       {"sceKernelGetThreadId", 148},
        {"sceKernelReferThreadStatus", 153}, {"sceKernelMaxFreeMemSize", 215},
        {"sceKernelTotalFreeMemSize", 216},  {"sceKernelAllocPartitionMemory", 217},
        {"sceKernelGetBlockHeadAddr", 219},  {"sceDisplayWaitVblankStart", 211},
        {"sceKernelDeleteCallback", 6},      {"sceKernelDeleteEventFlag", 33},
        {"sceKernelExitDeleteThread", 139},  {"sceKernelFreePartitionMemory", 218},
    };
    for (const auto& f : implemented) {
        EXPECT_EQ(find_name(f.name), static_cast<i32>(f.slot)) << f.name;
        EXPECT_NE(syscall_table[f.slot].handler, nullptr) << f.name;
    }
    // Functions that stay listed only.
    for (u32 slot : {0u, 15u, 18u, 133u, 455u, 489u})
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
        {"empty slot", kenc::HLE(489), 16},
        {"index 494", kenc::HLE(494), 16},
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
    place({kenc::HLE(494), kenc::NOP});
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

TEST_F(dispatch_test, functions_that_leave_v0_alone) {
    boot();
    struct {
        const char* name;
        i32 cost;
    } cases[] = {{"sceKernelPollEventFlag", 0}, {"sceKernelRegisterExitCallback", 50}};
    for (const auto& c : cases) {
        cpu.gpr[2] = 0xABCD;
        EXPECT_EQ(guest_call(c.name, {1, 2, 3, 4}), 4 * c.cost + 16) << c.name;
        EXPECT_EQ(cpu.gpr[2], 0xABCDu) << c.name;
        EXPECT_EQ(guest_call(c.name, {1, 2, 3, 4}, door::syscall), c.cost + 4) << c.name;
        EXPECT_EQ(cpu.gpr[2], 0xABCDu) << c.name;
    }
}

}  // namespace
