#include "shell/qt/qt_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "core/run_loop.h"
#include "platform/key_state.h"
#include "shell/emulator.h"
#include "shell/qt/key_map.h"

namespace {

constexpr int VK_TAB = 0x09;

}  // namespace

qt_host::qt_host(emulator& emu, QWidget& main_window, frame_clock& clock)
    : emu_(emu), window_(main_window), pacer_(clock), frames_seen_(machine.frames) {
    qApp->installEventFilter(this);
}

qt_host::~qt_host() {
    if (qApp) qApp->removeEventFilter(this);
}

bool qt_host::paced() const {
    return emu_.options().limit_60_fps && !(key_state[VK_TAB] & KEY_STATE_DOWN);
}

void qt_host::pump_events() {
    if (machine.frames != frames_seen_) {
        frames_seen_ = machine.frames;
        pacer_.frame_done(paced());
    } else {
        pacer_.restart();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void qt_host::wait_event() {
    pacer_.restart();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

int qt_host::accelerator(int qt_key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::AltModifier) return 0;
    switch (qt_key) {
        case Qt::Key_O: return CMD_OPEN;
        case Qt::Key_S: return CMD_START;
        case Qt::Key_R: return CMD_RESET;
        case Qt::Key_F2: return CMD_DEBUGGER;
        default: return 0;
    }
}

bool qt_host::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationDeactivate) {
        // Keys released while another program has the focus never reach us.
        key_state_clear();
        return QObject::eventFilter(watched, event);
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    // A key reaches the top-level QWindow first, once, before Qt hands it to a widget
    // (and on to its parents); the ShortcutOverride that precedes it goes to the focus
    // widget and may be seen more than once.
    QKeyEvent* key = static_cast<QKeyEvent*>(event);
    const int command = accelerator(key->key(), key->modifiers());
    const bool main_window_active = QApplication::activeWindow() == &window_;
    if (type == QEvent::ShortcutOverride) {
        if (command && main_window_active) {
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
    if (!watched->isWindowType()) return QObject::eventFilter(watched, event);

    // Accelerators act only in the main window, and not for a grayed item.
    if (command && main_window_active) {
        if (type == QEvent::KeyPress && emu_.item_enabled(command)) emu_.on_command(command);
        return true;
    }

    const int vk = virtual_key(key->key(), key->modifiers());
    if (vk == 0) return QObject::eventFilter(watched, event);
    if (type == QEvent::KeyPress) {
        if (!key->isAutoRepeat()) key_state[vk] = KEY_STATE_DOWN;
        emu_.debugger.OnKeyDown(vk);
    } else if (!key->isAutoRepeat()) {
        key_state[vk] = 0;
    }
    return QObject::eventFilter(watched, event);
}
