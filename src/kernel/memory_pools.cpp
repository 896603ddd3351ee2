// Fixed and variable memory pools over the wait machinery of the threads.

#include "kernel/memory_pools.h"

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/kernel.h"
#include "kernel/memory_partitions.h"
#include "kernel/sync_objects.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"

namespace {

u32& reg(int i) {
    return cpu.gpr[i];
}

// Never destroyed (the kernel context resets them at exit).
owned_list<psp_fpl>& fpls = *new owned_list<psp_fpl>;
owned_list<psp_vpl>& vpls = *new owned_list<psp_vpl>;

// Four bytes because each guest pointer checked here receives one 32-bit word, either a block
// address or a waiter count.
bool word_ok(u32 address) {
    return mem_ram_range_ok(address, 4);
}

// A null or unusable address drops the count silently, so the cancel functions still succeed.
// Their waits have ended by then, since the count is the result of ending them.
void put_count(u32 address, u32 n) {
    if (address && word_ok(address)) mem_write32(address, n);
}

// The pool's memory from the range allocator; 0 when none is left.
u32 take_memory(u32 size) {
    // Only the address is kept by the pool; the record stays in kernel.segments and is later found
    // again by exact address and size. 0 can mean failure because the managed range starts far
    // above it.
    psp_segment* s = alloc_segment(kernel.segments, size);
    return s ? s->address : 0;
}

// ---- fixed pools ----

u32 fpl_take(psp_fpl* p) {
    // The free list is a stack, so the block freed last is handed out first. The caller must have
    // checked that it is not empty.
    const u32 i = p->free_blocks.back();
    p->free_blocks.pop_back();
    p->used[i] = true;
    return p->address + i * p->stride;
}

// a0 name, a1 partition, a2 attributes, a3 block size, t0 block count, t1 options.
i32 sce_create_fpl() {
    const u32 block = reg(7), count = reg(8);
    if (block == 0 || count == 0) {
        reg(2) = KERNEL_ERROR_ILLEGAL_MEMSIZE;
        return 300;
    }
    // Blocks are spaced at multiples of 4: a block size of 10 gives a stride of 12. The sum is
    // done in 64 bits because 0xFFFFFFFF + 3 would wrap in 32 and round to a stride of 0. The
    // bound on stride * count below makes the later casts to u32 lossless.
    const u64 stride = (static_cast<u64>(block) + 3) & ~3ull;
    if (count > POOL_BLOCK_CAP || stride * count > MANAGED_SIZE) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 300;
    }
    const u32 address = take_memory(static_cast<u32>(stride * count));
    if (!address) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 300;
    }
    psp_fpl* p = new (std::nothrow) psp_fpl;
    if (p) {
        read_guest_name(reg(4), p->name, sizeof p->name);
        p->attr = reg(6);
        p->address = address;
        p->block_size = block;
        p->stride = static_cast<u32>(stride);
        p->blocks = count;
        p->used.assign(count, false);
        // Pushed from the highest index down because fpl_take pops from the back: three blocks are
        // stored as 2, 1, 0.
        for (u32 i = count; i-- > 0;) p->free_blocks.push_back(i);  // block 0 first
    }
    reg(2) = fpls.add(p);
    // No pool will own the range in this case, so it is given back here, with the same size it was
    // recorded with.
    if (reg(2) == KERNEL_ERROR_NO_MEMORY)
        kernel.segments.remove_range(address, static_cast<u32>(stride * count));
    return 300;
}

i32 sce_delete_fpl() {
    psp_fpl* p = fpls.find(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_FPLID;
        return 200;
    }
    // The waits end while the pool still exists, and the range is given back before the record
    // that holds its address and size is removed.
    end_waits_on(WAIT_FPL, p, KERNEL_ERROR_WAIT_DELETE);
    kernel.segments.remove_range(p->address, p->stride * p->blocks);
    fpls.remove_object(p->uid);
    reg(2) = 0;
    return 200;
}

// a1 where the block's address goes, a2 the time-out word.
i32 allocate_fpl(bool callbacks) {
    if (callbacks && callbacks_first()) return 200;
    psp_fpl* p = fpls.find(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_FPLID;
        return 200;
    }
    // Checked before a block is taken, so a bad pointer costs the pool nothing. It also covers the
    // waiting path: sce_free_fpl later writes to this address without checking it again.
    if (!word_ok(reg(5))) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return 200;
    }
    // A free block implies that nobody is waiting, because sce_free_fpl puts a block back only
    // when there is no waiter. Taking one here therefore overtakes no one.
    if (!p->free_blocks.empty()) {
        mem_write32(reg(5), fpl_take(p));
        reg(2) = 0;
        return 200;
    }
    // args[0] remembers where sce_free_fpl must store the address of the block it hands over.
    if (psp_wait* w = wait_on_object(WAIT_FPL, p, reg(6), callbacks)) w->args[0] = reg(5);
    return 200;
}
i32 sce_allocate_fpl() {
    return allocate_fpl(false);
}
i32 sce_allocate_fpl_cb() {
    return allocate_fpl(true);
}

i32 sce_try_allocate_fpl() {
    psp_fpl* p = fpls.find(reg(4));
    if (!p)
        reg(2) = KERNEL_ERROR_UNKNOWN_FPLID;
    else if (!word_ok(reg(5)))
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
    else if (p->free_blocks.empty())
        reg(2) = KERNEL_ERROR_NO_MEMORY;
    else {
        mem_write32(reg(5), fpl_take(p));
        reg(2) = 0;
    }
    return 200;
}

// a1 a block's address: back to the pool, or to the first waiter.
i32 sce_free_fpl() {
    psp_fpl* p = fpls.find(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_FPLID;
        return 200;
    }
    const u32 offset = reg(5) - p->address;
    const u32 i = offset / p->stride;
    // The offset wraps for an address below the pool, hence the first test. With a stride of 16,
    // offset 32 is block 2, while offset 36 leaves a remainder of 4 and is refused. The index is
    // bounded before used is read, and a block that is already free is refused too.
    if (reg(5) < p->address || offset % p->stride != 0 || i >= p->blocks || !p->used[i]) {
        reg(2) = KERNEL_ERROR_ILLEGAL_MEMBLOCK;
        return 200;
    }
    const waiter_list w = waiters_of(WAIT_FPL, p, p->attr & ATTR_PRIORITY_QUEUE);
    if (w.count != 0) {
        // The destination is read and written before end_wait, while the thread's wait record
        // still describes this request.
        mem_write32(w.threads[0]->wait()->args[0], reg(5));  // stays used: handed on
        end_wait(w.threads[0], 0);
    } else {
        p->used[i] = false;
        p->free_blocks.push_back(i);
    }
    reg(2) = 0;
    return 200;
}

i32 sce_cancel_fpl() {
    psp_fpl* p = fpls.find(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_FPLID;
        return 200;
    }
    // Only the waits end; the pool and the blocks in use are unchanged.
    put_count(reg(5), end_waits_on(WAIT_FPL, p, KERNEL_ERROR_WAIT_CANCEL));
    reg(2) = 0;
    return 200;
}

i32 sce_refer_fpl_status() {
    psp_fpl* p = fpls.find(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_FPLID;
        return 100;
    }
    status_record r(0x38);
    r.name(p->name);
    r.put(0x24, p->attr);
    r.put(0x28, p->block_size);
    r.put(0x2C, p->blocks);
    r.put(0x30, static_cast<u32>(p->free_blocks.size()));
    r.put(0x34, count_waiters(WAIT_FPL, p));
    reg(2) = r.write(reg(5));
    return 100;
}

// ---- variable pools ----

// First fit in address order; 0 when no gap holds size bytes or the pool tracks as
// many blocks as it may.
u32 vpl_take(psp_vpl* p, u32 size) {
    // Enough free bytes in total is necessary but not sufficient, as they may be split over
    // several gaps; this test only saves a useless walk.
    if (p->used.size() >= VPL_BLOCK_CAP || size > p->free_size) return 0;
    u32 at = p->address;
    for (const auto& [address, length] : p->used) {
        // at is the end of the previous block, so address - at is the gap below this one. With
        // used blocks at offsets 0 (0x20 bytes) and 0x40 (0x40 bytes), a request for 0x20 stops at
        // offset 0x20, while one for 0x40 moves on to offset 0x80.
        if (address - at >= size) break;
        at = address + length;
    }
    // Decides the tail after the last block; a gap found in the loop passes as well, since it lies
    // inside the pool.
    if (p->address + p->size - at < size) return 0;
    p->used.emplace(at, size);
    p->free_size -= size;
    return at;
}

// Rounds up to a multiple of 8, so 13 becomes 16. Sizes near the top of the range, where adding 7
// could wrap, give 0 just as a size of 0 does, and callers reject both with one test.
u32 vpl_round(u32 size) {
    return size > 0xFFFFFFF0u ? 0 : (size + 7) & ~7u;
}

// a0 name, a1 partition, a2 attributes, a3 size, t0 options.
i32 sce_create_vpl() {
    const u32 size = vpl_round(reg(7));
    if (size == 0) {
        reg(2) = KERNEL_ERROR_ILLEGAL_MEMSIZE;
        return 300;
    }
    const u32 address = size <= MANAGED_SIZE ? take_memory(size) : 0;
    if (!address) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 300;
    }
    psp_vpl* p = new (std::nothrow) psp_vpl;
    if (p) {
        read_guest_name(reg(4), p->name, sizeof p->name);
        p->attr = reg(6);
        p->address = address;
        // From here on free_size is size minus the lengths in used; vpl_take and sce_free_vpl must
        // change both together.
        p->size = p->free_size = size;
    }
    reg(2) = vpls.add(p);
    if (reg(2) == KERNEL_ERROR_NO_MEMORY) kernel.segments.remove_range(address, size);
    return 300;
}

i32 sce_delete_vpl() {
    psp_vpl* p = vpls.find(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_VPLID;
        return 200;
    }
    end_waits_on(WAIT_VPL, p, KERNEL_ERROR_WAIT_DELETE);
    kernel.segments.remove_range(p->address, p->size);
    vpls.remove_object(p->uid);
    reg(2) = 0;
    return 200;
}

// a1 size, a2 where the block's address goes, a3 the time-out word.
i32 allocate_vpl(bool callbacks, bool wait) {
    if (callbacks && callbacks_first()) return 200;
    psp_vpl* p = vpls.find(reg(4));
    const u32 size = vpl_round(reg(5));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_VPLID;
        return 200;
    }
    // A request larger than the whole pool could never be met, so it is refused instead of
    // waiting.
    if (size == 0 || size > p->size) {
        reg(2) = KERNEL_ERROR_ILLEGAL_MEMSIZE;
        return 200;
    }
    if (!word_ok(reg(6))) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return 200;
    }
    // While anyone waits, a newcomer takes nothing even if its block would fit, so small requests
    // cannot keep overtaking a large one. The try variant then fails with KERNEL_ERROR_NO_MEMORY.
    if (count_waiters(WAIT_VPL, p) == 0) {
        if (const u32 at = vpl_take(p, size)) {
            mem_write32(reg(6), at);
            reg(2) = 0;
            return 200;
        }
    }
    if (!wait) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 200;
    }
    if (psp_wait* w = wait_on_object(WAIT_VPL, p, reg(7), callbacks)) {
        w->args[0] = reg(6);
        // The rounded size is kept, so sce_free_vpl can pass it to vpl_take as it stands.
        w->args[1] = size;
    }
    return 200;
}
i32 sce_allocate_vpl() {
    return allocate_vpl(false, true);
}
i32 sce_allocate_vpl_cb() {
    return allocate_vpl(true, true);
}
i32 sce_try_allocate_vpl() {
    return allocate_vpl(false, false);
}

i32 sce_free_vpl() {
    psp_vpl* p = vpls.find(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_VPLID;
        return 200;
    }
    // Only the exact start of a used block is accepted, not an address inside it.
    const auto it = p->used.find(reg(5));
    if (it == p->used.end()) {
        reg(2) = KERNEL_ERROR_ILLEGAL_MEMBLOCK;
        return 200;
    }
    p->free_size += it->second;
    p->used.erase(it);
    // Waiters in queue order while their blocks fit; the first that does not stops it.
    const waiter_list w = waiters_of(WAIT_VPL, p, p->attr & ATTR_PRIORITY_QUEUE);
    // If 0x40 bytes are free in one gap and the queue asks for 0x20, 0x40 and 0x10, the first is
    // served and the second ends the loop; the third keeps waiting although it would fit.
    for (u32 i = 0; i < w.count; ++i) {
        const psp_wait* wt = w.threads[i]->wait();
        const u32 at = vpl_take(p, wt->args[1]);
        if (!at) break;
        mem_write32(wt->args[0], at);
        end_wait(w.threads[i], 0);
    }
    reg(2) = 0;
    return 200;
}

i32 sce_cancel_vpl() {
    psp_vpl* p = vpls.find(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_VPLID;
        return 200;
    }
    put_count(reg(5), end_waits_on(WAIT_VPL, p, KERNEL_ERROR_WAIT_CANCEL));
    reg(2) = 0;
    return 200;
}

i32 sce_refer_vpl_status() {
    psp_vpl* p = vpls.find(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_VPLID;
        return 100;
    }
    status_record r(0x34);
    r.name(p->name);
    r.put(0x24, p->attr);
    r.put(0x28, p->size);
    // The sum of all gaps, so a single request of this size can still fail when the free space is
    // split.
    r.put(0x2C, p->free_size);
    r.put(0x30, count_waiters(WAIT_VPL, p));
    reg(2) = r.write(reg(5));
    return 100;
}

}  // namespace

// Drops the pool records only; their ranges in kernel.segments are not given back here, and no
// waits are ended.
void memory_pools_reset() {
    fpls.Clear();
    vpls.Clear();
}

void install_memory_pool_handlers() {
    syscall_set_handler("sceKernelCreateFpl", sce_create_fpl);
    syscall_set_handler("sceKernelDeleteFpl", sce_delete_fpl);
    syscall_set_handler("sceKernelAllocateFpl", sce_allocate_fpl);
    syscall_set_handler("sceKernelAllocateFplCB", sce_allocate_fpl_cb);
    syscall_set_handler("sceKernelTryAllocateFpl", sce_try_allocate_fpl);
    syscall_set_handler("sceKernelFreeFpl", sce_free_fpl);
    syscall_set_handler("sceKernelCancelFpl", sce_cancel_fpl);
    syscall_set_handler("sceKernelReferFplStatus", sce_refer_fpl_status);
    syscall_set_handler("sceKernelCreateVpl", sce_create_vpl);
    syscall_set_handler("sceKernelDeleteVpl", sce_delete_vpl);
    syscall_set_handler("sceKernelAllocateVpl", sce_allocate_vpl);
    syscall_set_handler("sceKernelAllocateVplCB", sce_allocate_vpl_cb);
    syscall_set_handler("sceKernelTryAllocateVpl", sce_try_allocate_vpl);
    syscall_set_handler("sceKernelFreeVpl", sce_free_vpl);
    syscall_set_handler("sceKernelCancelVpl", sce_cancel_vpl);
    syscall_set_handler("sceKernelReferVplStatus", sce_refer_vpl_status);
}
