#pragma once

// Options > Controls...: the pad's controls with the key and the controller button
// bound to each. Clicking a row and pressing a key (or a controller button) binds it;
// "Defaults" restores the standard bindings. OK makes the bindings the ones in effect.

#include <QDialog>

#include "input/pad_input.h"

class QTableWidget;
class QTimer;
class sdl_controller;

class controls_dialog : public QDialog {
public:
    controls_dialog(const pad_bindings& bindings, sdl_controller* controller, QWidget* parent);
    const pad_bindings& bindings() const { return bindings_; }
    QTableWidget* table() const { return table_; }
    // The row waiting for a key, -1 when none.
    int armed_row() const { return armed_; }
    void restore_defaults();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill();
    void poll_controller();

    pad_bindings bindings_;
    QTableWidget* table_ = nullptr;
    sdl_controller* controller_ = nullptr;
    QTimer* poll_ = nullptr;
    int armed_ = -1;
    u32 last_buttons_ = 0;
};

// The name of a virtual-key code as the dialog shows it.
QString virtual_key_name(u8 key);
