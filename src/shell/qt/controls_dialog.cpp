/*
 * Edits its own copy of the pad bindings, so the caller's stay as they are while the dialog is
 * open. A click arms a row; the next known key, or a controller button going down, is bound to
 * that row and disarms it. Keys arrive as Qt events and buttons through a timer, and both paths
 * meet in armed_. Each change ends in fill(), which rebuilds the table from the copy.
 */
#include "shell/qt/controls_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/qt/key_map.h"
#include "shell/qt/sdl_controller.h"

QString virtual_key_name(u8 key) {
    if (key == 0) return QStringLiteral("(none)");
    // The codes of digits and capital letters equal their character codes, so 0x41 is shown as
    // "A".
    if ((key >= 0x30 && key <= 0x39) || (key >= 0x41 && key <= 0x5A)) return QString(QChar(key));
    if (key >= 0x60 && key <= 0x69) return QStringLiteral("Keypad %1").arg(key - 0x60);
    // Subtracting 0x6F rather than 0x70 makes the names start at 1: 0x70 is F1 and 0x7B is F12.
    if (key >= 0x70 && key <= 0x7B) return QStringLiteral("F%1").arg(key - 0x6F);
    switch (key) {
        case 0x08: return QStringLiteral("Backspace");
        case 0x09: return QStringLiteral("Tab");
        case 0x0D: return QStringLiteral("Enter");
        case 0x10: return QStringLiteral("Shift");
        case 0x11: return QStringLiteral("Ctrl");
        case 0x12: return QStringLiteral("Alt");
        case 0x1B: return QStringLiteral("Esc");
        case 0x20: return QStringLiteral("Space");
        case 0x25: return QStringLiteral("Left");
        case 0x26: return QStringLiteral("Up");
        case 0x27: return QStringLiteral("Right");
        case 0x28: return QStringLiteral("Down");
        // Codes without a name are shown as two hex digits: 0x2D gives "Key 0x2d".
        default: return QStringLiteral("Key 0x%1").arg(key, 2, 16, QChar('0'));
    }
}

// The controller may be null; the dialog then binds keys alone.
controls_dialog::controls_dialog(const pad_bindings& bindings, sdl_controller* controller,
                                 QWidget* parent)
    : QDialog(parent), bindings_(bindings), controller_(controller) {
    setWindowTitle(QStringLiteral("Controls"));
    table_ = new QTableWidget(PAD_CONTROLS, 3, this);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Control"), QStringLiteral("Key"), QStringLiteral("Controller")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The table must not take the key presses meant for a binding.
    table_->setFocusPolicy(Qt::NoFocus);
    table_->horizontalHeader()->setStretchLastSection(true);
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) {
        // Clicking another row while one is armed moves the wait to the new row.
        armed_ = row;
        fill();
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* defaults =
        buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    // Push buttons in a dialog are auto-default unless told otherwise, which would let Enter press
    // this one.
    defaults->setAutoDefault(false);
    connect(defaults, &QPushButton::clicked, this, [this] { restore_defaults(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // With no button able to take the focus, key presses reach keyPressEvent(); a focused button
    // would treat Space as a click.
    for (QAbstractButton* b : buttons->buttons()) b->setFocusPolicy(Qt::NoFocus);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(buttons);
    resize(420, 520);

    // The timer is the only caller of poll_controller(), so without a controller that method never
    // runs and needs no null check of its own.
    if (controller_) {
        poll_ = new QTimer(this);
        connect(poll_, &QTimer::timeout, this, [this] { poll_controller(); });
        poll_->start(20);
    }
    fill();
}

// Makes new items on every call. The table owns its items and deletes the one it replaces, so
// nothing leaks.
void controls_dialog::fill() {
    for (int c = 0; c < PAD_CONTROLS; ++c) {
        const bool armed = c == armed_;
        const QString key =
            armed ? QStringLiteral("Press a key...") : virtual_key_name(bindings_.key[c]);
        table_->setItem(c, 0, new QTableWidgetItem(QString::fromUtf8(pad_controls[c].label)));
        table_->setItem(c, 1, new QTableWidgetItem(key));
        const char* button = controller_button_name(bindings_.controller[c]);
        // A bound button's name comes first. With none, the controls from PAD_STICK_UP on show the
        // left stick and the others "(none)".
        const QString pad = *button             ? QString::fromUtf8(button)
                            : c >= PAD_STICK_UP ? QStringLiteral("Left stick")
                                                : QStringLiteral("(none)");
        table_->setItem(c, 2, new QTableWidgetItem(pad));
    }
}

void controls_dialog::restore_defaults() {
    bindings_ = default_pad_bindings();
    armed_ = -1;
    fill();
}

void controls_dialog::keyPressEvent(QKeyEvent* event) {
    // With no row armed the dialog keeps its usual keys, such as Escape to cancel.
    if (armed_ < 0) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Escape gives up the change; any other key the window knows becomes the binding.
    if (event->key() != Qt::Key_Escape) {
        const int vk = virtual_key(event->key(), event->modifiers());
        // An unknown key leaves the row armed for another try. The upper bound also keeps the cast
        // to u8 below from cutting the code short.
        if (vk <= 0 || vk > 0xFF) return;
        bind_key(bindings_, static_cast<pad_control>(armed_), static_cast<u8>(vk));
    }
    armed_ = -1;
    fill();
}

void controls_dialog::poll_controller() {
    controller_->poll();
    const u32 now = controller_input.buttons;
    // Keeps the buttons that have just gone down: with 0101 before and 0110 now, the result is
    // 0010.
    const u32 pressed = now & ~last_buttons_;
    // Updated even when no row is armed, so a button already held when a row is clicked does not
    // bind until it is released and pressed again.
    last_buttons_ = now;
    if (armed_ < 0 || pressed == 0) return;
    for (int b = 0; b < CONTROLLER_BUTTONS; ++b) {
        // If several buttons went down since the last poll, the lowest-numbered one is bound.
        if (pressed >> b & 1) {
            bind_controller(bindings_, static_cast<pad_control>(armed_),
                            static_cast<controller_button>(b));
            break;
        }
    }
    armed_ = -1;
    fill();
}
