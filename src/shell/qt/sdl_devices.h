#pragma once

// The window's SDL2 devices: the sound output and the game controller, pumped every
// few milliseconds from the Qt event loop (which runs between the emulation's frames),
// and the Controls dialog that changes the pad's bindings.

#include <QObject>
#include <memory>

class QTimer;
class QWidget;
class sdl_sound;
class sdl_controller;

class sdl_devices : public QObject {
public:
    explicit sdl_devices(QObject* parent);
    ~sdl_devices() override;
    // The devices made for a window, null when it has none.
    static sdl_devices* of(const QObject* window);

    // The Sound option: off mutes the device.
    void set_sound(bool on);
    bool sound_open() const;
    // Runs the Controls dialog; OK makes its bindings the ones in effect.
    void open_controls(QWidget* parent);
    // One pump: the sound due by the present guest time, the controller's state.
    void pump();

private:
    std::unique_ptr<sdl_sound> sound_;
    std::unique_ptr<sdl_controller> controller_;
    QTimer* timer_ = nullptr;
};
