/*
 * Interprets GE display lists against one global state. Most commands only store their argument,
 * unpacked, in `ge`; a draw, patch, clear or block transfer acts at once on the state as it
 * stands, so a list must send its settings before the command that uses them. ge_run_list fetches,
 * decodes and runs one word per turn and keeps the read position in a local variable, which goes
 * back into the list only on a stall, so that a later call can resume there. State persists from
 * list to list until ge_state_reset, which also runs once at program start.
 */
#include "gpu/ge_commands.h"

#include <cstring>

#include "core/guest_log.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "gpu/ge_unhandled.h"

// One state serves every list: a list inherits whatever the lists before it left set.
ge_state ge;
// A global without an initialiser starts zeroed, so its entries are null; the ones called here are
// tested before each call.
ge_backend ge_output;

namespace {

// Unknown commands and primitive types are reported once each per reset.
u8 reported_commands[256];
// Type 7 arrives through the handled command 0x04, so the table indexed by command cannot mark it.
u8 reported_primitive7;

// Elements 0, 5, 10 and 15, the multiples of 5, form the diagonal.
void identity(float* m) {
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Red is in the low byte: 0xFF8000 gives 0, 128 / 255 = 0.502 and 1. The fourth component is left
// alone because the ambient colours receive their alpha from commands of their own (0x58, 0x5D).
void set_color3(float* out, u32 arg) {
    out[0] = static_cast<float>(arg & 0xFF) / 255.0f;
    out[1] = static_cast<float>((arg >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>((arg >> 16) & 0xFF) / 255.0f;
}

// For colours whose command has no room for alpha: the 24 bits are all used by red, green and
// blue.
void set_color_opaque(float* out, u32 arg) {
    set_color3(out, arg);
    out[3] = 1.0f;
}

// Replaces bits 0-23 and keeps the top byte, which a second command supplies; the two can
// therefore come in either order. arg must already be cut to 24 bits, or it would spill into the
// kept byte.
void set_low24(u32& address, u32 arg) {
    address = (address & 0xFF000000) | arg;
}

void report_command(u32 cmd, u32 word, u32 at) {
    // The mark is set only when a message is really written, so a command met while the log is off
    // is still reported once the log is on.
    if (reported_commands[cmd] || !guest_log_enabled()) return;
    reported_commands[cmd] = 1;
    guest_log("GE command 0x%02X is not handled (word 0x%08X at 0x%08X)", cmd, word, at);
}

// The data words of a matrix follow its command; each is the word shifted left by 8
// taken as a float, whatever its own command byte says.
u32 read_matrix_value(u32& pos) {
    // pos is the caller's own read position: moving it here makes the command loop continue after
    // the data instead of running the data as commands.
    const u32 word = mem_read32(pos);
    pos += 4;
    return word;
}

// A 4 x 3 matrix, row by row, into columns of a column-major 4 x 4 matrix.
void load_matrix_4x3(float* m, u32& pos) {
    // Twelve words fill four groups of three, each padded to four: the fourth word (g = 1, c = 0)
    // lands in m[4]. The padding m[3], m[7] and m[11] is 0, and m[15] becomes 1 after the loop,
    // which keeps the translation in m[12] to m[14] working.
    for (int g = 0; g < 4; ++g) {
        for (int c = 0; c < 3; ++c) m[4 * g + c] = ge_float(read_matrix_value(pos));
        m[4 * g + 3] = 0.0f;
    }
    m[15] = 1.0f;
}

void load_matrix_4x4(float* m, u32& pos) {
    // All sixteen elements come from the list in storage order, so nothing is padded here.
    for (int i = 0; i < 16; ++i) m[i] = ge_float(read_matrix_value(pos));
}

// Block transfer (0xEA): a rectangle of 16- or 32-bit pixels from one guest image to
// another, pixel by pixel through the accessors, so any address stays inside guest
// memory (VRAM offsets wrap at 2 MiB). At most 1024 x 512 pixels.
void block_transfer(ge_state& s, u32 arg) {
    // Bit 0 of the argument chooses the pixel size; every offset below is in pixels until
    // multiplied by it.
    const u32 bpp = (arg & 1) ? 4 : 2;
    const ge_transfer& t = s.transfer;
    // This must come before the copy: pixels the backend still holds have to be in guest memory
    // when the loop reads them. The backend gets its own copy of the parameters, which stays fixed
    // even if it changes the state.
    if (ge_output.transfer) {
        const ge_transfer params = t;
        ge_output.transfer(s, params, bpp);
    }
    // Sizes are stored minus one, hence <=: a stored 0 still copies one line, and 0x1FF copies
    // 512.
    for (u32 y = 0; y <= t.height_minus_1; ++y) {
        // The image width is the line stride, not the rectangle's width. With 16-bit pixels, a
        // width of 512, x = 8 and y = 2, the first line starts (2 * 512 + 8) * 2 = 2064 bytes past
        // the address.
        const u32 src_line =
            t.source_address + ((t.source_y + y) * t.source_width + t.source_x) * bpp;
        const u32 dst_line = t.destination_address +
                             ((t.destination_y + y) * t.destination_width + t.destination_x) * bpp;
        for (u32 x = 0; x <= t.width_minus_1; ++x) {
            if (bpp == 4)
                mem_write32(dst_line + 4 * x, mem_read32(src_line + 4 * x));
            else
                mem_write16(dst_line + 2 * x, mem_read16(src_line + 2 * x));
        }
    }
    // Only the addresses are cleared. Line widths, positions and size stay for the next transfer,
    // which must name its source and destination again.
    s.transfer.source_address = 0;
    s.transfer.destination_address = 0;
}

// Table bounds of the GE's enumerations; a value past them leaves the state alone.
constexpr u32 BLEND_FACTORS = 11;
constexpr u32 BLEND_EQUATIONS = 6;
constexpr u32 TEST_FUNCTIONS = 8;
constexpr u32 STENCIL_OPERATIONS = 6;
constexpr u32 TEXTURE_FUNCTIONS = 5;

// The GE's registers hold their power-on values before the first reset.
struct power_on {
    // Runs during static initialisation, after `ge`, which is defined higher up in the same file.
    // The reset also calls ge_unhandled_reset at that moment, so that function must not rely on
    // another file's dynamically initialised objects: the order between files is not fixed.
    power_on() { ge_state_reset(ge); }
} power_on_state;

}  // namespace

float ge_float(u32 word) {
    // The shift pushes the command byte out and leaves the lowest 8 mantissa bits 0. Word
    // 0x423F8000 becomes 0x3F800000, which is 1.0, so callers can pass the whole word without
    // masking it.
    const u32 bits = word << 8;
    float f;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules a pointer cast
    // would.
    std::memcpy(&f, &bits, 4);
    return f;
}

// Starts from a default ge_state and then sets what must differ, so a new field needs a line here
// only if its start value is not its default. The report marks are cleared too, although they live
// outside the state passed in.
void ge_state_reset(ge_state& s) {
    s = ge_state{};
    identity(s.world);
    identity(s.view);
    identity(s.projection);
    identity(s.texture_matrix);
    // The bone commands write only the three used elements of each group, so the 0, 0, 0, 1 of the
    // remaining ones comes from here and must stay.
    for (float* bone : s.bones) identity(bone);
    s.patch_div_u = s.patch_div_v = 16;
    s.tex_scale_u = s.tex_scale_v = 1.0f;
    for (float& c : s.tex_env_color) c = 1.0f;
    s.smooth_shading = 1;
    // The viewport, offset, depth range and scissor the usual SDK sets at start (a 480
    // x 272 screen centred at 2048, depth 65535 near to 0 far), so a list that never
    // sets them still lands on the screen; the alpha test's mask passes every bit.
    s.viewport_scale[0] = 240.0f;
    // The negative scale turns y upwards into lines counted downwards: taken as centre + scale * y
    // - offset, y = 1 gives 2048 - 136 - 1912 = 0, the top line, and y = -1 gives 272.
    s.viewport_scale[1] = -136.0f;
    s.viewport_scale[2] = -32768.0f;
    s.viewport_center[0] = s.viewport_center[1] = 2048.0f;
    s.viewport_center[2] = 32767.0f;
    s.offset_x = 2048.0f - 240.0f;
    s.offset_y = 2048.0f - 136.0f;
    s.max_z = 65535;
    // Scissor corners are inclusive: 479 and 271 are the last column and line of the screen.
    s.scissor_x2 = 479;
    s.scissor_y2 = 271;
    s.alpha_mask = 0xFF;
    s.fb_width = 512;
    // The SDK's start: the vertex colour stands for all three material colours, and
    // the specular exponent is 1.
    s.material_mode = 7;
    s.shininess = 1.0f;
    s.emissive[3] = 1.0f;
    s.color_mask = 0xFFFFFF;
    std::memset(reported_commands, 0, sizeof reported_commands);
    ge_unhandled_reset();
    reported_primitive7 = 0;
}

// Each turn spends budget, reads a word, runs it and then tests, in this order, for the end, the
// stall address and quitting. The order matters: an ended list must not be reported as stalled.
// list.address is updated only when the list stalls.
ge_run_result ge_run_list(gpu_list& list, u32& budget) {
    ge_state& s = ge;
    // Command words are word aligned; so are jump targets below, which keeps the read
    // position able to meet an aligned stall address.
    u32 pos = list.address & ~3u;
    for (;;) {
        // Tested before the fetch, so a list that starts with nothing left is ended without
        // running a command. The counter belongs to the caller and is shared by the lists it
        // passes it to.
        if (budget == 0) {
            list.done = 1;
            guest_log("GE list at 0x%08X ended after %u commands in one sceGeDrawSync",
                      list.address, GE_COMMAND_LIMIT);
            return ge_run_result::limit;
        }
        --budget;
        // The command's own address is kept because pos moves on at once; the reports and the
        // matrix stall need it.
        const u32 at = pos;
        const u32 word = mem_read32(pos);
        pos += 4;
        const u32 cmd = word >> 24;
        const u32 arg = word & 0xFFFFFF;
        // Any non-zero argument switches a feature on, not just bit 0.
        const bool flag = arg != 0;
        // The signal mark lives for exactly one command: it is read and cleared here, and only
        // 0x0E sets it again. An end that does not directly follow its signal is therefore an
        // ordinary end.
        const bool after_signal = list.signal_pending;
        list.signal_pending = 0;
        bool stop = false;

        switch (cmd) {
            case 0x0F:
                // Nothing is queued yet: the event goes out when the list reaches its end command,
                // with the identifier kept here.
                list.finish_pending = 1;
                list.finish_id = arg & 0xFFFF;
                break;
            // No operation here: the bounding box, region, clip-plane and line-smooth enables,
            // texture flush and sync, and the dither matrix (OpenGL's own dither stands for it).
            case 0x00:
            case 0x07:
            case 0x15:
            case 0x16:
            case 0x1C:
            case 0x25:
            case 0xCB:
            case 0xCC:
            case 0xE2:
            case 0xE3:
            case 0xE4:
            case 0xE5: break;

            // The base is merged in now, so it must be set beforehand; a later change of base does
            // not move addresses already set.
            case 0x01: list.vertex_address = arg | list.base; break;
            case 0x02: list.index_address = arg | list.base; break;

            case 0x04: {
                const u32 primitive = (arg >> 16) & 7;
                if (primitive == 7) {
                    if (!reported_primitive7 && guest_log_enabled()) {
                        reported_primitive7 = 1;
                        guest_log("GE primitive type 7 is not handled (at 0x%08X)", at);
                    }
                    break;
                }
                // Set whether or not a backend is installed, and before the call, so the backend
                // already sees it.
                s.drawn = 1;
                if (ge_output.draw) ge_output.draw(s, list, primitive, arg & 0xFFFF);
                break;
            }

            case 0x05:
            case 0x06:
                s.drawn = 1;
                if (ge_output.patch) ge_output.patch(s, list, cmd, arg);
                break;

            // A 24-bit argument cannot hold a full address, so the base supplies the top byte:
            // base 0x08000000 and argument 0x801000 give 0x08801000.
            case 0x08: pos = (arg | list.base) & ~3u; break;
            case 0x0A:
                // Deeper calls than the stack holds are ignored: the list goes on after them.
                if (list.call_depth < GE_CALL_DEPTH) {
                    // pos is already past the call command, so the saved value is where the return
                    // continues.
                    list.call_stack[list.call_depth++] = pos;
                    pos = (arg | list.base) & ~3u;
                }
                break;
            case 0x0B:
                // A return with nothing on the stack is ignored and the list goes on behind it.
                if (list.call_depth > 0) pos = list.call_stack[--list.call_depth];
                break;

            case 0x0C:
                if (after_signal) {
                    // The end after a signal carries the signal's data; the list goes on.
                    // Behaviours 0x11 and 0x12 are a call and a return made by signal,
                    // the address split between the two words.
                    const u32 behaviour = (list.signal_arg >> 16) & 0xFF;
                    // The signal holds the upper half and the end the lower. Signal argument
                    // 0x110880 followed by end argument 0x001000 means behaviour 0x11 and target
                    // 0x08801000.
                    const u32 target = ((list.signal_arg & 0xFFFF) << 16) | (arg & 0xFFFF);
                    // Behaviours 1-3 (wait, no wait, pause) call the signal handler.
                    if (behaviour >= 1 && behaviour <= 3)
                        ge_queue_event(list, ge_event::signal, list.signal_arg & 0xFFFF);
                    // Signal calls share the stack and its depth limit with 0x0A and 0x0B. When
                    // the stack is full, or empty for 0x12, the list simply continues after the
                    // end word.
                    if (behaviour == 0x11 && list.call_depth < GE_CALL_DEPTH) {
                        list.call_stack[list.call_depth++] = pos;
                        pos = target & ~3u;
                    } else if (behaviour == 0x12 && list.call_depth > 0) {
                        pos = list.call_stack[--list.call_depth];
                    }
                    break;
                }
                // Only an end without a signal before it gets here. The pending finish is cleared
                // as its event is queued, so one finish command yields one event.
                list.done = 1;
                stop = true;
                if (list.finish_pending) {
                    list.finish_pending = 0;
                    ge_queue_event(list, ge_event::finish, list.finish_id);
                }
                break;
            case 0x0E:
                // The argument is kept whole: the next command, if it is an end, takes the
                // behaviour from bits 16-23 and the data from bits 0-15.
                list.signal_pending = 1;
                list.signal_arg = arg;
                break;

            // The shift drops the command byte, so argument 0x080000 makes the base 0x08000000.
            case 0x10: list.base = word << 8; break;

            case 0x12: list.format = decode_vertex_type(arg); break;

            // The index counts single elements over 8 matrices of 12; the remainder keeps it in
            // 0-95, and so keeps the writes of 0x2B inside the array.
            case 0x2A: s.bone_index = arg % (8 * 12); break;
            case 0x2B: {
                // Element n of a matrix is row n / 3, column n % 3 of the GE's 4 x 3 form.
                const u32 m = s.bone_index / 12, n = s.bone_index % 12;
                // Index 17 is matrix 1, n = 5: row 1, column 2, stored in element 4 * 1 + 2 = 6.
                s.bones[m][4 * (n / 3) + n % 3] = ge_float(word);
                // Moving on by itself lets a list send one index and then a run of values; after
                // 95 it wraps to 0.
                s.bone_index = (s.bone_index + 1) % (8 * 12);
                break;
            }
            case 0x2C:
            case 0x2D:
            case 0x2E:
            case 0x2F:
            case 0x30:
            case 0x31:
            case 0x32:
            case 0x33: s.morph_weights[cmd - 0x2C] = ge_float(word); break;
            case 0x36:
                s.patch_div_u = arg & 0xFF;
                s.patch_div_v = (arg >> 8) & 0xFF;
                break;
            case 0x37: s.patch_prim = arg & 3; break;
            case 0x38: s.patch_face = arg & 1; break;

            case 0x17:
                // Bit 31 is the switch for lighting as a whole and bits 0-3 are the four lights.
                // They share a word, so each command changes its own bit and preserves the others.
                s.light_enable =
                    flag ? (s.light_enable | 0x80000000u) : (s.light_enable & 0x7FFFFFFFu);
                break;
            case 0x18:
            case 0x19:
            case 0x1A:
            case 0x1B: {
                const u32 bit = 1u << (cmd - 0x18);
                s.light_enable = flag ? (s.light_enable | bit) : (s.light_enable & ~bit);
                break;
            }
            case 0x1D: s.cull_enable = flag; break;
            case 0x1F: s.fog_enable = flag; break;
            case 0x22: s.alpha_test_enable = flag; break;
            case 0x27: s.color_test_enable = flag; break;
            case 0x1E: s.texture_enable = flag; break;
            case 0x20: s.dither_enable = flag; break;
            case 0x21: s.blend_enable = flag; break;
            case 0x23: s.depth_test_enable = flag; break;
            case 0x24: s.stencil_test_enable = flag; break;
            case 0x28: s.logic_op_enable = flag; break;

            // Matrices: the data words follow the command and are consumed with it. If
            // the stall address lies inside them, the rest is not written yet: the list
            // stalls at the matrix command and runs it again when resumed.
            case 0x3A:
            case 0x3C:
            case 0x3E:
            case 0x40: {
                const u32 words = cmd == 0x3E ? 16 : 12;
                // The loop compares pos with the stall address only between commands, so a stall
                // inside the data would be jumped over. With pos 0x1004 and stall 0x1010 the
                // difference is 12, less than 48, and the list waits. A stall address behind pos
                // wraps to a huge unsigned difference and does not count.
                if (list.stall != 0 && list.stall - pos < 4 * words) {
                    // The address saved is the command's, not pos: nothing has been loaded yet,
                    // and resuming must read the command again.
                    list.address = at;
                    list.stalled = 1;
                    return ge_run_result::stalled;
                }
                if (cmd == 0x3A) load_matrix_4x3(s.world, pos);
                if (cmd == 0x3C) load_matrix_4x3(s.view, pos);
                if (cmd == 0x3E) load_matrix_4x4(s.projection, pos);
                if (cmd == 0x40) load_matrix_4x3(s.texture_matrix, pos);
                break;
            }

            case 0x42:
            case 0x43:
            case 0x44: s.viewport_scale[cmd - 0x42] = ge_float(word); break;
            case 0x45:
            case 0x46:
            case 0x47: s.viewport_center[cmd - 0x45] = ge_float(word); break;
            // 12.4 fixed point.
            case 0x4C: s.offset_x = static_cast<float>(arg & 0xFFFF) / 16.0f; break;
            // Four fraction bits: 0x7100 is 28928, and 28928 / 16 = 1808.
            case 0x4D: s.offset_y = static_cast<float>(arg & 0xFFFF) / 16.0f; break;
            case 0x48: s.tex_scale_u = ge_float(word); break;
            case 0x49: s.tex_scale_v = ge_float(word); break;
            case 0x4A: s.tex_offset_u = ge_float(word); break;
            case 0x4B: s.tex_offset_v = ge_float(word); break;

            case 0x50: s.smooth_shading = flag; break;
            case 0x55: set_color3(s.ambient, arg); break;
            case 0x56: set_color_opaque(s.diffuse, arg); break;
            case 0x57: set_color_opaque(s.specular, arg); break;
            case 0x58: s.ambient[3] = static_cast<float>(arg & 0xFF) / 255.0f; break;
            case 0x53: s.material_mode = arg & 7; break;
            case 0x54: set_color_opaque(s.emissive, arg); break;
            case 0x5B: s.shininess = ge_float(word); break;
            case 0x5C: set_color3(s.global_ambient, arg); break;
            case 0x5D: s.global_ambient[3] = static_cast<float>(arg & 0xFF) / 255.0f; break;
            case 0x5E: s.separate_specular = arg & 1; break;

            case 0x5F:
            case 0x60:
            case 0x61:
            case 0x62:
                s.lights[cmd - 0x5F].kind = arg & 3;
                s.lights[cmd - 0x5F].type = (arg >> 8) & 3;
                break;
            case 0x63:
            case 0x64:
            case 0x65:
            case 0x66:
            case 0x67:
            case 0x68:
            case 0x69:
            case 0x6A:
            case 0x6B:
            case 0x6C:
            case 0x6D:
            case 0x6E:
                // Three commands per light, x, y and z in turn: 0x67 is 4 past the first, so light
                // 1, component 1.
                s.lights[(cmd - 0x63) / 3].position[(cmd - 0x63) % 3] = ge_float(word);
                break;
            case 0x6F:
            case 0x70:
            case 0x71:
            case 0x72:
            case 0x73:
            case 0x74:
            case 0x75:
            case 0x76:
            case 0x77:
            case 0x78:
            case 0x79:
            case 0x7A:
                s.lights[(cmd - 0x6F) / 3].direction[(cmd - 0x6F) % 3] = ge_float(word);
                break;
            case 0x7B:
            case 0x7C:
            case 0x7D:
            case 0x7E:
            case 0x7F:
            case 0x80:
            case 0x81:
            case 0x82:
            case 0x83:
            case 0x84:
            case 0x85:
            case 0x86: {
                ge_light& l = s.lights[(cmd - 0x7B) / 3];
                const float v = ge_float(word);
                // The same grouping by three, but the parts are separate fields: 0x80 is 5 past
                // the first, so light 1, quadratic.
                switch ((cmd - 0x7B) % 3) {
                    case 0: l.constant_attenuation = v; break;
                    case 1: l.linear_attenuation = v; break;
                    default: l.quadratic_attenuation = v; break;
                }
                break;
            }
            case 0x87:
            case 0x88:
            case 0x89:
            case 0x8A: s.lights[cmd - 0x87].spot_exponent = ge_float(word); break;
            case 0x8B:
            case 0x8C:
            case 0x8D:
            case 0x8E: s.lights[cmd - 0x8B].spot_cutoff = ge_float(word); break;
            case 0x8F:
            case 0x90:
            case 0x91:
            case 0x92:
            case 0x93:
            case 0x94:
            case 0x95:
            case 0x96:
            case 0x97:
            case 0x98:
            case 0x99:
            case 0x9A: {
                ge_light& l = s.lights[(cmd - 0x8F) / 3];
                // The table's order is the order of the commands: 0x93 is 4 past the first, so the
                // diffuse colour of light 1.
                float* colors[3] = {l.ambient, l.diffuse, l.specular};
                set_color_opaque(colors[(cmd - 0x8F) % 3], arg);
                break;
            }

            case 0x9B: s.front_face = arg & 1; break;
            case 0x9C: set_low24(s.fb_address, arg); break;
            case 0x9D:
                // One argument carries two things: 0x040200 sets a line width of 512 and the
                // address's top byte to 0x04, leaving the low 24 bits from 0x9C in place.
                s.fb_width = arg & 0xFFFF;
                s.fb_address = (s.fb_address & 0xFFFFFF) | ((arg & 0xFF0000) << 8);
                break;
            case 0x9E: set_low24(s.zb_address, arg); break;
            case 0x9F:
                s.zb_width = arg & 0xFFFF;
                s.zb_address = (s.zb_address & 0xFFFFFF) | ((arg & 0xFF0000) << 8);
                break;
            case 0xD2: s.fb_format = arg & 3; break;

            case 0xA0:
            case 0xA1:
            case 0xA2:
            case 0xA3:
            case 0xA4:
            case 0xA5:
            case 0xA6:
            case 0xA7: {
                set_low24(s.levels[cmd - 0xA0].address, arg);
                break;
            }
            case 0xA8:
            case 0xA9:
            case 0xAA:
            case 0xAB:
            case 0xAC:
            case 0xAD:
            case 0xAE:
            case 0xAF: {
                texture_level& l = s.levels[cmd - 0xA8];
                l.buffer_width = arg & 0xFFFF;
                // Only four bits of the top byte are taken here, unlike the frame and depth buffer
                // addresses.
                l.address = (l.address & 0x00FFFFFF) | (((arg >> 16) & 0xF) << 24);
                break;
            }
            case 0xB8:
            case 0xB9:
            case 0xBA:
            case 0xBB:
            case 0xBC:
            case 0xBD:
            case 0xBE:
            case 0xBF: {
                texture_level& l = s.levels[cmd - 0xB8];
                // Sizes are sent as powers of two: 0x0809 means 512 wide and 256 high. The
                // remainder keeps the shift below 32, since a larger one is undefined in C++.
                l.width = 1u << ((arg & 0xFF) % 32);
                l.height = 1u << (((arg >> 8) & 0xFF) % 32);
                // The level takes the format in force now, so 0xC3 must come before this command;
                // a later 0xC3 does not alter a level already described.
                l.format = s.texture_format;
                break;
            }

            case 0xB0: set_low24(s.clut_address, arg); break;
            case 0xB1: s.clut_address = (s.clut_address & 0xFFFFFF) | (word << 8); break;
            case 0xB2: set_low24(s.transfer.source_address, arg); break;
            case 0xB3:
                // Split like the frame buffer's: the line width in the low 16 bits, the address's
                // top byte above them.
                s.transfer.source_width = arg & 0xFFFF;
                s.transfer.source_address =
                    (s.transfer.source_address & 0xFFFFFF) | ((arg & 0xFF0000) << 8);
                break;
            case 0xB4: set_low24(s.transfer.destination_address, arg); break;
            case 0xB5:
                s.transfer.destination_width = arg & 0xFFFF;
                s.transfer.destination_address =
                    (s.transfer.destination_address & 0xFFFFFF) | ((arg & 0xFF0000) << 8);
                break;

            case 0xC2:
                s.tex_mode.swizzled = arg & 1;
                s.multi_clut = (arg >> 8) & 1;
                s.tex_mode.max_level = (arg >> 16) & 7;
                break;
            case 0xC0:
                s.tex_map_mode = arg & 3;
                s.tex_proj_mode = (arg >> 8) & 3;
                break;
            case 0xC1:
                s.env_light_u = (arg >> 8) & 3;
                s.env_light_v = arg & 3;
                break;
            case 0xC3: s.texture_format = arg; break;
            case 0xC4:
                s.clut_blocks = arg;
                // The address is passed as it stands now, so 0xB0 and 0xB1 affect this load only
                // when sent before it.
                load_clut(s.palette, s.clut_address, arg);
                break;
            case 0xC5:
                s.tex_mode.clut_format = arg & 3;
                s.tex_mode.clut_shift = (arg >> 2) & 0x1F;
                s.tex_mode.clut_mask = (arg >> 8) & 0xFF;
                // The offset is sent in steps of 16 entries: 3 means entry 48.
                s.tex_mode.clut_offset = ((arg >> 16) & 0xF) * 16;
                break;
            case 0xC6:
                s.min_filter = arg & 7;
                s.mag_filter = (arg >> 8) & 7;
                break;
            case 0xC7:
                s.wrap_s_clamp = (arg & 0xFF) != 0;
                s.wrap_t_clamp = ((arg >> 8) & 0xFF) != 0;
                break;
            case 0xC9:
                // An invalid function drops the whole command, so the alpha and doubling bits keep
                // their old values too.
                if ((arg & 7) >= TEXTURE_FUNCTIONS) break;
                s.tex_function = arg & 7;
                s.tex_alpha = (arg >> 8) & 1;
                s.tex_color_double = (arg >> 16) & 1;
                break;
            case 0xCA: set_color3(s.tex_env_color, arg); break;
            case 0xCD: s.fog_far = ge_float(word); break;
            case 0xCE: s.fog_slope = ge_float(word); break;
            case 0xCF: set_color_opaque(s.fog_color, arg); break;

            case 0xD3:
                // Entering clear mode only records which buffers are meant. The backend's clear
                // runs on leaving it, with those recorded flags, because the word that leaves has
                // bit 0 clear and its other bits are not read.
                if (arg & 1) {
                    s.clear_mode = 1;
                    s.clear_flags = (arg >> 8) & 7;
                } else {
                    s.clear_mode = 0;
                    s.drawn = 1;
                    if (ge_output.clear) ge_output.clear(s, list, s.clear_flags);
                }
                break;

            case 0xD4:
                s.scissor_x1 = arg & 0x3FF;
                s.scissor_y1 = (arg >> 10) & 0x3FF;
                break;
            case 0xD5:
                // Two 10-bit fields: 0x43DDF is x = 479 and y = 271, the full screen.
                s.scissor_x2 = arg & 0x3FF;
                s.scissor_y2 = (arg >> 10) & 0x3FF;
                break;
            case 0xD6: s.min_z = arg & 0xFFFF; break;
            case 0xD7: s.max_z = arg & 0xFFFF; break;
            case 0xD8: s.color_func = arg & 3; break;
            case 0xD9: s.color_ref = arg; break;
            case 0xDA: s.color_mask = arg; break;
            case 0xDB:
                // Checked before anything is stored, so a rejected command leaves reference and
                // mask untouched as well.
                if ((arg & 0xFF) >= TEST_FUNCTIONS) break;
                s.alpha_func = arg & 0xFF;
                s.alpha_ref = (arg >> 8) & 0xFF;
                s.alpha_mask = (arg >> 16) & 0xFF;
                break;
            case 0xDC:
                if ((arg & 0xFF) >= TEST_FUNCTIONS) break;
                s.stencil_func = arg & 0xFF;
                s.stencil_ref = (arg >> 8) & 0xFF;
                s.stencil_mask = (arg >> 16) & 0xFF;
                break;
            case 0xDD:
                // The three operations are accepted or refused together; one bad value must not
                // leave a mixture of old and new.
                if ((arg & 0xFF) >= STENCIL_OPERATIONS ||
                    ((arg >> 8) & 0xFF) >= STENCIL_OPERATIONS ||
                    ((arg >> 16) & 0xFF) >= STENCIL_OPERATIONS)
                    break;
                s.stencil_fail = arg & 0xFF;
                s.stencil_zfail = (arg >> 8) & 0xFF;
                s.stencil_zpass = (arg >> 16) & 0xFF;
                break;
            case 0xDE: s.depth_func = arg & 7; break;
            case 0xDF:
                // The fields can hold more than the tables: a factor goes up to 15 but only 0-10
                // pass, an equation up to 7 but only 0-5. Argument 0x032 is source 2, destination
                // 3, equation 0.
                if ((arg & 0xF) >= BLEND_FACTORS || ((arg >> 4) & 0xF) >= BLEND_FACTORS ||
                    ((arg >> 8) & 7) >= BLEND_EQUATIONS)
                    break;
                s.blend_src = arg & 0xF;
                s.blend_dst = (arg >> 4) & 0xF;
                s.blend_op = (arg >> 8) & 7;
                break;
            case 0xE0: set_color_opaque(s.blend_fix_src, arg); break;
            case 0xE1: set_color_opaque(s.blend_fix_dst, arg); break;
            case 0xE6: s.logic_op = arg & 0xF; break;
            // The sense is inverted: a non-zero argument turns depth writes off.
            case 0xE7: s.depth_write_off = flag; break;
            case 0xE8: s.pixel_mask_rgb = arg; break;
            case 0xE9: s.pixel_mask_alpha = arg & 0xFF; break;

            // The copy runs right here, so the addresses, widths, positions and size must all have
            // been sent already.
            case 0xEA: block_transfer(s, arg); break;
            case 0xEB:
                s.transfer.source_x = arg & 0x3FF;
                s.transfer.source_y = (arg >> 10) & 0x1FF;
                break;
            case 0xEC:
                s.transfer.destination_x = arg & 0x3FF;
                s.transfer.destination_y = (arg >> 10) & 0x1FF;
                break;
            case 0xEE:
                // Kept as sent, one less than the real size; the copy loop relies on that.
                s.transfer.width_minus_1 = arg & 0x3FF;
                s.transfer.height_minus_1 = (arg >> 10) & 0x1FF;
                break;

            // An unknown command changes no state, and the list continues with the next word.
            default: report_command(cmd, word, at); break;
        }

        // An end ends the list even when the stall address follows it: the usual SDK
        // moves the stall address just past the end when it finishes a list.
        if (stop) return ge_run_result::ended;
        // Compared after the command has moved pos, so a jump, call or return that lands on the
        // stall address stops there too. Address 0 means no stall is set.
        if (list.stall != 0 && pos == list.stall) {
            list.address = pos;
            list.stalled = 1;
            return ge_run_result::stalled;
        }
        // Tested after every command, so a long list cannot delay quitting; the list is neither
        // marked done nor given a new address.
        if (quit) return ge_run_result::quit;
    }
}
