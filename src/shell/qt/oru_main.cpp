// oru: the desktop program. The application object owns the machine; the main window
// and the Qt host are its window and its event pump; run_loop, the same loop the
// headless runner drives, is the program's main loop.

#include <QApplication>
#include <string>
#include <vector>

#include "core/run_loop.h"
#include "gpu/display_output.h"
#include "shell/emulator.h"
#include "shell/frame_pacer.h"
#include "shell/qt/main_window.h"
#include "shell/qt/qt_host.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);  // takes Qt's own options (-platform ...) out of argv
    QApplication::setApplicationName(QStringLiteral("Oru"));
    QApplication::setDesktopFileName(QStringLiteral("oru"));
    QApplication::setWindowIcon(oru_icon());

    emulator emu;
    main_window window(emu);
    qt_host host(emu, window, steady_frame_clock());
    machine.host = &host;
    machine.presenter = &display_frame_presenter();
    display_state.presenter = &window;

    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool started = emu.start_up(window, args);
    if (started) run_loop(machine);
    emu.shut_down();

    machine.host = nullptr;
    machine.presenter = nullptr;
    return started ? 0 : 1;
}
