#pragma once

// The debugger's logic, LDebuggerDlg: the hook the run loop calls before every
// instruction while the debugger window is open, the stop with its nested event loop,
// the keys F4 (stop), F5 (run), F6 (run to the selected line) and F8 (step), the code
// view's lines and views, the register pages and the thread box. It keeps the state of
// the window's views (lines, selection, scroll bar, rows, thread entries) as plain
// data; the Qt window draws that data and reports the user's actions back. No Qt here,
// so all of it runs under tests without a display.

#include <string>
#include <vector>

#include "core/run_loop.h"
#include "core/types.h"
#include "debugger/breakpoint_list.h"
#include "debugger/memory_view.h"
#include "debugger/scroll_code.h"

class psp_thread;

// Virtual-key codes of the debugger's keys.
inline constexpr int VK_F4 = 0x73;
inline constexpr int VK_F5 = 0x74;
inline constexpr int VK_F6 = 0x75;
inline constexpr int VK_F8 = 0x77;
inline constexpr int VK_PRIOR = 0x21;  // Page Up
inline constexpr int VK_NEXT = 0x22;   // Page Down
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_DOWN = 0x28;

// The code scroll bar's range: one 32 MiB window of addresses.
inline constexpr i32 CODE_SCROLL_MAX = 0x1FFFFFF;

// What the logic needs of its window.
class debugger_window_port {
public:
    virtual ~debugger_window_port() = default;
    // The code list's height and its item height, in pixels.
    virtual int code_list_height() = 0;
    virtual int code_item_height() = 0;
    // The views' data changed: repaint them from the logic's state.
    virtual void views_changed() = 0;
    virtual void focus_code_list() = 0;
    virtual void bring_to_top() = 0;
    // Destroys the window (the logic has already detached).
    virtual void destroy_window() = 0;
    // One turn of the stop's nested loop: wait for an event and handle it (key-downs
    // come back through OnKeyDown).
    virtual void wait_and_dispatch() = 0;
};

// How DrawCodeLine draws a line.
enum class code_colour { window, highlight, enabled_breakpoint, disabled_breakpoint };
struct code_line_look {
    u32 address = 0;
    bool highlighted = false;                // selected, focused and at the PC: highlight colours
    code_colour fill = code_colour::window;  // the text area right of the 12-pixel margin
    bool focus_rect = false;                 // selected (and not highlighted)
    bool dot = false;                        // a breakpoint: a 7 x 7 circle at x = 2
    code_colour dot_colour = code_colour::enabled_breakpoint;
    // The disassembled line in three columns, drawn at x = 18, 78 and 138.
    std::string columns[3];
};
inline constexpr int CODE_MARGIN = 12;
inline constexpr int CODE_COLUMN_X[3] = {18, 78, 138};
inline constexpr int CODE_DOT_SIZE = 7;
inline constexpr int CODE_DOT_X = 2;

inline constexpr int REGISTER_PAGES = 10;
// "Integer Registers", "FPU Registers", "VFPU Registers - 0" ... "VFPU Registers - 7".
const char* register_page_name(int page);
// The register numbers of a page (35, 32 or 16 rows).
std::vector<int> register_page_registers(int page);

class LDebuggerDlg : public instruction_hook {
public:
    LDebuggerDlg();
    ~LDebuggerDlg() override;
    LDebuggerDlg(const LDebuggerDlg&) = delete;
    LDebuggerDlg& operator=(const LDebuggerDlg&) = delete;

    // Creates the window through the factory (or brings it to the top) and attaches.
    void OpenWindow();
    // After a reset or a program load: the program stops before its next
    // instruction, the views start at the PC. Nothing while the window is closed.
    void Rearm();
    void OnInstruction() override;
    void OnKeyDown(int virtual_key);
    // The window's frame was closed or its Exit command chosen: detach, the program
    // runs on without the hook.
    void Close();
    // The application ends: the window closes, the breakpoint list is written back to
    // its file (asking for a name when it has none) and emptied.
    void Shutdown();

    // The window's creation, once it exists (the factory's window calls it).
    void WindowCreated(debugger_window_port* window);
    bool is_open() const { return window_ != nullptr; }

    // Code view.
    void FillCode(const u32* start, int view, bool follow);
    void Go(const char* address_text);  // the Go button with the address box's text
    void Scroll(scroll_code code, i32 track_position = 0);
    // A key inside the code list before the list handles it; true when consumed.
    bool CodeListKey(int virtual_key);
    void SelectCodeLine(int index);
    code_line_look DrawCodeLine(int index, bool selected, bool has_focus) const;
    // The window was resized: recompute the lines, reset the bar, refill at the PC.
    void Resized();

    // Registers and threads.
    void ShowRegisterPage(int page);
    void RefreshRegisters();

    // The view state the window draws.
    struct register_row {
        std::string name, value;
    };
    struct thread_entry {
        std::string text;
        psp_thread* thread = nullptr;
    };
    const std::vector<std::string>& code_lines() const { return code_lines_; }
    int code_selection() const { return code_selection_; }
    u32 line_address(int index) const;
    const std::vector<register_row>& register_rows() const { return register_rows_; }
    int register_page() const { return reg_page; }
    const std::vector<thread_entry>& thread_entries() const { return thread_entries_; }
    int thread_selection() const { return thread_selection_; }
    i32 scroll_page() const { return lines * 4; }

    // Fields of the debugger, as the window and the tests see them.
    u32 attached = 0;
    i32 free_running = 0;
    i32 hold = 0;
    i32 scroll_pos = 0;
    u32 run_to = 0;
    struct view_range {
        u32 first = 0, last = 0;
    } views[2];
    i32 lines = 0;
    i32 primed = 0;
    i32 last_view = 0;
    i32 run_to_mode = 0;
    i32 reg_page = -1;
    psp_thread* shown_thread = nullptr;
    LBreakpointDlg breakpoints;
    LMemoryViewDlg memory;

    // Makes the window (the Qt shell sets it); the window calls WindowCreated.
    using window_factory = void (*)(LDebuggerDlg& debugger, void* user);
    window_factory create_window = nullptr;
    void* create_window_user = nullptr;
    // The run state the hook drives (the machine by default; tests give their own).
    run_state* state = &machine;

private:
    void attach(bool on);
    void reset_scroll_bar(u32 position);
    void append_line(u32 address);
    void select_pc_line(u32 pc);
    void changed();

    debugger_window_port* window_ = nullptr;
    std::vector<std::string> code_lines_;
    int code_selection_ = -1;
    std::vector<register_row> register_rows_;
    std::vector<int> page_registers_;
    std::vector<thread_entry> thread_entries_;
    int thread_selection_ = -1;
    bool in_stop_ = false;
    bool step_ = false;  // F8 inside a stop: the nested loop ends
};
