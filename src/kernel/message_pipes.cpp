// Message pipes over the wait machinery of the threads.

#include "kernel/message_pipes.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

// Never destroyed (the kernel context resets it at exit).
psp_object_list& pipes = *new psp_object_list;

psp_pipe* find_pipe(u32 uid) {
    return static_cast<psp_pipe*>(pipes.get_object(uid));
}

// One request: a guest buffer, its size, the wait mode, where the count goes.
struct request {
    u32 buffer, size, mode, result;
};

request request_of(const psp_wait* w) {
    return {w->args[0], w->args[1], w->args[2], w->args[3]};
}

// Guest-to-guest moves; both ranges were checked when the request was made.
void move(u32 to, u32 from, u32 n) {
    if (n) std::memmove(mem_ram_ptr(to), mem_ram_ptr(from), n);
}

void ring_put(psp_pipe* p, u32 from, u32 n) {
    if (n == 0) return;
    const u32 tail = (p->head + p->used) % p->size;
    const u32 first = std::min(n, p->size - tail);
    move(p->buffer + tail, from, first);
    move(p->buffer, from + first, n - first);
    p->used += n;
}

void ring_take(psp_pipe* p, u32 to, u32 n) {
    const u32 first = std::min(n, p->size - p->head);
    move(to, p->buffer + p->head, first);
    move(to + first, p->buffer, n - first);
    p->head = p->size ? (p->head + n) % p->size : 0;
    p->used -= n;
}

void put_result(const request& r, u32 n) {
    if (r.result) mem_write32(r.result, n);
}

// A send, done in one go or not at all: the waiting receivers first, in queue order
// (one that waits for all of its bytes takes them only when they are all there; the
// first that cannot be served stops the walk), then the ring. The bytes moved, or 0
// when the request cannot be met now.
u32 try_send(psp_pipe* p, const request& r) {
    const waiter_list w = waiters_of(WAIT_PIPE_RECEIVE, p, p->attr & ATTR_PRIORITY_QUEUE);
    // Receivers are served only when the ring is empty: queued bytes come first.
    u32 planned = 0;
    u32 served = 0;
    if (p->used == 0) {
        for (; served < w.count && planned < r.size; ++served) {
            const request q = request_of(w.threads[served]->wait());
            const u32 left = r.size - planned;
            if (q.mode == PIPE_WAIT_ALL && q.size > left) break;
            planned += std::min(q.size, left);
        }
    }
    const u32 to_ring = std::min(r.size - planned, p->size - p->used);
    const u32 total = planned + to_ring;
    if (total == 0 || (r.mode == PIPE_WAIT_ALL && total < r.size)) return 0;
    u32 at = r.buffer;
    std::vector<psp_thread*> done(w.threads, w.threads + served);
    for (psp_thread* t : done) {
        const request q = request_of(t->wait());
        const u32 n = std::min(q.size, r.buffer + planned - at);
        move(q.buffer, at, n);
        at += n;
        put_result(q, n);
        end_wait(t, 0);
    }
    ring_put(p, at, to_ring);
    return total;
}

// A receive, in one go or not at all: the ring first, then waiting senders in queue
// order (one that sends all of its bytes gives them only when they all fit).
u32 try_receive(psp_pipe* p, const request& r) {
    const u32 from_ring = std::min(r.size, p->used);
    const waiter_list w = waiters_of(WAIT_PIPE_SEND, p, p->attr & ATTR_PRIORITY_QUEUE);
    u32 planned = from_ring;
    u32 served = 0;
    if (from_ring == p->used) {
        for (; served < w.count && planned < r.size; ++served) {
            const request q = request_of(w.threads[served]->wait());
            const u32 left = r.size - planned;
            if (q.mode == PIPE_WAIT_ALL && q.size > left) break;
            planned += std::min(q.size, left);
        }
    }
    if (planned == 0 || (r.mode == PIPE_WAIT_ALL && planned < r.size)) return 0;
    ring_take(p, r.buffer, from_ring);
    u32 at = r.buffer + from_ring;
    std::vector<psp_thread*> done(w.threads, w.threads + served);
    for (psp_thread* t : done) {
        const request q = request_of(t->wait());
        const u32 n = std::min(q.size, r.buffer + planned - at);
        move(at, q.buffer, n);
        at += n;
        put_result(q, n);
        end_wait(t, 0);
    }
    return planned;
}

// After a transfer the waiters may now be served: each pass tries the first waiter of
// each side; it stops when a pass moves nothing.
void retry_waiters(psp_pipe* p) {
    for (bool moved = true; moved;) {
        moved = false;
        for (const i32 type : {WAIT_PIPE_SEND, WAIT_PIPE_RECEIVE}) {
            const waiter_list w = waiters_of(type, p, p->attr & ATTR_PRIORITY_QUEUE);
            if (w.count == 0) continue;
            psp_thread* t = w.threads[0];
            const request q = request_of(t->wait());
            // Take it off the queue while it is tried, so it does not serve itself.
            const psp_wait saved = *t->wait();
            t->wait()->object = nullptr;
            const u32 n = type == WAIT_PIPE_SEND ? try_send(p, q) : try_receive(p, q);
            t->wait()->object = saved.object;
            if (n) {
                put_result(q, n);
                end_wait(t, 0);
                moved = true;
            }
        }
    }
}

bool request_ok(const request& r) {
    return r.mode <= PIPE_WAIT_ASAP && (r.size == 0 || mem_ram_range_ok(r.buffer, r.size)) &&
           (r.result == 0 || mem_ram_range_ok(r.result, 4));
}

// a0 UID, a1 buffer, a2 size, a3 wait mode, t0 where the count goes, t1 time-out.
i32 transfer(bool send, bool wait, bool callbacks) {
    if (callbacks && callbacks_first()) return 300;
    psp_pipe* p = find_pipe(reg(4));
    const request r{reg(5), reg(6), reg(7), reg(8)};
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MPPID;
        return 300;
    }
    if (!request_ok(r)) {
        reg(2) = r.mode > PIPE_WAIT_ASAP ? KERNEL_ERROR_ILLEGAL_MODE : KERNEL_ERROR_ILLEGAL_ADDR;
        return 300;
    }
    // The cost grows with the bytes moved, as a copy loop's would.
    const u32 n = r.size == 0 ? 0 : send ? try_send(p, r) : try_receive(p, r);
    if (n || r.size == 0) {
        put_result(r, n);
        retry_waiters(p);
        reg(2) = 0;
        return 300 + static_cast<i32>(n / 16);
    }
    if (!wait) {
        reg(2) = send ? KERNEL_ERROR_MPP_FULL : KERNEL_ERROR_MPP_EMPTY;
        return 300;
    }
    if (psp_wait* w =
            wait_on_object(send ? WAIT_PIPE_SEND : WAIT_PIPE_RECEIVE, p, reg(9), callbacks)) {
        w->args[0] = r.buffer;
        w->args[1] = r.size;
        w->args[2] = r.mode;
        w->args[3] = r.result;
    }
    return 300;
}

i32 sce_send() {
    return transfer(true, true, false);
}
i32 sce_send_cb() {
    return transfer(true, true, true);
}
i32 sce_try_send() {
    return transfer(true, false, false);
}
i32 sce_receive() {
    return transfer(false, true, false);
}
i32 sce_receive_cb() {
    return transfer(false, true, true);
}
i32 sce_try_receive() {
    return transfer(false, false, false);
}

// a0 name, a1 partition, a2 attributes, a3 buffer size, t0 options.
i32 sce_create_pipe() {
    const u32 size = reg(7);
    u32 buffer = 0;
    if (size != 0) {
        psp_segment* s = size <= MANAGED_SIZE ? alloc_segment(kernel.segments, size) : nullptr;
        if (!s) {
            reg(2) = KERNEL_ERROR_NO_MEMORY;
            return 300;
        }
        buffer = s->address;
    }
    psp_pipe* p = new_record<psp_pipe>();
    if (p) {
        read_guest_name(reg(4), p->name, sizeof p->name);
        p->attr = reg(6);
        p->buffer = buffer;
        p->size = size;
        reg(2) = add_or_free(pipes, p);
    } else {
        reg(2) = KERNEL_ERROR_NO_MEMORY;
    }
    if (reg(2) == KERNEL_ERROR_NO_MEMORY && buffer) kernel.segments.remove_range(buffer, size);
    return 300;
}

i32 sce_delete_pipe() {
    psp_pipe* p = find_pipe(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MPPID;
        return 200;
    }
    end_waits_on(WAIT_PIPE_SEND, p, KERNEL_ERROR_WAIT_DELETE);
    end_waits_on(WAIT_PIPE_RECEIVE, p, KERNEL_ERROR_WAIT_DELETE);
    if (p->buffer) kernel.segments.remove_range(p->buffer, p->size);
    pipes.remove_object(p->uid);
    reg(2) = 0;
    return 200;
}

// a1, a2: where the numbers of woken senders and receivers go.
i32 sce_cancel_pipe() {
    psp_pipe* p = find_pipe(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MPPID;
        return 200;
    }
    const u32 senders = end_waits_on(WAIT_PIPE_SEND, p, KERNEL_ERROR_WAIT_CANCEL);
    const u32 receivers = end_waits_on(WAIT_PIPE_RECEIVE, p, KERNEL_ERROR_WAIT_CANCEL);
    if (reg(5) && mem_ram_range_ok(reg(5), 4)) mem_write32(reg(5), senders);
    if (reg(6) && mem_ram_range_ok(reg(6), 4)) mem_write32(reg(6), receivers);
    p->head = p->used = 0;
    reg(2) = 0;
    return 200;
}

i32 sce_refer_pipe_status() {
    psp_pipe* p = find_pipe(reg(4));
    if (!p) {
        reg(2) = KERNEL_ERROR_UNKNOWN_MPPID;
        return 100;
    }
    status_record r(0x38);
    r.name(p->name);
    r.put(0x24, p->attr);
    r.put(0x28, p->size);
    r.put(0x2C, p->size - p->used);
    r.put(0x30, count_waiters(WAIT_PIPE_SEND, p));
    r.put(0x34, count_waiters(WAIT_PIPE_RECEIVE, p));
    reg(2) = r.write(reg(5));
    return 100;
}

}  // namespace

void message_pipes_reset() {
    pipes.Clear();
}

void install_message_pipe_handlers() {
    syscall_set_handler("sceKernelCreateMsgPipe", sce_create_pipe);
    syscall_set_handler("sceKernelDeleteMsgPipe", sce_delete_pipe);
    syscall_set_handler("sceKernelSendMsgPipe", sce_send);
    syscall_set_handler("sceKernelSendMsgPipeCB", sce_send_cb);
    syscall_set_handler("sceKernelTrySendMsgPipe", sce_try_send);
    syscall_set_handler("sceKernelReceiveMsgPipe", sce_receive);
    syscall_set_handler("sceKernelReceiveMsgPipeCB", sce_receive_cb);
    syscall_set_handler("sceKernelTryReceiveMsgPipe", sce_try_receive);
    syscall_set_handler("sceKernelCancelMsgPipe", sce_cancel_pipe);
    syscall_set_handler("sceKernelReferMsgPipeStatus", sce_refer_pipe_status);
}
