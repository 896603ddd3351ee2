/*
 * Drives the emulated machine for the desktop window: brings its parts up, loads programs, carries
 * out menu commands and tears everything down. Commands and the command line both end in load,
 * which expects a machine that has just been reset and then sets the loaded and running flags.
 * Those flags live in the global machine state; update_menu turns them into cached item states
 * that the window reads back. Settings are read once in start_up and written once in shut_down.
 */
#include "shell/emulator.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "gpu/display_output.h"
#include "gpu/ge_system_functions.h"
#include "gpu/gl_backend.h"
#include "kernel/kernel.h"
#include "kernel/system_services.h"
#include "loader/program_boot.h"
#include "platform/gl_context.h"
#include "platform/key_state.h"
#include "shell/recent_files.h"

emulator* active_emulator = nullptr;

namespace {

// The hook receives no object, so it finds the emulator through the global, which is null once
// shut_down has run.
void exit_game_hook(u32) {
    if (active_emulator) active_emulator->guest_exited();
}

// The user's path as an absolute one, so that Reset and the recent files still find
// it after the current directory moved to another program's folder.
std::string absolute_path(const std::string& path) {
    // With an error code, absolute reports failure instead of throwing, and the path is then kept
    // as given. Normalising works on the text alone: "/a/b/../c" becomes "/a/c".
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// The text before the last '/', empty when there is none.
std::string directory_of(const std::string& path) {
    // "/games/x/boot" gives "/games/x"; an empty result makes load leave the current directory
    // alone.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void reset_machine() {
    machine.loaded = 0;
    machine.running = 0;
    cpu_reset();
    reset_gpu();
    audio_reset();
    mem_clear();
    kernel_reset(kernel);
}

emulator::emulator() = default;

// Clears the global only if it still points here, so another emulator that has since taken it over
// stays reachable.
emulator::~emulator() {
    if (active_emulator == this) active_emulator = nullptr;
}

void emulator::attach_messages(settings_store& store) {
    // The lambda captures nothing: the object arrives through message_user, and ui_ is read when a
    // message comes, not when the store is set up.
    store.message = [](void* user, const char* text, const char* caption) {
        emulator* self = static_cast<emulator*>(user);
        if (self->ui_) self->ui_->show_error(text, caption);
    };
    store.message_user = this;
}

// A failed step returns without undoing the earlier ones. The flags gl_open_, memory_ and kernel_
// record what was set up, and shut_down releases just that.
bool emulator::start_up(shell_ui& ui, const std::vector<std::string>& args) {
    ui_ = &ui;
    active_emulator = this;
    cpu_power_on();
    if (!ui.create_window()) return false;
    // Without OpenGL the program still runs: the frame buffer shows, the GE's own
    // picture stays empty.
    std::string gl_message;
    gl_open_ = gl_context_open(&gl_message);
    if (gl_open_)
        gl_backend_install();
    else
        std::fprintf(stderr, "oru: no OpenGL context (%s); the GE picture stays empty\n",
                     gl_message.c_str());
    reset_gpu();
    if (!mem_alloc()) {
        ui.show_error("Unable to allocate the guest memory", kErrorCaption);
        return false;
    }
    memory_ = true;
    kernel_attach();
    install_module_handlers();
    install_gpu_handlers();
    kernel_exit_game = exit_game_hook;
    kernel_ = true;
    key_state_clear();

    // A directory set before start-up is kept.
    if (settings_dir.empty())
        settings_dir = settings_directory(executable_directory(), settings_env_from_process());
    settings_store store(settings_dir);
    attach_messages(store);
    recent_files_load(recent_files_, store);
    options_ = options_load(store);
    active_pad_bindings = bindings_load(store);
    store.close_store();

    update_menu();
    ui.show_window();
    // Comes last because it may load a program, which adds to the recent files read above and may
    // need the window for an error box.
    run_command_line(args);
    return true;
}

void emulator::shut_down() {
    // ui_ is null before start_up and after shut_down, so nothing is saved then. The block ends
    // the store's life before the teardown starts.
    if (ui_ && !settings_dir.empty()) {
        settings_store store(settings_dir);
        attach_messages(store);
        recent_files_save(recent_files_, store);
        options_save(store, options_);
        bindings_save(store, active_pad_bindings);
    }
    // The debugger goes before the kernel: its window closes and its breakpoint list
    // is written back to its file.
    debugger.Shutdown();
    if (kernel_) {
        // Unhooked first, so that nothing during the kernel's reset can call back into
        // guest_exited. The kernel also goes while guest memory is still allocated.
        kernel_exit_game = nullptr;
        kernel_reset(kernel);
        kernel_detach();
        kernel_ = false;
    }
    if (memory_) {
        mem_free();
        memory_ = false;
    }
    machine.loaded = 0;
    machine.running = 0;
    display_state.presenter = nullptr;
    if (gl_open_) {
        gl_context_close();
        gl_open_ = false;
    }
    if (active_emulator == this) active_emulator = nullptr;
    ui_ = nullptr;
}

void emulator::reset() {
    reset_machine();
    debugger.Rearm();
}

// On failure it returns before touching the program path, directory or recent list, so they still
// describe the last program that loaded.
bool emulator::load(const std::string& path, bool run) {
    u32 gp = 0;
    // The 64-bit result leaves room for both outcomes: an entry such as 0x88000000 stays positive,
    // and a negative value means failure.
    const i64 entry = load_program(kernel, path.c_str(), &gp);
    if (entry < 0) {
        if (ui_) ui_->show_error(kUnableToRead + path, kErrorCaption);
        return false;
    }
    // Must be worked out before the chdir below, since a relative path is resolved against the
    // current directory.
    program_path_ = absolute_path(path);
    program_dir_ = directory_of(program_path_);
    recent_files_add(recent_files_, program_path_.c_str());
    boot_threads(kernel, static_cast<u32>(entry), gp);
    // Guest files are the program's own: they are looked up beside it.
    if (!program_dir_.empty() && chdir(program_dir_.c_str()) != 0)
        std::fprintf(stderr, "oru: cannot enter %s\n", program_dir_.c_str());
    machine.loaded = 1;
    machine.running = run ? 1 : 0;
    debugger.Rearm();  // the views start at the program's entry
    update_menu();
    return true;
}

bool emulator::open_program(const std::string& path) {
    // The reset precedes the dialog, so cancelling leaves no program loaded.
    reset();
    std::string chosen = path;
    if (chosen.empty()) {
        if (!ui_ || !ui_->choose_program(program_dir_, &chosen)) return false;
    }
    load(chosen, false);
    return machine.loaded != 0;
}

// "-run game" loads the program and starts it at once, whereas open_program leaves it stopped.
void emulator::run_command_line(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return;
    if (args[0] != "-run") {
        if (ui_) ui_->show_error(kBadParameter, kErrorCaption);
        return;
    }
    reset();
    load(args.size() > 1 ? args[1] : std::string(), true);
}

void emulator::on_command(int id) {
    switch (id) {
        case CMD_EXIT: request_close(machine); return;
        case CMD_OPEN: open_program(std::string()); return;
        case CMD_START:
            machine.running = 1;
            update_menu();
            return;
        case CMD_PAUSE:
        case CMD_STOP:
            machine.running = 0;
            update_menu();
            return;
        case CMD_RESET:
            reset();
            // The path outlives reset, which clears only the machine and re-arms the debugger, so
            // the same program is loaded again, stopped at its entry.
            if (!program_path_.empty()) open_program(program_path_);
            update_menu();
            return;
        case CMD_DEBUGGER: debugger.OpenWindow(); return;
        case CMD_INFO:
            if (ui_) ui_->show_info();
            return;
        case CMD_LIMIT_FPS:
            // Option changes stay in memory until shut_down writes them.
            options_.limit_60_fps = !options_.limit_60_fps;
            if (ui_) ui_->menu_changed();
            return;
        case CMD_SOUND:
            options_.sound = !options_.sound;
            if (ui_) ui_->menu_changed();
            return;
        default: break;
    }
    if (id >= CMD_WINDOW_SIZE_1X && id <= CMD_WINDOW_SIZE_4X) {
        // Id 63 gives 63 - 61 + 1 = 3, a triple-size window.
        options_.window_size = id - CMD_WINDOW_SIZE_1X + 1;
        if (ui_) ui_->menu_changed();
    } else if (id >= CMD_RECENT_FIRST && id <= CMD_RECENT_LAST) {
        // An id past the list's end names no file and does nothing.
        const LString* entry = recent_files_.GetString(static_cast<u32>(id - 14999));
        // Id 15002 is entry 3. The text is copied into a temporary string for the call, so load
        // can change the list while the path is in use.
        if (entry && !entry->IsEmpty()) open_program(entry->GetText());
    }
}

void emulator::update_menu() {
    // Item states are a snapshot, so code that changes loaded or running has to call this
    // afterwards. With nothing loaded both are false.
    menu_start_ = machine.loaded && !machine.running;
    menu_running_ = machine.loaded && machine.running;
    if (ui_) ui_->menu_changed();
}

void emulator::guest_exited() {
    // loaded stays set, so the menu offers Start again after the guest ends.
    machine.running = 0;
    end_frame(machine);
    update_menu();
}

bool emulator::item_enabled(int id) const {
    switch (id) {
        case CMD_START: return menu_start_;
        case CMD_PAUSE:
        case CMD_STOP:
        case CMD_RESET: return menu_running_;
        default: return true;
    }
}

std::vector<recent_menu_item> emulator::recent_menu() const {
    std::vector<recent_menu_item> items;
    items.push_back({CMD_RECENT_RESET, "Reset"});
    LStringList& list = const_cast<LStringList&>(recent_files_);
    const int n = list.Count();
    if (n == 0) return items;
    items.push_back({0, std::string()});
    // Counts down because the newest entry has the highest number. Three entries get ids 15002,
    // 15001 and 15000, which on_command maps back to 3, 2 and 1.
    for (int k = n; k >= 1; --k) {
        const LString* entry = list.GetString(static_cast<u32>(k));
        items.push_back({CMD_RECENT_FIRST - 1 + k, entry ? entry->GetText() : ""});
    }
    return items;
}
