#pragma once

// The window program's host: run_loop's event pump and wait on Qt's event loop, the
// pacing of frames, and the keyboard. An application-wide event filter sees every key
// before any widget: it feeds the key-state array the pad reads, hands each key-down
// to the debugger, and runs the main window's accelerators (Alt+O, Alt+S, Alt+R,
// Alt+F2) before Qt's own shortcuts, so they win over the menu bar's mnemonics (Alt+O
// is also "&Options") as the window's accelerator table does.

#include <QObject>

#include "core/types.h"
#include "platform/host.h"
#include "shell/frame_pacer.h"

class QWidget;
class emulator;

class qt_host : public QObject, public host_interface {
public:
    qt_host(emulator& emu, QWidget& main_window, frame_clock& clock);
    ~qt_host() override;

    // After a frame: wait for its deadline unless pacing is off or Tab is held, then
    // handle every pending event.
    void pump_events() override;
    // Nothing runs: block until an event comes.
    void wait_event() override;

    // The command of accelerator table 111 for a key, or 0.
    static int accelerator(int qt_key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool paced() const;

    emulator& emu_;
    QWidget& window_;
    frame_pacer pacer_;
    u64 frames_seen_ = 0;
};
