// The desktop program's window and commands under Qt's offscreen platform: the menu
// states through the emulation's states, Open and its messages, the command line, the
// recent files and their submenu, the options and their settings, accelerators and
// keys, drops, the guest's own exit and a close in the middle of a frame.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/run_loop.h"
#include "gpu/display_output.h"
#include "platform/key_state.h"
#include "shell/emulator.h"
#include "shell/frame_pacer.h"
#include "shell/qt/key_map.h"
#include "shell/qt/main_window.h"
#include "shell/qt/qt_host.h"

namespace fs = std::filesystem;

namespace {

// The macro comes from the build and names the directory that holds the built guest programs.
const std::string kGuestDir = ORU_GUEST_DIR;

std::string guest(const char* name) {
    return kGuestDir + "/" + name;
}

std::string read_file(const fs::path& p) {
    // Binary mode keeps CR LF pairs as they are, which the comparisons with Settings.ini rely on.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The window with its dialogs replaced: error boxes are recorded, the Open dialog
// answers with a prepared path (or is cancelled).
class test_window : public main_window {
public:
    using main_window::main_window;
    struct message {
        std::string text, caption;
    };
    std::vector<message> errors;
    std::string next_choice;  // empty: the dialog is cancelled
    int dialogs = 0;
    std::string dialog_dir;

    // Recording the error in place of a modal box keeps the test from blocking on a click that
    // never comes.
    void show_error(const std::string& text, const char* caption) override {
        errors.push_back({text, caption});
    }
    bool choose_program(const std::string& initial_dir, std::string* path) override {
        // Counted before the choice is looked at, so a cancelled dialog counts as well. On a
        // cancel the path is left untouched.
        ++dialogs;
        dialog_dir = initial_dir;
        if (next_choice.empty()) return false;
        *path = next_choice;
        return true;
    }
};

// Time stands still and sleeping returns at once, so frames run as fast as the machine can manage
// and the results do not depend on timing.
class no_wait_clock : public frame_clock {
public:
    std::int64_t now_ns() override { return 0; }
    void sleep_until_ns(std::int64_t) override {}
};

// Calls close() on the window after a number of instructions.
class closing_hook : public instruction_hook {
public:
    closing_hook(QWidget& w, u64 after) : window(w), left(after) {}
    void OnInstruction() override {
        // Testing left first makes the close happen once: after reaching zero the counter stays
        // there and does not wrap round to a huge number. A start value of 1 closes at the first
        // instruction, and 0 never closes.
        if (left && --left == 0) window.close();
    }
    QWidget& window;
    u64 left;
};

}  // namespace

// Qt Test calls init before and cleanup after each test slot. The machine, display, key state and
// quit flag are globals shared by the tests, so what one test leaves in them has to be cleared
// before the next one starts.
class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<emulator> emu;
    std::unique_ptr<test_window> window;
    std::unique_ptr<qt_host> host;
    no_wait_clock clock;
    fs::path start_dir;

    // Builds the program in the order its parts refer to each other: the window needs the
    // emulator, and the host needs both. The settings directory, host and presenters are set
    // before start_up, because start_up already reads the settings and with -run starts a program.
    void start(const std::vector<std::string>& args = {}) {
        emu = std::make_unique<emulator>();
        emu->settings_dir = dir->path().toStdString();
        window = std::make_unique<test_window>(*emu);
        host = std::make_unique<qt_host>(*emu, *window, clock);
        machine.host = host.get();
        machine.presenter = &display_frame_presenter();
        display_state.presenter = window.get();
        // A failure here leaves this helper and not the test that called it.
        QVERIFY(emu->start_up(*window, args));
    }
    void stop() {
        // Makes a second call harmless: commandLine and the options test stop by themselves, and
        // cleanup stops again.
        if (!emu) return;
        // Shuts down while the window and host still exist. The machine's pointers are cleared
        // next, and the objects then go in the reverse order of their creation, since the host
        // holds references to the window and the emulator.
        emu->shut_down();
        machine.host = nullptr;
        machine.presenter = nullptr;
        // The hook is a local variable of one test, so the next test must not inherit this
        // pointer.
        machine.debugger = nullptr;
        machine.attached = 0;
        host.reset();
        window.reset();
        emu.reset();
        // The close test leaves this at 1, and a later test would otherwise begin with the program
        // already ending.
        quit = 0;
    }
    bool enabled(int id) { return window->action(id)->isEnabled(); }
    // Start, Pause, Stop, Reset as the menu shows them.
    QString menu_states() {
        QString s;
        // One digit per command, 1 for enabled. "0111" means Start is grayed while Pause, Stop and
        // Reset can be used.
        for (int id : {CMD_START, CMD_PAUSE, CMD_STOP, CMD_RESET}) s += enabled(id) ? '1' : '0';
        return s;
    }
    // Gives a test its own copy of a guest program in the temporary directory, under a chosen
    // name, and returns its path. The copy disappears with the directory.
    std::string copy_guest(const char* name, const std::string& as) {
        const fs::path to = fs::path(dir->path().toStdString()) / as;
        fs::copy_file(guest(name), to, fs::copy_options::overwrite_existing);
        return to.string();
    }

private slots:
    void init() {
        // Remembered so that cleanup can put the working directory back, whatever a test or the
        // program does to it.
        start_dir = fs::current_path();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Stops here with a clear message, where otherwise each later open would fail for no
        // visible reason.
        QVERIFY2(fs::exists(guest("hello.elf")), "guest programs are not built");
    }
    void cleanup() {
        // Runs after a failed test as well. The emulator must be down before its settings
        // directory is removed, and the working directory is restored first because some systems
        // refuse to delete a directory that is in use as the current one.
        stop();
        fs::current_path(start_dir);
        // Keys still held at a test's end, such as X in the accelerator test, would otherwise
        // count as pressed in the next one.
        key_state_clear();
        dir.reset();
    }

    void windowTitleMenusAndClientArea() {
        start();
        QCOMPARE(window->windowTitle(), QString("Oru"));
        QCOMPARE(window->screen()->size(), QSize(480, 272));
        // The cast gives both sides the same pointer type, which QCOMPARE requires.
        QCOMPARE(window->centralWidget(), static_cast<QWidget*>(window->screen()));
        // Menu 1000 in order, with its separators; the emulation items start grayed.
        QStringList items;
        for (QAction* a : window->file_menu()->actions())
            items << (a->isSeparator() ? QString("-") : a->text());
        // Qt shows the part of the text after a tab in the shortcut column, so this comparison
        // covers the accelerators' labels too.
        QCOMPARE(items, QStringList({"Open...\tAlt+O", "-", "Start Emulation\tAlt+S",
                                     "Pause Emulation", "Stop Emulation", "Reset\tAlt+R", "-",
                                     "Debugger\tAlt+F2", "-", "Recent Files", "-", "&Exit"}));
        QCOMPARE(menu_states(), QString("0000"));
        QVERIFY(enabled(CMD_OPEN) && enabled(CMD_DEBUGGER) && enabled(CMD_EXIT));
        QVERIFY(window->action(CMD_LIMIT_FPS)->isChecked());
        QVERIFY(window->action(CMD_WINDOW_SIZE_1X)->isChecked());
        // The box is built but not shown, so nothing waits for an answer. The smart pointer
        // deletes it at the end of the test.
        std::unique_ptr<QMessageBox> box(window->make_info_box());
        QCOMPARE(box->text(), QString("Oru"));
        QVERIFY(!box->iconPixmap().isNull());
    }

    void menuStatesFollowTheEmulationStates() {
        start();
        QVERIFY(emu->open_program(guest("hello.elf")));
        struct step {
            int command;
            int loaded, running;
            const char* menu;  // Start, Pause, Stop, Reset
        };
        // The steps run on one emulator, and each starts from the state the one before left.
        // Reordering or removing a row changes what the later rows test.
        const step steps[] = {
            {0, 1, 0, "1000"},          // loaded and stopped
            {CMD_START, 1, 1, "0111"},  // running
            {CMD_PAUSE, 1, 0, "1000"},  // paused
            {CMD_START, 1, 1, "0111"},
            {CMD_STOP, 1, 0, "1000"},  // Stop is Pause
            {CMD_START, 1, 1, "0111"},
            {CMD_RESET, 1, 0, "1000"},         // Reset reloads the program, stopped
            {CMD_RECENT_RESET, 1, 0, "1000"},  // the submenu's "Reset" does nothing
        };
        for (const step& s : steps) {
            // Command 0 sends nothing: the first row checks the state that opening the program
            // left.
            if (s.command) emu->on_command(s.command);
            QCOMPARE(machine.loaded, s.loaded);
            QCOMPARE(machine.running, s.running);
            QCOMPARE(menu_states(), QString(s.menu));
        }
        // The emulator keeps the path in normalized form, so the expected path is normalized the
        // same way.
        QCOMPARE(emu->program_path(), fs::path(guest("hello.elf")).lexically_normal().string());
        // Frames run only while running.
        const u64 frames = machine.frames;
        // The frame count was taken while the emulation was stopped. After Start, one call of
        // run_frame has to raise it by exactly one.
        emu->on_command(CMD_START);
        run_frame(machine);
        QCOMPARE(machine.frames, frames + 1);
    }

    void openReportsWhatCannotBeReadAndACancelChangesNothingElse() {
        start();
        const std::string missing = dir->path().toStdString() + "/missing.pbp";
        QVERIFY(!emu->open_program(missing));
        QCOMPARE(window->errors.size(), size_t(1));
        // The message carries the full path. Loading failed as a whole, so the machine stays
        // empty.
        QCOMPARE(window->errors[0].text, "Unable to read " + missing);
        QCOMPARE(window->errors[0].caption, std::string("Oru Emulator"));
        QCOMPARE(machine.loaded, 0);

        // Open asks with the dialog, starting in the program's directory.
        window->next_choice = guest("hello.elf");
        emu->on_command(CMD_OPEN);
        QCOMPARE(window->dialogs, 1);
        QCOMPARE(machine.loaded, 1);
        // Starts the program so that the cancel below meets a running machine, which is where the
        // menu states 0111 come from.
        emu->on_command(CMD_START);
        // A cancelled dialog: the machine is reset and empty, no message, and the menu
        // keeps its states.
        window->next_choice.clear();
        emu->on_command(CMD_OPEN);
        // The directory offered is that of the program opened just before, not that of the missing
        // file.
        QCOMPARE(window->dialog_dir, fs::path(kGuestDir).lexically_normal().string());
        QCOMPARE(machine.loaded, 0);
        // The one message still recorded is the one about the missing file.
        QCOMPARE(window->errors.size(), size_t(1));
        QCOMPARE(menu_states(), QString("0111"));
    }

    void commandLine() {
        struct row {
            std::vector<std::string> args;
            int loaded, running;
            const char* error;  // null: no message
        };
        // The option must match exactly: capitals or a missing hyphen give the other message. With
        // -run alone the path is empty, so "Unable to read " ends right after its space.
        const row rows[] = {
            {{"-run", guest("hello.elf")}, 1, 1, nullptr},  // starts at once
            {{"-run"}, 0, 0, "Unable to read "},            // nothing after the text
            {{"-RUN", guest("hello.elf")}, 0, 0, "Command line parameter not recognized"},
            {{"run", guest("hello.elf")}, 0, 0, "Command line parameter not recognized"},
            {{}, 0, 0, nullptr},
        };
        for (const row& r : rows) {
            start(r.args);
            QCOMPARE(machine.loaded, r.loaded);
            QCOMPARE(machine.running, r.running);
            if (r.error) {
                QCOMPARE(window->errors.size(), size_t(1));
                QCOMPARE(window->errors[0].text, std::string(r.error));
                QCOMPARE(window->errors[0].caption, std::string("Oru Emulator"));
            } else {
                QVERIFY(window->errors.empty());
            }
            // Testing running is enough, because each row has the same value for loaded and
            // running. No program is left loaded and stopped.
            QCOMPARE(menu_states(), QString(r.running ? "0111" : "0000"));
            // Each row needs a fresh emulator and window, since the arguments are handled once, in
            // start_up.
            stop();
        }
    }

    void recentFilesAndTheirSubmenu() {
        start();
        window->fill_recent_menu();
        QCOMPARE(window->recent_menu()->actions().size(), 1);  // "Reset" alone
        QCOMPARE(window->recent_menu()->actions()[0]->text(), QString("Reset"));

        std::vector<std::string> paths;
        // Eleven files for a list that holds ten, so the last open has to push out the first.
        for (int i = 0; i < 11; ++i)
            paths.push_back(copy_guest("hello.elf", "p" + std::to_string(i) + ".elf"));
        QVERIFY(emu->open_program(paths[0]));
        QVERIFY(emu->open_program(paths[0]));  // already listed: not added again
        QCOMPARE(emu->recent_files().Count(), 1);
        for (int i = 1; i < 11; ++i) QVERIFY(emu->open_program(paths[i]));
        QCOMPARE(emu->recent_files().Count(), 10);  // the eleventh dropped the oldest
        QVERIFY(!emu->recent_files().FindString(paths[0].c_str()));

        window->fill_recent_menu();
        window->fill_recent_menu();  // rebuilt each time it opens, never appended to
        const QList<QAction*> items = window->recent_menu()->actions();
        // "Reset", a separator and ten files make 12 entries. Filling the menu twice without
        // clearing it would give more.
        QCOMPARE(items.size(), 12);
        QCOMPARE(items[0]->text(), QString("Reset"));
        QVERIFY(items[1]->isSeparator());
        for (int k = 0; k < 10; ++k)  // newest first
            QCOMPARE(items[2 + k]->text().toStdString(), paths[10 - k]);
        // The command numbers run against the order on screen: 15009 is the newest entry at the
        // top and 15000 the oldest at the bottom. The file at position k of the menu is paths[10 -
        // k], so k = 0 shows p10 and k = 9 shows p1.
        QCOMPARE(window->action(15009), items[2]);
        QCOMPARE(window->action(15000), items[11]);

        items[11]->trigger();  // the oldest entry still listed
        // p0 has been dropped, so the oldest entry left is p1.
        QCOMPARE(emu->program_path(), paths[1]);
        QCOMPARE(machine.loaded, 1);
        emu->on_command(CMD_RECENT_LAST);  // names no entry: nothing happens
        QCOMPARE(emu->program_path(), paths[1]);
    }

    void optionsAreSavedBesideAnUnchangedRecentSection() {
        const fs::path ini = fs::path(dir->path().toStdString()) / "Settings.ini";
        const std::string recent =
            "[Oru_Settings_RecentFile]\r\nFile0=,1,/games/a.pbp\r\nFile1=,1,/games/b.pbp\r\n"
            "File2=,1,\r\nFile3=,1,\r\nFile4=,1,\r\nFile5=,1,\r\nFile6=,1,\r\nFile7=,1,\r\n"
            "File8=,1,\r\nFile9=,1,\r\n";
        {
            // The inner block closes the stream, so the bytes are on disk before start reads them.
            std::ofstream out(ini, std::ios::binary);
            out << recent;
        }
        start();
        // Ten entries are stored but eight are empty, and empty ones do not count as recent files.
        QCOMPARE(emu->recent_files().Count(), 2);
        emu->on_command(CMD_LIMIT_FPS);
        // Window size commands are consecutive, so 1X + 2 selects three times the size and is
        // stored as 3. The toggle before it turns the default frame limit off, stored as 0.
        emu->on_command(CMD_WINDOW_SIZE_1X + 2);
        stop();
        const std::string text = read_file(ini);
        // A search from the end that may begin no later than position 0 succeeds just when the
        // text starts with the section. The options have to come after it without changing a byte
        // of it.
        QVERIFY2(text.rfind(recent, 0) == 0, text.c_str());
        QVERIFY(text.find("[Oru_Settings_Options]\r\n") != std::string::npos);
        QVERIFY(text.find("LimitFps=,4,00000000\r\n") != std::string::npos);
        QVERIFY(text.find("WindowSize=,4,00000003\r\n") != std::string::npos);

        // A new emulator and window read the file back, so the values checked below cannot be
        // leftovers in memory.
        start();
        QVERIFY(!emu->options().limit_60_fps);
        QCOMPARE(emu->options().window_size, 3);
        QVERIFY(!window->action(CMD_LIMIT_FPS)->isChecked());
        QVERIFY(window->action(CMD_WINDOW_SIZE_1X + 2)->isChecked());
        // Three times 480 by 272 is 1440 by 816.
        QCOMPARE(window->screen()->size(), QSize(1440, 816));
    }

    void windowSizeScalesThePictureByWholePixels() {
        start();
        std::vector<std::uint32_t> pixels(480 * 272, 0);
        // The pixel at column 1, row 1, which is index 481. It has neighbours on all sides, so a
        // shift in any direction would show.
        pixels[1 * 480 + 1] = 0x00FFFFFF;
        // Presented once, before the size changes. The window has to keep the picture to draw it
        // again at each new size.
        window->present_image(pixels.data(), 480, 272);
        for (int n = 1; n <= 4; ++n) {
            emu->on_command(CMD_WINDOW_SIZE_1X + n - 1);
            QCOMPARE(window->screen()->size(), QSize(480 * n, 272 * n));
            QVERIFY(window->action(CMD_WINDOW_SIZE_1X + n - 1)->isChecked());
            const QImage shot = window->screen()->grab().toImage();
            // This holds at a device pixel ratio of 1, since a grab is measured in device pixels.
            QCOMPARE(shot.size(), QSize(480 * n, 272 * n));
            // The white pixel covers exactly its n x n block; its neighbours stay black.
            for (int y = 0; y < 3 * n; ++y)
                for (int x = 0; x < 3 * n; ++x) {
                    // At n = 2 the white block is columns 2 and 3 of rows 2 and 3, within the 6 by
                    // 6 pixels compared. Smoothing would leave gray at its edges and fail the
                    // test.
                    const bool inside = x >= n && x < 2 * n && y >= n && y < 2 * n;
                    // The mask drops the alpha byte, so the colours alone are compared.
                    QCOMPARE(shot.pixel(x, y) & 0xFFFFFFu, inside ? 0xFFFFFFu : 0u);
                }
        }
    }

    void acceleratorsAndKeys() {
        start();
        window->activateWindow();
        // Shortcuts work in the active window, so a key sent earlier could be lost.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Keys are sent to the native window and not to a widget, so they pass through Qt's
        // shortcut handling as real ones do.
        QWindow* w = window->windowHandle();
        QTest::keyClick(w, Qt::Key_S, Qt::AltModifier);  // Start is grayed: nothing
        QCOMPARE(machine.running, 0);
        window->next_choice = guest("hello.elf");
        QTest::keyClick(w, Qt::Key_O, Qt::AltModifier);  // Open, not the Options menu
        QCOMPARE(window->dialogs, 1);
        QCOMPARE(machine.loaded, 1);
        QTest::keyClick(w, Qt::Key_S, Qt::AltModifier);
        QCOMPARE(machine.running, 1);
        // Reset reloads the program and leaves it stopped, so loaded stays 1 while running drops
        // to 0.
        QTest::keyClick(w, Qt::Key_R, Qt::AltModifier);
        QCOMPARE(machine.running, 0);
        QCOMPARE(machine.loaded, 1);

        // Keys feed the key-state array the pad reads.
        QTest::keyPress(w, Qt::Key_8, Qt::KeypadModifier);
        QCOMPARE(int(key_state[0x68]), int(KEY_STATE_DOWN));
        // Pressed while keypad 8 is still down. The checks after the release show that each key
        // has its own entry and that letting go of one does not clear the other.
        QTest::keyPress(w, Qt::Key_X);
        QCOMPARE(int(key_state[0x58]), int(KEY_STATE_DOWN));
        QTest::keyRelease(w, Qt::Key_8, Qt::KeypadModifier);
        QCOMPARE(int(key_state[0x68]), 0);
        QCOMPARE(int(key_state[0x58]), int(KEY_STATE_DOWN));
    }

    // A keypad key arrives as a digit or as an arrow, depending on Num Lock, and both must give
    // the same code: 8 and Up on the keypad are 0x68. Without the keypad modifier the same keys
    // are different ones, 0x38 for 8 and 0x25 for Left. A key with no code gives 0.
    void keyMap() {
        struct row {
            int key;
            Qt::KeyboardModifiers mods;
            int vk;
        };
        const row rows[] = {
            {Qt::Key_8, Qt::KeypadModifier, 0x68},
            {Qt::Key_Up, Qt::KeypadModifier, 0x68},
            {Qt::Key_4, Qt::KeypadModifier, 0x64},
            {Qt::Key_Left, Qt::KeypadModifier, 0x64},
            {Qt::Key_6, Qt::KeypadModifier, 0x66},
            {Qt::Key_2, Qt::KeypadModifier, 0x62},
            {Qt::Key_Clear, Qt::KeypadModifier, 0x65},
            {Qt::Key_Enter, Qt::KeypadModifier, 0x0D},
            {Qt::Key_Return, {}, 0x0D},
            {Qt::Key_Shift, Qt::ShiftModifier, 0x10},
            {Qt::Key_A, {}, 0x41},
            {Qt::Key_W, Qt::ShiftModifier, 0x57},
            {Qt::Key_Left, {}, 0x25},
            {Qt::Key_Down, {}, 0x28},
            {Qt::Key_8, {}, 0x38},
            {Qt::Key_F2, {}, 0x71},
            {Qt::Key_PageDown, {}, 0x22},
            {Qt::Key_Tab, {}, 0x09},
            {Qt::Key_Eacute, {}, 0},
        };
        for (const row& r : rows) QCOMPARE(virtual_key(r.key, r.mods), r.vk);
    }

    void droppedProgramFilesOpen() {
        start();
        QVERIFY(!window->open_dropped(
            QString::fromStdString(dir->path().toStdString() + "/notes.txt")));
        QCOMPARE(machine.loaded, 0);
        // The extension is matched without regard to case, so a file named HELLO.ELF is accepted
        // where notes.txt was refused.
        const std::string upper = copy_guest("hello.elf", "HELLO.ELF");
        QVERIFY(window->open_dropped(QString::fromStdString(upper)));
        QCOMPARE(machine.loaded, 1);
        QCOMPARE(machine.running, 0);  // as Open leaves it
    }

    void theGuestsExitStopsTheEmulationAndKeepsTheWindow() {
        const std::string program = copy_guest("exit_game.elf", "exit_game.elf");
        start({"-run", program});
        QCOMPARE(machine.running, 1);
        // The limit of 600 frames turns a guest that never exits into a failed check below and not
        // into a test that hangs.
        for (int i = 0; i < 600 && machine.running; ++i) run_frame(machine);
        QCOMPARE(machine.running, 0);
        QCOMPARE(machine.loaded, 1);
        // The guest's exit stops the emulation but does not ask the program to end. The file stays
        // loaded, so Start is available again.
        QCOMPARE(quit, 0);
        QVERIFY(window->isVisible());
        QCOMPARE(menu_states(), QString("1000"));
    }

    void closingTheWindowDuringAFrameEndsIt() {
        start({"-run", guest("hello.elf")});
        // Closes the window at the 1000th instruction, well inside the frame, from within the
        // machine's own loop. This is how a close event can arrive during emulation.
        closing_hook hook(*window, 1000);
        machine.debugger = &hook;
        machine.attached = 1;
        const u64 before = machine.instructions;
        run_frame(machine);
        QCOMPARE(quit, 1);
        // The close raises the line counter past any limit, which ends the frame without a
        // separate test of the quit flag at each instruction.
        QVERIFY(machine.line_count >= CLOSE_MARK);  // every later line found its limit passed
        QCOMPARE(machine.instructions - before, u64(1000));  // nothing ran after the close
        QVERIFY(!window->isVisible());
        // With quit already set the loop has nothing to do. If it ignored the flag, the test would
        // hang here.
        run_loop(machine);  // returns at once
    }
};

// Supplies a main that creates the QApplication and runs the slots. The generated moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
