#include "gpu/ge_list_queue.h"

#include "core/guest_log.h"
#include "core/run_loop.h"
#include "gpu/ge_commands.h"
#include "gpu/ge_state.h"
#include "gpu/guest_call.h"

gpu_list_list gpu_lists;
ge_callback ge_callbacks[GE_CALLBACK_SLOTS];

void gpu_list_list::FreeObject(void* payload) {
    delete static_cast<gpu_list*>(payload);
}

i32 enqueue_list(gpu_list* list) {
    if (!list || gpu_lists.Count() >= GE_QUEUE_LIMIT) return -1;
    if (!gpu_lists.Add(list)) return -1;
    return gpu_lists.Count();
}

namespace {

struct pending_event {
    i32 callback_id;
    ge_event kind;
    u32 id;
};
constexpr u32 EVENT_LIMIT = 64;
pending_event events[EVENT_LIMIT];
u32 event_count = 0;
u32 pass_depth = 0;

// The handlers of the events the pass met, in order. A handler may start another
// pass, which runs its own events; this one goes on with what is left.
void run_events() {
    u32 next = 0;
    while (next < event_count) {
        const pending_event e = events[next++];
        const u32 slot = static_cast<u32>(e.callback_id - 1);
        if (slot >= GE_CALLBACK_SLOTS || !ge_callbacks[slot].used) continue;
        const ge_callback& c = ge_callbacks[slot];
        if (e.kind == ge_event::signal)
            guest_call(c.signal_func, e.id, c.signal_arg);
        else
            guest_call(c.finish_func, e.id, c.finish_arg);
        if (next == event_count) event_count = next = 0;
    }
    event_count = 0;
}

void run_queue() {
    if (ge_output.begin_pass) ge_output.begin_pass(ge);
    u32 budget = GE_COMMAND_LIMIT;
    LListNode* pos = nullptr;
    for (void* p = gpu_lists.First(pos); p; p = gpu_lists.Next(&pos)) {
        gpu_list& list = *static_cast<gpu_list*>(p);
        if (list.done) continue;
        // A list stalled at its start ends the pass at once: the queue stays, and
        // nothing is read back until a pass runs through.
        if (list.stall != 0 && list.address == list.stall) {
            list.stalled = 1;
            return;
        }
        // Quitting, or the pass's command budget spent by a list that never ended:
        // the rest of the queue is released unrun.
        if (quit || budget == 0) continue;
        if (ge_run_list(list, budget) == ge_run_result::stalled) return;
    }
    gpu_lists.Clear();
    if (ge.drawn) {
        ge.drawn = 0;
        if (ge_output.read_back) ge_output.read_back(ge);
    }
    if (ge_output.end_pass) ge_output.end_pass(ge);
}

}  // namespace

void ge_queue_event(const gpu_list& list, ge_event kind, u32 id) {
    if (event_count >= EVENT_LIMIT) {
        guest_log("GE handler call dropped: more than %u signals and finishes in one pass",
                  EVENT_LIMIT);
        return;
    }
    events[event_count++] = {list.callback_id, kind, id};
}

i32 ge_list_state(u32 id) {
    const auto* list = static_cast<const gpu_list*>(gpu_lists.GetAt(id));
    if (!list || list->done) return 0;
    return list->stalled ? 3 : 1;
}

void run_lists() {
    if (pass_depth >= 4) return;  // the outer pass picks the lists up
    ++pass_depth;
    run_queue();
    if (pass_depth == 1) run_events();
    --pass_depth;
}

void ge_clear_queue() {
    gpu_lists.Clear();
    event_count = 0;
    for (ge_callback& c : ge_callbacks) c = ge_callback{};
}

void ge_reset_state() {
    if (ge_output.reset) ge_output.reset(ge);
    ge_state_reset(ge);
}

void ge_reset() {
    ge_reset_state();
    ge_clear_queue();
}
