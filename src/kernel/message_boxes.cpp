// Message boxes over the wait machinery of the threads.

#include "kernel/message_boxes.h"

#include "core/cpu.h"
#include "core/memory.h"
#include "kernel/alarms_timers.h"
#include "kernel/kernel.h"
#include "kernel/memory_pools.h"
#include "kernel/message_pipes.h"
#include "kernel/sync_objects.h"
#include "kernel/syscall_table.h"
#include "kernel/threads.h"

namespace {

// Registers follow the MIPS calling convention: 4 (a0) onwards carry the arguments and 2 (v0) the
// result. The reference lets handlers assign the guest's result directly; their own return value
// is separate from it.
u32& reg(int i) {
    return cpu.gpr[i];
}

// Never destroyed (the kernel context resets it at exit).
psp_object_list& boxes = *new psp_object_list;

psp_mbx* find_box(u32 uid) {
    return static_cast<psp_mbx*>(boxes.get_object(uid));
}

bool word_ok(u32 address) {
    return mem_ram_range_ok(address, 4);
}

// The priority byte follows the four-byte link. A lower value is received earlier under message
// priority.
u8 priority_of(u32 message) {
    return mem_read8(message + 4);
}

// Links the message into the queue: at the end, or after the messages whose priority
// byte is not above its own. The walk follows the box's count, never the guest's
// links alone, so a link the guest overwrote cannot make it loop.
void enqueue(psp_mbx* b, u32 message) {
    // Cleared first so that a message put at the end terminates the chain; the two inserting
    // branches overwrite it.
    mem_write32(message, 0);
    if (b->count == 0) {
        b->first = b->last = message;
    } else if (!(b->attr & MBX_ATTR_MESSAGE_PRIORITY) ||
               priority_of(b->last) <= priority_of(message)) {
        // Equal priority also lands here, so messages of one priority keep their order of arrival.
        mem_write32(b->last, message);
        b->last = message;
    } else if (priority_of(b->first) > priority_of(message)) {
        mem_write32(message, b->first);
        b->first = message;
    } else {
        // Example: with priorities 1, 3, 5 queued and a new 3, the walk passes 1 and the old 3,
        // stops before 5 and links the new message between them.
        u32 at = b->first;
        for (u32 i = 1; i < b->count; ++i) {
            const u32 next = mem_read32(at);
            if (priority_of(next) > priority_of(message)) break;
            at = next;
        }
        // The new message must take over the rest of the chain before its predecessor is
        // redirected, or the tail would be lost.
        mem_write32(message, mem_read32(at));
        mem_write32(at, message);
        if (at == b->last) b->last = message;
    }
    ++b->count;
}

// The box must not be empty: the count is unsigned and would wrap. Both callers test it first.
u32 dequeue(psp_mbx* b) {
    const u32 message = b->first;
    --b->count;
    // The remaining count, not the link word, decides whether there is a next message, so a stray
    // link in the last one is ignored.
    b->first = b->count ? mem_read32(message) : 0;
    if (b->count == 0) b->last = 0;
    return message;
}

i32 sce_create_mbx() {
    psp_mbx* b = new_record<psp_mbx>();
    if (!b) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 200;
    }
    read_guest_name(reg(4), b->name, sizeof b->name);
    b->attr = reg(5);
    reg(2) = add_or_free(boxes, b);
    return 200;
}

i32 sce_delete_mbx() {
    psp_mbx* b = find_box(reg(4));
    if (!b) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MBXID;
        return 200;
    }
    // Waiters refer to the record by pointer, so their waits end before it is removed.
    end_waits_on(WAIT_MBX, b, KERNEL_ERROR_WAIT_DELETE);
    boxes.remove_object(b->uid);
    reg(2) = 0;
    return 200;
}

// a1 the message: to the first receiver waiting, else queued.
i32 sce_send_mbx() {
    psp_mbx* b = find_box(reg(4));
    const u32 message = reg(5);
    if (!b) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MBXID;
        return 200;
    }
    // Eight bytes cover the link and the priority byte, the parts the kernel touches.
    if (!mem_ram_range_ok(message, 8)) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return 200;
    }
    // Waiters and queued messages do not coexist: a receiver waits only on an empty box, and a
    // send queues only when nobody waits. Direct delivery therefore overtakes no queued message.
    const waiter_list w = waiters_of(WAIT_MBX, b, b->attr & ATTR_PRIORITY_QUEUE);
    if (w.count != 0) {
        mem_write32(message, 0);
        // The waiter's args[0] is the output address that receive() checked and stored before the
        // thread slept.
        mem_write32(w.threads[0]->wait()->args[0], message);
        end_wait(w.threads[0], 0);
    } else if (b->count >= MBX_MESSAGE_CAP) {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
        return 200;
    } else {
        enqueue(b, message);
    }
    reg(2) = 0;
    return 200;
}

// a1 where the message's address goes, a2 the time-out word.
i32 receive(bool callbacks) {
    if (callbacks && callbacks_first()) return 200;
    psp_mbx* b = find_box(reg(4));
    if (!b) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MBXID;
        return 200;
    }
    // Checked before anything is dequeued, so a bad output address costs no message, and a later
    // send can write there without checking again.
    if (!word_ok(reg(5))) {
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
        return 200;
    }
    if (b->count != 0) {
        mem_write32(reg(5), dequeue(b));
        reg(2) = 0;
        return 200;
    }
    // A null result means there is no wait record to fill in; otherwise the output address is left
    // for sce_send_mbx.
    if (psp_wait* w = wait_on_object(WAIT_MBX, b, reg(6), callbacks)) w->args[0] = reg(5);
    return 200;
}
i32 sce_receive_mbx() {
    return receive(false);
}
i32 sce_receive_mbx_cb() {
    return receive(true);
}

i32 sce_poll_mbx() {
    psp_mbx* b = find_box(reg(4));
    if (!b)
        reg(2) = KERNEL_ERROR_UNKNOWN_MBXID;
    else if (!word_ok(reg(5)))
        reg(2) = KERNEL_ERROR_ILLEGAL_ADDR;
    else if (b->count == 0)
        reg(2) = KERNEL_ERROR_MBOX_NOMSG;
    else {
        // Same hand-out as receive(), but an empty box was answered with an error above instead of
        // a wait.
        mem_write32(reg(5), dequeue(b));
        reg(2) = 0;
    }
    return 100;
}

i32 sce_cancel_receive_mbx() {
    psp_mbx* b = find_box(reg(4));
    if (!b) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MBXID;
        return 200;
    }
    const u32 n = end_waits_on(WAIT_MBX, b, KERNEL_ERROR_WAIT_CANCEL);
    // The number of woken threads is optional: a zero or unusable address is skipped and the call
    // still succeeds.
    if (reg(5) && word_ok(reg(5))) mem_write32(reg(5), n);
    reg(2) = 0;
    return 200;
}

i32 sce_refer_mbx_status() {
    psp_mbx* b = find_box(reg(4));
    if (!b) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MBXID;
        return 100;
    }
    // Four words from 0x24 to 0x30 fill the record up to its size of 0x34.
    status_record r(0x34);
    r.name(b->name);
    r.put(0x24, b->attr);
    r.put(0x28, count_waiters(WAIT_MBX, b));
    r.put(0x2C, b->count);
    r.put(0x30, b->first);
    reg(2) = r.write(reg(5));
    return 100;
}

}  // namespace

psp_object_list& mbx_list() {
    return boxes;
}

// One call clears this whole family of objects, so a caller needs no separate resets for pools,
// pipes and timers.
void message_boxes_reset() {
    boxes.Clear();
    memory_pools_reset();
    message_pipes_reset();
    alarms_timers_reset();
}

void install_message_box_handlers() {
    syscall_set_handler("sceKernelCreateMbx", sce_create_mbx);
    syscall_set_handler("sceKernelDeleteMbx", sce_delete_mbx);
    syscall_set_handler("sceKernelSendMbx", sce_send_mbx);
    syscall_set_handler("sceKernelReceiveMbx", sce_receive_mbx);
    syscall_set_handler("sceKernelReceiveMbxCB", sce_receive_mbx_cb);
    syscall_set_handler("sceKernelPollMbx", sce_poll_mbx);
    syscall_set_handler("sceKernelCancelReceiveMbx", sce_cancel_receive_mbx);
    syscall_set_handler("sceKernelReferMbxStatus", sce_refer_mbx_status);
    install_memory_pool_handlers();
    install_message_pipe_handlers();
    install_alarm_timer_handlers();
}
