/*
 * Owns the sound output and the controller and drives both from one timer on the Qt event loop. If
 * either fails to open, a line goes to stderr and the object carries on, since both are still
 * pumped and cope with being closed.
 */
#include "shell/qt/sdl_devices.h"

#include <QTimer>
#include <cstdio>
#include <string>

#include "core/cpu.h"
#include "input/pad_input.h"
#include "shell/qt/controls_dialog.h"
#include "shell/qt/sdl_controller.h"
#include "shell/qt/sdl_sound.h"

sdl_devices::sdl_devices(QObject* parent)
    : QObject(parent),
      sound_(std::make_unique<sdl_sound>()),
      controller_(std::make_unique<sdl_controller>()) {
    setObjectName(QStringLiteral("oru_sdl_devices"));
    std::string why;
    if (!sound_->open(&why)) {
        // Said once per run of the program: a box without sound is no error.
        static bool told = false;
        if (!told)
            std::fprintf(stderr, "oru: no audio device (%s); running silently\n", why.c_str());
        told = true;
    }
    if (!controller_->open(&why))
        std::fprintf(stderr, "oru: no game controller support (%s)\n", why.c_str());
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { pump(); });
    // Every 5 ms; the timer is a child of this object and ends with it.
    timer_->start(5);
}

// Defined here because the unique_ptr members need the complete device types, which the header
// only declares.
sdl_devices::~sdl_devices() = default;

sdl_devices* sdl_devices::of(const QObject* window) {
    // Found by name: the class has no meta-object of its own for findChild to match.
    return static_cast<sdl_devices*>(
        window->findChild<QObject*>(QStringLiteral("oru_sdl_devices"), Qt::FindDirectChildrenOnly));
}

void sdl_devices::set_sound(bool on) {
    sound_->set_muted(!on);
}

bool sdl_devices::sound_open() const {
    return sound_->is_open();
}

void sdl_devices::pump() {
    sound_->pump(total_cycles);
    controller_->poll();
}

void sdl_devices::open_controls(QWidget* parent) {
    controls_dialog dialog(active_pad_bindings, controller_.get(), parent);
    // The dialog's bindings are taken over only on OK; a cancel leaves the active ones as they
    // were.
    if (dialog.exec() == QDialog::Accepted) active_pad_bindings = dialog.bindings();
}
