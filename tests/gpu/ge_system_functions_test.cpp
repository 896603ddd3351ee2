#include "gpu/ge_system_functions.h"

#include <gtest/gtest.h>

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"

namespace {

class ge_functions_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mem_alloc());
        cpu_power_on();
        kernel_reset(kernel);
        kernel_attach();
        install_gpu_handlers();
    }
    void TearDown() override {
        kernel_reset(kernel);
        kernel_detach();
        syscall_clear_handlers();
    }
    // Calls the function by its syscall code, as a guest's syscall instruction would;
    // returns the handler's cost.
    i32 call(const char* name) {
        const i32 slot = find_name(name);
        EXPECT_GE(slot, 0) << name;
        return call_by_code(syscall_table[slot].code);
    }
};

// The EDRAM constants: a program clears its frame buffers at the address it is given,
// so a v0 left as the guest had it wipes whatever memory v0 happened to name.
TEST_F(ge_functions_test, edram_address_and_size) {
    struct row {
        const char* name;
        u32 v0;
    };
    for (const row& r :
         {row{"sceGeEdramGetAddr", 0x04000000}, row{"sceGeEdramGetSize", 0x00200000}}) {
        cpu.gpr[2] = 0xDEADBEEF;
        EXPECT_EQ(call(r.name), 20) << r.name;
        EXPECT_EQ(cpu.gpr[2], r.v0) << r.name;
    }
}

}  // namespace
