#include "gpu/ge_list_queue.h"

#include "core/run_loop.h"
#include "gpu/ge_commands.h"
#include "gpu/ge_state.h"

gpu_list_list gpu_lists;

void gpu_list_list::FreeObject(void* payload) {
    delete static_cast<gpu_list*>(payload);
}

i32 enqueue_list(gpu_list* list) {
    if (!list || gpu_lists.Count() >= GE_QUEUE_LIMIT) return -1;
    if (!gpu_lists.Add(list)) return -1;
    return gpu_lists.Count();
}

void run_lists() {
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

void ge_clear_queue() {
    gpu_lists.Clear();
}

void ge_reset_state() {
    if (ge_output.reset) ge_output.reset(ge);
    ge_state_reset(ge);
}

void ge_reset() {
    ge_reset_state();
    ge_clear_queue();
}
