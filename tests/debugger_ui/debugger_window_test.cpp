// The debugger window inside the desktop program, under Qt's offscreen platform: the
// Debugger command opens it and stops the program; keys reach it through the
// program's key filter; its controls show and drive the debugger's state; closing it
// lets the program run on.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <memory>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "debugger/breakpoints.h"
#include "debugger/ui/debugger_window.h"
#include "gpu/display_output.h"
#include "shell/emulator.h"
#include "shell/frame_pacer.h"
#include "shell/qt/main_window.h"
#include "shell/qt/qt_host.h"

namespace {

constexpr u32 kCode = 0x08804000;

u32 ADDIU(u32 rt, u32 rs, u32 imm) {
    return (9u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}

class quiet_window : public main_window {
public:
    using main_window::main_window;
    void show_error(const std::string&, const char*) override {}
    bool choose_program(const std::string&, std::string*) override { return false; }
};

class no_wait_clock : public frame_clock {
public:
    std::int64_t now_ns() override { return 0; }
    void sleep_until_ns(std::int64_t) override {}
};

}  // namespace

class DebuggerWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<emulator> emu;
    std::unique_ptr<quiet_window> window;
    std::unique_ptr<qt_host> host;
    no_wait_clock clock;
    // Actions run one by one inside the stops' nested loops.
    std::vector<std::function<void()>> script;
    size_t next = 0;

    debugger_window* dbg_window() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<debugger_window*>(w); d && d->isVisible()) return d;
        return nullptr;
    }
    // Schedules the script: each action runs from the event loop of a stop.
    void play() {
        QTimer::singleShot(0, [this] {
            if (next < script.size()) {
                script[next++]();
                play();
            } else {
                request_close(machine);  // the application closes: the frame ends
            }
        });
    }
    void key(Qt::Key k) { QTest::keyClick(dbg_window()->windowHandle(), k); }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        emu = std::make_unique<emulator>();
        emu->settings_dir = dir->path().toStdString();
        window = std::make_unique<quiet_window>(*emu);
        host = std::make_unique<qt_host>(*emu, *window, clock);
        machine.host = host.get();
        machine.presenter = &display_frame_presenter();
        QVERIFY(emu->start_up(*window, {}));
        // A program of counting steps, loaded as if booted.
        for (u32 i = 0; i < 256; ++i) mem_write32(kCode + 4 * i, ADDIU(8, 8, 1));
        mem_write32(kCode + 4 * 256, (2u << 26) | ((kCode >> 2) & 0x3FFFFFF));  // j kCode
        cpu.pc = kCode;
        machine.loaded = 1;
        machine.running = 1;
        script.clear();
        next = 0;
    }
    void cleanup() {
        emu->shut_down();
        machine.host = nullptr;
        machine.presenter = nullptr;
        host.reset();
        window.reset();
        emu.reset();
        quit = 0;
    }

    void debuggerCommandOpensTheWindowAndStops() {
        emu->on_command(CMD_DEBUGGER);
        debugger_window* d = dbg_window();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QString("Debugger"));
        QCOMPARE(machine.attached, 1);
        script.push_back([this] {
            debugger_window* d = dbg_window();
            QCOMPARE(cpu.pc, kCode);
            QCOMPARE(d->register_list()->topLevelItemCount(), 35);
            QCOMPARE(d->page_box()->count(), 10);
            QCOMPARE(d->page_box()->itemText(2), QString("VFPU Registers - 0"));
            QCOMPARE(d->code_scroll_bar()->value(), int(kCode & 0x1FFFFFC));
            key(Qt::Key_F8);  // one step
        });
        script.push_back([this] {
            QCOMPARE(cpu.pc, kCode + 4);
            QCOMPARE(cpu.gpr[8], 1u);
            // The register page box shows another page.
            dbg_window()->page_box()->setCurrentIndex(1);
            emit dbg_window()->page_box()->activated(1);
            QCOMPARE(dbg_window()->register_list()->topLevelItemCount(), 32);
            // Go with an address shows it in the code view.
            dbg_window()->address_box()->setText("08801000");
            dbg_window()->go_button()->click();
            QCOMPARE(emu->debugger.code_lines().front(), std::string("08801000"));
        });
        play();
        run_frame(machine);
        QVERIFY(quit);
    }

    void breakpointDotAndRunWithF5() {
        auto* bp = new Breakpoint{};
        bp->kind = BP_EXECUTE;
        bp->enabled = 1;
        bp->address = kCode + 12;
        emu->debugger.breakpoints.Add(bp);
        emu->on_command(CMD_DEBUGGER);
        script.push_back([this] {
            // Line 3 carries the red dot and a red text area.
            debugger_window* d = dbg_window();
            const QImage shot = d->code_view()->grab().toImage();
            const int h = d->code_view()->item_height();
            const int y = 3 * h + h / 2;
            QCOMPARE(QColor(shot.pixel(CODE_DOT_X + 3, y)), QColor(255, 0, 0));
            QCOMPARE(QColor(shot.pixel(d->code_view()->width() - 3, y)), QColor(255, 0, 0));
            key(Qt::Key_F5);
        });
        script.push_back([this] {
            QCOMPARE(cpu.pc, kCode + 12);  // stopped at the breakpoint
            QCOMPARE(cpu.gpr[8], 3u);
        });
        play();
        run_frame(machine);
        // A list with no file would ask for a name at shut-down.
        emu->debugger.breakpoints.Clear();
    }

    void closingTheWindowLetsTheProgramRun() {
        emu->on_command(CMD_DEBUGGER);
        script.push_back([this] { dbg_window()->close(); });
        QTimer::singleShot(0, [this] { script[next++](); });
        run_frame(machine);
        QCOMPARE(machine.attached, 0);
        QVERIFY(cpu.gpr[8] > 200u);  // ran on to the end of the frame
        QVERIFY(!quit);
        QVERIFY(!emu->debugger.is_open());
        emu->on_command(CMD_DEBUGGER);  // opens again
        QVERIFY(emu->debugger.is_open());
        QCOMPARE(machine.attached, 1);
    }
};

QTEST_MAIN(DebuggerWindowTest)
#include "debugger_window_test.moc"
