/*
 * Stops a guest program before an instruction, holds it there in a nested event loop, and keeps
 * the code lines, registers and threads the window draws. Creating the window ends in Rearm, which
 * attaches to the run state and clears free_running, so the next OnInstruction stops. Keys handled
 * inside the loop just set flags: the loop checks them after each turn, and free_running and
 * run_to_mode also steer the OnInstruction calls that follow. Code lines are stored as address
 * text and disassembled when drawn, so a repaint shows memory as it is then.
 */
#include "debugger/debugger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debugger/breakpoints.h"
#include "debugger/disassembler.h"
#include "debugger/parse_number.h"
#include "debugger/registers.h"
#include "kernel/kernel.h"
#include "kernel/threads.h"

namespace {

const char* const kPageNames[REGISTER_PAGES] = {
    "Integer Registers",  "FPU Registers",      "VFPU Registers - 0", "VFPU Registers - 1",
    "VFPU Registers - 2", "VFPU Registers - 3", "VFPU Registers - 4", "VFPU Registers - 5",
    "VFPU Registers - 6", "VFPU Registers - 7",
};

u32 current_pc() {
    return static_cast<u32>(reg_value(REG_PC));
}

// The value part of a register's view line: the text after its first blank.
std::string register_value_text(int n) {
    char text[64];
    reg_text(n, text);
    const char* blank = std::strchr(text, ' ');
    return blank ? std::string(blank + 1) : std::string();
}

}  // namespace

const char* register_page_name(int page) {
    return page >= 0 && page < REGISTER_PAGES ? kPageNames[page] : "";
}

// Page 0 gives 32 + 3 = 35 rows. From page 2 on, each page takes the next 16 numbers: page 2 gives
// 67 to 82, page 3 gives 83 to 98, and page 9 ends at 194. A page out of range gives an empty
// list.
std::vector<int> register_page_registers(int page) {
    std::vector<int> regs;
    if (page == 0) {
        for (int n = 0; n < 32; ++n) regs.push_back(n);
        regs.insert(regs.end(), {REG_PC, REG_LO, REG_HI});
    } else if (page == 1) {
        for (int n = REG_FPR; n < REG_PC; ++n) regs.push_back(n);
    } else if (page >= 2 && page < REGISTER_PAGES) {
        for (int n = 16 * page + 35; n <= 16 * page + 50; ++n) regs.push_back(n);
    }
    return regs;
}

LDebuggerDlg::LDebuggerDlg() {
    // A change made in the breakpoint list or its edit dialog repaints the code view.
    breakpoints.on_change = [](void* user) { static_cast<LDebuggerDlg*>(user)->changed(); };
    // The lambda captures nothing, so this pointer is its only way back to the object.
    breakpoints.on_change_user = this;
}

LDebuggerDlg::~LDebuggerDlg() {
    // Close also ends the store watch, which must let go of the breakpoint list before that member
    // is destroyed.
    if (window_) Close();
    // Close leaves the pointer in the run state, so it is cleared here, but only if it still names
    // this object.
    if (state && state->debugger == this) state->debugger = nullptr;
}

void LDebuggerDlg::changed() {
    if (window_) window_->views_changed();
}

// Keeps three things in step: the flag here, the flag in the run state, and the store watch.
// Detaching leaves state->debugger set; only the destructor clears it.
void LDebuggerDlg::attach(bool on) {
    attached = on ? 1 : 0;
    if (!state) return;
    state->attached = on ? 1 : 0;
    if (on) state->debugger = this;
    breakpoint_watch_writes(on ? &breakpoints : nullptr);
}

void LDebuggerDlg::OpenWindow() {
    if (window_) {
        window_->bring_to_top();
        return;
    }
    if (create_window) create_window(*this, create_window_user);
}

void LDebuggerDlg::WindowCreated(debugger_window_port* window) {
    window_ = window;
    // ShowRegisterPage returns early for the page already shown; -1 forces it to build the rows,
    // which RefreshRegisters (called by Rearm) can only update, not create.
    reg_page = -1;
    ShowRegisterPage(0);
    Rearm();
}

void LDebuggerDlg::Close() {
    attach(false);
    free_running = 1;
    debugger_window_port* w = window_;
    // Cleared before the window is destroyed, so a call that comes back in meanwhile finds the
    // debugger closed, and the nested loop of a stop ends.
    window_ = nullptr;
    if (w) w->destroy_window();
}

void LDebuggerDlg::Shutdown() {
    if (window_) Close();
    // What the list's destruction does, while the host can still ask for a file name.
    breakpoints.SaveFile(nullptr, 1);
    if (breakpoints.port) breakpoints.port->destroy_window(breakpoints);
    breakpoints.Clear();
}

void LDebuggerDlg::reset_scroll_bar(u32 position) {
    scroll_pos = static_cast<i32>(position & 0x1FFFFFC);
}

void LDebuggerDlg::Rearm() {
    shown_thread = nullptr;
    if (!window_) return;
    views[0] = views[1] = {};
    scroll_pos = 0;
    primed = 2;
    const int item = window_->code_item_height();
    // Only whole lines count: a list 300 pixels high with 16-pixel items holds 18. An item height
    // of 0 is kept out of the division.
    lines = item > 0 ? window_->code_list_height() / item : 0;
    if (lines < 1) lines = 1;  // a list lower than one line still shows the PC's line
    attach(true);
    // With free_running at 0, the next OnInstruction skips its tests and stops at once.
    free_running = 0;
    run_to_mode = 0;
    breakpoint_write_hit = nullptr;  // a store made while loading does not count
    reset_scroll_bar(0);
    FillCode(nullptr, 0, false);
    RefreshRegisters();
    memory.Refresh(false);
    changed();
}

void LDebuggerDlg::OnInstruction() {
    if (!attached) return;
    const u32 pc = current_pc();
    if (free_running) {
        // A run to a line looks only at its target. Breakpoints are not tested on the way, so
        // their pass counts stay, and a pending store hit waits until the stop clears it.
        if (run_to_mode) {
            if (pc != run_to) return;
            run_to = 0;
            run_to_mode = 0;
        } else if (breakpoint_write_hit) {
            // A watched store ran in the instruction before this one.
            breakpoint_write_hit = nullptr;
        } else if (!FindHit(breakpoints, pc)) {
            return;
        }
        free_running = 0;
        // Set only when a free run ends; a single step keeps the thread chosen at the last such
        // stop.
        shown_thread = kernel.threads.current;
    }

    // The stop (whatever caused it, a pending store hit is used up). Follow the PC with
    // the code view when the view was never set up, was
    // last filled by scrolling, or does not hold the PC.
    bool follow;
    if (primed != 2) {
        primed = 2;
        follow = true;
    } else if (views[0].first == 0) {
        follow = true;
    } else if (last_view != 0) {
        last_view = 0;
        follow = true;
    } else {
        // The range includes both ends, so a PC on the last line leaves the view in place and only
        // the selection moves.
        follow = pc < views[0].first || pc > views[0].last;
    }
    breakpoint_write_hit = nullptr;
    hold = follow ? 1 : 0;
    if (follow) FillCode(&pc, 0, true);
    RefreshRegisters();
    memory.Refresh(true);
    if (window_) window_->focus_code_list();
    select_pc_line(pc);
    reset_scroll_bar(views[0].first);
    changed();

    hold = 1;
    // When the application is ending, the nested loop must not be entered, since it would wait for
    // another event.
    if (quit) return;
    in_stop_ = true;
    step_ = false;
    // window_ is tested again on each turn because the event just handled may have closed the
    // window. F8 leaves free_running at 0, so the loop ends, one instruction runs and the next
    // call stops again.
    while (window_) {
        window_->wait_and_dispatch();
        if (quit || step_ || free_running || !hold) break;
    }
    in_stop_ = false;
    step_ = false;
}

void LDebuggerDlg::OnKeyDown(int virtual_key) {
    if (!window_) return;
    switch (virtual_key) {
        case VK_F4: free_running = 0; break;
        case VK_F5:
            free_running = 1;
            // F4 stops a run to a line without clearing this mode. If it stayed set, F5 would go
            // on waiting for the old target and pass over the breakpoints.
            run_to_mode = 0;
            break;
        case VK_F6:
            // Without a selected line there is no target: the key does nothing.
            if (code_selection_ < 0) break;
            // The target is compared from the next instruction on, so choosing the line at the PC
            // runs until the program comes back to it.
            run_to = line_address(code_selection_);
            run_to_mode = 1;
            free_running = 1;
            break;
        case VK_F8:
            if (in_stop_ && !free_running) step_ = true;
            break;
        default: break;
    }
}

u32 LDebuggerDlg::line_address(int index) const {
    if (index < 0 || index >= static_cast<int>(code_lines_.size())) return 0;
    // The line's text is the only record of its address. Base 16 is given explicitly, so the
    // leading zero of "08804010" does not make it octal.
    return static_cast<u32>(std::strtoul(code_lines_[index].c_str(), nullptr, 16));
}

void LDebuggerDlg::append_line(u32 address) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(address));
    code_lines_.push_back(text);
}

void LDebuggerDlg::FillCode(const u32* start, int view, bool follow) {
    const u32 s = start ? *start : current_pc();
    last_view = view;
    view_range& v = views[view];
    // With ten lines from 08804000 to 08804024, a PC of 08804028 drops the first line and appends
    // the new one, so the view becomes 08804004 to 08804028. The selection moves up with its line
    // and becomes -1 if that line was dropped.
    if (follow && view == 0 && s == v.last + 4 && s != 0 && !code_lines_.empty()) {
        // The PC stepped just past the last line: scroll by one.
        code_lines_.erase(code_lines_.begin());
        if (code_selection_ >= 0) --code_selection_;
        v.first += 4;
        append_line(s);
        v.last = s;
    } else {
        v.first = s;
        code_lines_.clear();
        code_selection_ = -1;
        for (i32 i = 0; i < lines; ++i) append_line(s + 4 * static_cast<u32>(i));
        v.last = s + 4 * static_cast<u32>(lines > 0 ? lines - 1 : 0);
    }
    // A later Scroll takes its upper address bits from views[last_view], so view 1 starts out
    // equal to view 0.
    if (view == 0) views[1] = views[0];
    changed();
}

void LDebuggerDlg::select_pc_line(u32 pc) {
    for (std::size_t i = 0; i < code_lines_.size(); ++i)
        if (line_address(static_cast<int>(i)) == pc) {
            code_selection_ = static_cast<int>(i);
            return;
        }
}

void LDebuggerDlg::SelectCodeLine(int index) {
    if (index >= -1 && index < static_cast<int>(code_lines_.size())) code_selection_ = index;
    changed();
}

void LDebuggerDlg::Go(const char* address_text) {
    char text[30] = {};
    // At most 29 characters are copied into the zeroed buffer, so the text is always terminated;
    // null gives an empty text.
    if (address_text) std::strncpy(text, address_text, sizeof text - 1);
    const u32 address = ParseNumber(text);
    FillCode(&address, 0, false);
}

void LDebuggerDlg::Scroll(scroll_code code, i32 track_position) {
    const i32 page = lines * 4;
    // The last position that still fills the page: with ten lines, page is 40 and bottom is
    // 0x1FFFFD8, which puts the last line at 0x1FFFFFC.
    const i32 bottom = CODE_SCROLL_MAX - page + 1;
    i32 pos = scroll_pos;
    switch (code) {
        case scroll_code::line_up: pos = pos - 4 < 0 ? 0 : pos - 4; break;
        case scroll_code::line_down: pos = pos + 4 > bottom ? bottom : pos + 4; break;
        case scroll_code::page_up: pos = pos - page < 0 ? 0 : pos - page; break;
        case scroll_code::page_down: pos = pos + page > bottom ? bottom : pos + page; break;
        case scroll_code::thumb_position:
        case scroll_code::thumb_track: pos = track_position; break;
        case scroll_code::top: pos = 0; break;
        case scroll_code::bottom: pos = bottom; break;
        case scroll_code::other: break;
    }
    pos &= ~3;
    if (pos == scroll_pos) return;
    scroll_pos = pos;
    // The bar covers only the low 25 bits; the rest come from the view last filled. With a first
    // line of 08804000, position 0x00804004 gives 08804004. Filling view 1 marks the lines as
    // scrolled, which makes the next stop follow the PC.
    const u32 address = static_cast<u32>(pos) | (views[last_view].first & 0xFE000000);
    FillCode(&address, 1, false);
}

bool LDebuggerDlg::CodeListKey(int virtual_key) {
    const int count = static_cast<int>(code_lines_.size());
    switch (virtual_key) {
        case VK_PRIOR: Scroll(scroll_code::page_up); return true;
        case VK_NEXT: Scroll(scroll_code::page_down); return true;
        case VK_UP:
            // Away from the top line the key is left to the list, which moves its own selection.
            if (code_selection_ != 0) return false;
            Scroll(scroll_code::line_up);
            // A refill by Scroll drops the selection, so it is put back on the edge line and a
            // repeated key goes on scrolling.
            code_selection_ = 0;
            changed();
            return true;
        case VK_DOWN:
            // In an empty list, count - 1 is -1 and would equal the "no selection" value, hence
            // the separate test for 0.
            if (count == 0 || code_selection_ != count - 1) return false;
            Scroll(scroll_code::line_down);
            code_selection_ = static_cast<int>(code_lines_.size()) - 1;
            changed();
            return true;
        default: return false;
    }
}

code_line_look LDebuggerDlg::DrawCodeLine(int index, bool selected, bool has_focus) const {
    code_line_look look;
    if (index < 0 || index >= static_cast<int>(code_lines_.size())) return look;
    look.address = line_address(index);
    // FindBreakpoint takes a list that is not const; it is used here only for a lookup.
    LBreakpointDlg& list = const_cast<LBreakpointDlg&>(breakpoints);
    const Breakpoint* bp = FindBreakpoint(list, look.address, BP_EXECUTE);
    const code_colour bp_colour =
        bp && bp->enabled ? code_colour::enabled_breakpoint : code_colour::disabled_breakpoint;
    if (selected && has_focus && look.address == current_pc()) {
        look.highlighted = true;
        look.fill = code_colour::highlight;
    } else {
        look.fill = bp ? bp_colour : code_colour::window;
        look.focus_rect = selected;
    }
    look.dot = bp != nullptr;
    look.dot_colour = bp_colour;

    // disassemble writes up to DISASM_LINE_MAX bytes, so the buffer must not be smaller. Only the
    // first two blanks split the line; later ones stay in the third column.
    char text[DISASM_LINE_MAX];
    disassemble(look.address, text);
    // Address (with its blank), word, and the rest.
    const char* p = text;
    const char* first = std::strchr(p, ' ');
    if (!first) {
        look.columns[0] = p;
        return look;
    }
    look.columns[0].assign(p, first + 1);
    p = first + 1;
    const char* second = std::strchr(p, ' ');
    if (!second) {
        look.columns[1] = p;
        return look;
    }
    look.columns[1].assign(p, second);
    look.columns[2] = second + 1;
    return look;
}

void LDebuggerDlg::Resized() {
    if (!window_) return;
    const int item = window_->code_item_height();
    lines = item > 0 ? window_->code_list_height() / item : 0;
    if (lines < 1) lines = 1;
    reset_scroll_bar(views[0].first);
    FillCode(nullptr, 0, false);
}

void LDebuggerDlg::ShowRegisterPage(int page) {
    if (page == reg_page) return;
    reg_page = page;
    // Rows and page_registers_ share their indices; RefreshRegisters relies on this when it
    // rewrites the values.
    page_registers_ = register_page_registers(page);
    register_rows_.clear();
    for (const int n : page_registers_) {
        char text[64];
        reg_text(n, text);
        const char* blank = std::strchr(text, ' ');
        const char* end = blank ? blank : text + std::strlen(text);
        register_rows_.push_back(
            {std::string(static_cast<const char*>(text), end), blank ? blank + 1 : ""});
    }
    changed();
}

void LDebuggerDlg::RefreshRegisters() {
    for (std::size_t i = 0; i < page_registers_.size() && i < register_rows_.size(); ++i)
        register_rows_[i].value = register_value_text(page_registers_[i]);

    thread_entries_.clear();
    thread_selection_ = -1;
    int current_entry = -1;
    LListNode* pos = nullptr;
    // The loop ends on the position, not on the element, so a null entry is skipped rather than
    // ending the walk.
    for (void* p = kernel.threads.First(pos); pos; p = kernel.threads.Next(&pos)) {
        psp_thread* t = static_cast<psp_thread*>(p);
        if (!t) continue;
        char text[96];
        std::snprintf(text, sizeof text, "%u - %.36s - %d", static_cast<unsigned>(t->uid), t->name,
                      t->state);
        if (t == shown_thread) thread_selection_ = static_cast<int>(thread_entries_.size());
        if (t == kernel.threads.current) current_entry = static_cast<int>(thread_entries_.size());
        thread_entries_.push_back({text, t});
    }
    // Falls back to the running thread when shown_thread is null, as after Rearm, or no longer
    // listed. It stays -1 if that thread is not listed either.
    if (thread_selection_ < 0) thread_selection_ = current_entry;
    changed();
}
