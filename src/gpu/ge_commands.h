#pragma once

// The GE command processor: runs one display list's 32-bit command words (command in
// bits 24-31, argument in bits 0-23) from guest memory, follows jumps, calls and
// returns, and keeps the GE state (gpu/ge_state.h). Drawing is not done here: a draw,
// a clear, a block transfer and the read-back go to the ge_backend the front end set,
// which applies the state to OpenGL. Guest memory is read only through the memory
// accessors, so no guest address reaches outside guest memory.

#include "core/types.h"
#include "gpu/ge_list_queue.h"
#include "gpu/ge_state.h"

// The drawing side of the GE. Every entry may be null (nothing happens); all null by
// default, so the command processor runs without any OpenGL context
// (install_gpu_handlers points read_back at the display's read-back).
struct ge_backend {
    // A pass over the queue begins (sceGeDrawSync), before any list runs.
    void (*begin_pass)(ge_state& state);
    // Draw command 0x04: primitive type 0-6 (6: rectangles from vertex pairs) and
    // vertex count 0-65535. The vertices lie at list.vertex_address in the layout of
    // the list's vertex type, through list.index_address when index_format is not 0;
    // the decoder advances list.index_address and sets list.color as it reads.
    void (*draw)(ge_state& state, gpu_list& list, u32 primitive, u32 count);
    // A bezier (kind 5) or spline (kind 6) patch: the command's argument (counts in
    // bits 0-7 and 8-15, the spline's edges in bits 16-19).
    void (*patch)(ge_state& state, gpu_list& list, u32 kind, u32 arg);
    // Clear mode ended (0xD3 with bit 0 clear): clear the buffers named by flags
    // (GE_CLEAR_*) to list.color.
    void (*clear)(ge_state& state, gpu_list& list, u32 flags);
    // A block transfer is about to be copied in guest memory (0xEA): the backend puts
    // what it holds of guest memory there first.
    void (*transfer)(ge_state& state, const ge_transfer& params, u32 bytes_per_pixel);
    // The pass drew something: read the OpenGL picture back for the display.
    void (*read_back)(ge_state& state);
    // The pass ended without a stall (after any read-back): release what it left,
    // such as texture names waiting for deletion.
    void (*end_pass)(ge_state& state);
    // The machine is reset: the level records are about to be zeroed.
    void (*reset)(ge_state& state);
};

extern ge_backend ge_output;

// Commands one sceGeDrawSync may run (16M). A list still running when they are spent
// is ended and the pass's later lists are skipped: a list that loops for ever without
// reaching a stall address cannot hang the host.
inline constexpr u32 GE_COMMAND_LIMIT = 1u << 24;

enum class ge_run_result {
    ended,    // the end command ran: the list is done
    stalled,  // the stall address was reached: the pass must stop at once
    quit,     // the emulator is quitting: the pass goes on without running lists
    limit,    // the command budget of this pass is spent: the list was ended
};

// Runs the list from list.address until it ends or stalls; budget is the number of
// commands this pass may still run and is decremented by each command.
ge_run_result ge_run_list(gpu_list& list, u32& budget);

// The state the GE has at power-on (identity matrices, texture scale 1, white
// environment colour; everything else 0).
void ge_state_reset(ge_state& state);

// Float argument: the 24 bits are the upper 24 bits of an IEEE-754 single.
float ge_float(u32 word);
