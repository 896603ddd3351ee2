/* sceKernelLoadModule, seen from a guest program: loads second.prx from the current
 * directory at a base that is not a multiple of 0x10000, finds it in memory and
 * checks its relocations and its linked import; then loads it through other paths
 * and fails on missing ones. Reports to loadmod.txt. */

#include "oru_guest.h"
#include "oru_util.h"

#define MARKER0 0x4D55524Fu
#define MARKER1 0x31434553u

static u32* find_marker(u32 from, u32 to) {
    for (u32* w = (u32*)from; w < (u32*)to; ++w)
        if (w[0] == MARKER0 && w[1] == MARKER1) return w;
    return 0;
}

int main(void) {
    /* Take the first 0x1234 bytes of free memory so that the module's base is odd. */
    int block = sceKernelAllocPartitionMemory(2, "spacer", 0, 0x1234, 0);
    u32 spacer = (u32)sceKernelGetBlockHeadAddr(block);
    report("spacer=%08x", spacer);
    u32 base = spacer + 0x1234;

    u32 total0 = sceKernelTotalFreeMemSize();
    int uid = sceKernelLoadModule("second.prx", 0, 0);
    u32 total1 = sceKernelTotalFreeMemSize();
    report("load=%d", uid);
    report("load_takes_memory=%d", total1 < total0);

    u32* marker = find_marker(base, base + 0x10000);
    report("marker_found=%d", marker != 0);
    if (marker) {
        report("marker_offset=%x", (u32)marker - base);
        report("self_pointer=%s", marker[2] == (u32)marker ? "ok" : "bad");
        u32 stub = marker[3];
        int stub_inside = stub >= base && stub < base + 0x10000;
        report("stub_inside=%d", stub_inside);
        report("stub_word=%08x", stub_inside ? *(u32*)stub : 0);
        u32 code = marker[4];
        u32 far = marker[5];
        int code_inside = code >= base && code < base + 0x10000;
        report("code_inside=%d", code_inside);
        report("far_offset=%x", far - base);
        if (code_inside) {
            const u32* insn = (const u32*)code;
            u32 low = (u32)(s32)(s16)(insn[2] & 0xFFFF);
            report("first_hi16=%s", ((insn[0] & 0xFFFF) << 16) + low == far ? "ok" : "bad");
            report("second_hi16=%s", ((insn[1] & 0xFFFF) << 16) + low == far ? "ok" : "bad");
        }
    }

    /* Starting does nothing: the module's entry never runs. */
    sceKernelStartModule(uid, 0, 0, 0, 0);
    report("load_subdir=%d", sceKernelLoadModule("modules/second.prx", 0, 0));
    report("load_pbp=%d", sceKernelLoadModule("second.pbp", 0, 0));
    report("load_missing=%d", sceKernelLoadModule("missing.prx", 0, 0));
    report("load_not_elf=%d", sceKernelLoadModule("notelf.bin", 0, 0));
    report("load_escape=%d", sceKernelLoadModule("../second.prx", 0, 0));
    report("load_unmapped_path=%d", sceKernelLoadModule((const char*)0x10, 0, 0));
    report("load_device=%d", sceKernelLoadModule("ms0:/MODULES/second.prx", 0, 0));
    report("done=1");
    report_save("loadmod.txt");
    return 0;
}
