#pragma once

// The queue of display lists the guest hands to the GE. Lists run, in order, when one
// is enqueued or a stall address moves (and again in the sync functions), as the GE
// starts on a list as soon as it has one. A list that reaches its stall address stops
// there and the pass ends at once; the guest moves the stall address and the list
// resumes. A pass that runs to
// the end without a stall empties the queue, so list identifiers (positions in the
// queue) start again at 1.

#include "core/types.h"
#include "foundation/llist.h"
#include "gpu/vertex_decoder.h"

// Call depth of a list: deeper calls are ignored, so a list that calls itself ends by
// the command guard instead of growing a stack without end.
inline constexpr u32 GE_CALL_DEPTH = 32;
// Lists queued at once, as many as the handheld's GE library holds; a further enqueue
// fails with -1. Without a bound a guest whose list never leaves the queue (a stall it
// never moves) could grow it without limit.
inline constexpr i32 GE_QUEUE_LIMIT = 64;

// One enqueued display list; zero-filled when created, owned by the queue.
struct gpu_list {
    u32 address;  // where execution starts or resumes
    u32 stall;    // execution stops when it reaches this address; 0: no stall address
    u32 base;     // high address bits from the base command (0x10)
    u32 vertex_address;
    u32 index_address;  // advanced by the vertex decoder as it reads indices
    u32 arg;            // fourth argument of sceGeListEnQueue; stored only
    i32 callback_id;    // third argument; stored only
    u8 done;            // ran its end command; skipped from then on
    u8 stalled;         // stopped at the stall address

    vertex_format format;  // the vertex type (0x12), unpacked with its layout
    float color[4];        // the last vertex colour a draw decoded; also the clear colour

    u32 call_stack[GE_CALL_DEPTH];  // return addresses of the call command
    u32 call_depth;
    // A signal (0x0E) was the last command: the end that follows it belongs to the
    // signal and does not end the list.
    u8 signal_pending;
    u32 signal_arg;
    // A finish (0x0F) ran: the end that follows ends the list and calls the finish
    // handler with the finish's 16-bit argument.
    u8 finish_pending;
    u32 finish_id;
};

// The handlers sceGeSetCallback registers; an identifier is its slot + 1.
inline constexpr u32 GE_CALLBACK_SLOTS = 16;
struct ge_callback {
    u8 used;
    u32 signal_func, signal_arg, finish_func, finish_arg;
};
extern ge_callback ge_callbacks[GE_CALLBACK_SLOTS];

enum class ge_event : u8 { signal, finish };
// Records a signal or finish of a list for its handler (the list's callback id); the
// handlers run, in order, once the pass is over. At most 64 wait at once.
void ge_queue_event(const gpu_list& list, ge_event kind, u32 id);

// The state of list `id` as sceGeListSync reports it: 0 done (or unknown), 1 queued,
// 3 stopped at its stall address.
i32 ge_list_state(u32 id);

class gpu_list_list : public LList {
public:
    gpu_list_list() : LList(-1) {}
    ~gpu_list_list() override { Clear(); }
    void FreeObject(void* payload) override;
};

// The queue, in the GE part of the machine.
extern gpu_list_list gpu_lists;

// Appends the list (the queue owns it from then on); returns its identifier, the
// queue's length after the append, or -1 when the queue is full or the append failed
// (the caller still owns the record then).
i32 enqueue_list(gpu_list* list);

// Runs the queue until every list ended or one stalls, then calls the handlers of the
// signals and finishes it met. The GE functions run it when a list is enqueued, when
// a stall address moves, and in sceGeDrawSync and sceGeListSync. A handler may enqueue
// or move a stall again; such passes nest at most 4 deep.
void run_lists();

// Releases every queued list (reset_gpu's list-queue hook).
void ge_clear_queue();
// Returns the GE state to its power-on values, telling the backend first (reset_gpu's
// GE-state hook).
void ge_reset_state();
// Both, state first, as reset_gpu runs them.
void ge_reset();
