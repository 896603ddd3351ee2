#pragma once

// The memory view's window (dialog 101, "Memory View"): the address box and Go, the
// painted text area, its scroll bar and the status bar, laid out in dialog units of
// the dialog font. The logic is LMemoryViewDlg; this window is its port while open.

#include <QFrame>
#include <QWidget>

#include "debugger/memory_view.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QStatusBar;

// Control 1018: a sunken static area that paints the view's text, never erases its
// background and shows no context menu.
class memory_view_text : public QFrame {
public:
    explicit memory_view_text(QWidget* parent);
    void set_view(LMemoryViewDlg* view) { view_ = view; }
    void mark() {
        pending_ = true;
        update();
    }
    void flush() {
        if (pending_) repaint();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    LMemoryViewDlg* view_ = nullptr;
    bool pending_ = false;
};

class memory_view_window : public QWidget, public memory_view_port {
    Q_OBJECT

public:
    memory_view_window(LMemoryViewDlg& view, QWidget* owner);
    ~memory_view_window() override;

    void text_area_size(int* width, int* height) const override;
    void set_scroll_bar(u32 maximum, u32 page, u32 position) override;
    void set_scroll_position(u32 position) override;
    void invalidate_text() override;
    void update_text() override;
    void show_status(const char* text) override;
    void destroy_window() override;

    QLineEdit* address_box() const { return address_; }
    QPushButton* go_button() const { return go_; }
    memory_view_text* text_area() const { return text_; }
    QScrollBar* scroll_bar() const { return scroll_; }
    QStatusBar* status_bar() const { return status_; }
    QLabel* status_text() const { return status_text_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void go();
    void on_scroll_action(int action);
    void layout_children();
    void sync_line_step();

    LMemoryViewDlg* view_;
    QLineEdit* address_ = nullptr;
    QPushButton* go_ = nullptr;
    memory_view_text* text_ = nullptr;
    QScrollBar* scroll_ = nullptr;
    QStatusBar* status_ = nullptr;
    QLabel* status_text_ = nullptr;
};

// Opens the memory view of a view object, owned by owner (on top of it), or brings the
// open one to the top; then refreshes it with repaint.
void open_memory_view(LMemoryViewDlg& view, QWidget* owner);
// The open window of a view object, or null.
memory_view_window* memory_view_window_of(const LMemoryViewDlg& view);
