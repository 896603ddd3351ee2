#pragma once

// The application object: the one owner of the machine's parts for the desktop
// program, its start-up and shut-down, the commands of the main menu, the command line
// and the menu's states. The machine itself (processor, memory, kernel, graphics) is
// the core's global state; this object decides when each part is set up, reset and
// torn down, in the order the window program needs. No Qt here: the window is reached
// through `shell_ui`, so the whole command logic runs under tests without a display.

#include <string>
#include <vector>

#include "debugger/debugger.h"
#include "foundation/lstring.h"
#include "shell/settings_store.h"

// Menu and accelerator command ids of the main window.
enum menu_command : int {
    CMD_EXIT = 1,
    CMD_OPEN = 2,
    CMD_START = 3,
    CMD_PAUSE = 4,
    CMD_STOP = 5,
    CMD_RESET = 6,
    CMD_DEBUGGER = 7,
    CMD_RECENT_RESET = 8,  // the recent-files submenu's first item; does nothing
    CMD_INFO = 50,
    // Options of the desktop program: pacing and the window's scale.
    CMD_LIMIT_FPS = 60,
    CMD_WINDOW_SIZE_1X = 61,  // 61-64: 1x to 4x
    CMD_WINDOW_SIZE_4X = 64,
    CMD_SOUND = 65,            // the guest's sound on or off
    CMD_CONTROLS = 66,         // the Controls dialog (the window opens it)
    CMD_RECENT_FIRST = 15000,  // entry k (1-based) of the list is 14999 + k
    CMD_RECENT_LAST = 15010,
};

inline constexpr const char* kErrorCaption = "Oru Emulator";
inline constexpr const char* kUnableToRead = "Unable to read ";
inline constexpr const char* kBadParameter = "Command line parameter not recognized";

// What the application object asks of its window.
class shell_ui {
public:
    virtual ~shell_ui() = default;
    // Builds the window with its menu (not yet shown). False: start-up stops.
    virtual bool create_window() = 0;
    virtual void show_window() = 0;
    // An error box with the error icon.
    virtual void show_error(const std::string& text, const char* caption) = 0;
    // The Open dialog, starting in initial_dir; false when cancelled.
    virtual bool choose_program(const std::string& initial_dir, std::string* path) = 0;
    // The menu's item states or the options changed: the window reads them back.
    virtual void menu_changed() = 0;
    virtual void show_info() = 0;
};

// One item of the recent-files submenu as the window builds it.
struct recent_menu_item {
    int command = 0;  // 0: a separator
    std::string text;
};

// The reset that open, Reset and the command line share: stop, processor, graphics,
// audio channels, guest memory, kernel (the window program re-arms its debugger
// after it).
void reset_machine();

class emulator {
public:
    emulator();
    ~emulator();
    emulator(const emulator&) = delete;
    emulator& operator=(const emulator&) = delete;

    // Start-up in order: processor power-on, the window, the GL context, guest memory
    // and the kernel, the recent files and options, showing the window, the command
    // line (args: argv[1] onwards). False when a step fails (the window program then
    // ends after telling why).
    bool start_up(shell_ui& ui, const std::vector<std::string>& args);
    // Saves the recent files and options, then tears the machine down in reverse
    // order. Safe to call once after start_up, whatever it returned.
    void shut_down();

    // Resets and loads a program; with an empty path, asks for one first. Returns
    // whether a program is loaded (and left stopped).
    bool open_program(const std::string& path);
    void run_command_line(const std::vector<std::string>& args);
    void on_command(int id);
    void update_menu();
    void reset();  // reset_machine and the debugger's re-arm

    // The guest ended itself: the emulation stops as Stop does, this frame included.
    void guest_exited();

    // Item states of the emulation commands (3-6) as update_menu last set them.
    bool item_enabled(int id) const;
    // The recent-files submenu: "Reset", then, when there are entries, a separator and
    // the entries newest first.
    std::vector<recent_menu_item> recent_menu() const;

    const std::string& program_path() const { return program_path_; }
    const std::string& program_dir() const { return program_dir_; }
    LStringList& recent_files() { return recent_files_; }
    const shell_options& options() const { return options_; }
    // The settings file's directory; tests point it at a directory of their own.
    std::string settings_dir;
    // The debugger; its window opens with the Debugger command.
    LDebuggerDlg debugger;
    // Whether the GE has an OpenGL context (without one the frame buffer still shows).
    bool has_gl() const { return gl_open_; }

private:
    bool load(const std::string& path, bool run);
    // The store's messages (its SetEndOfFile box) go to the window's error box.
    void attach_messages(settings_store& store);

    shell_ui* ui_ = nullptr;
    std::string program_path_;
    std::string program_dir_;
    LStringList recent_files_;
    shell_options options_;
    bool menu_start_ = false;
    bool menu_running_ = false;  // Pause, Stop and Reset
    bool memory_ = false;
    bool kernel_ = false;
    bool gl_open_ = false;
};

// The one application object of the window program (the exit hook reaches it).
extern emulator* active_emulator;
