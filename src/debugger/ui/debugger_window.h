#pragma once

// The debugger window ("Debugger"): the address box and Go, the thread box, the
// register-page box, the code view with its scroll bar, the register list and the
// status bar, laid out in dialog units of its font, with its menu and its
// accelerators (Ctrl+L and Ctrl+O, Ctrl+B, Ctrl+M) scoped to the window. It draws the
// state of LDebuggerDlg and hands the user's actions back to it; the stop's nested
// loop runs Qt's event loop one turn at a time.

#include <QMainWindow>

#include "debugger/debugger.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTreeWidget;
class debugger_code_view;

class debugger_window : public QMainWindow, public debugger_window_port {
public:
    // owner: the main window, which the breakpoint list and the memory view belong to.
    debugger_window(LDebuggerDlg& debugger, QWidget* owner);
    ~debugger_window() override;

    int code_list_height() override;
    int code_item_height() override;
    void views_changed() override;
    void focus_code_list() override;
    void bring_to_top() override;
    void destroy_window() override;
    void wait_and_dispatch() override;

    // The menu's commands (2: open breakpoints, 50: breakpoint list, 51: memory view).
    void on_command(int command);

    debugger_code_view* code_view() const { return code_; }
    QScrollBar* code_scroll_bar() const { return scroll_; }
    QTreeWidget* register_list() const { return registers_; }
    QComboBox* thread_box() const { return threads_; }
    QComboBox* page_box() const { return pages_; }
    QLineEdit* address_box() const { return address_; }
    QPushButton* go_button() const { return go_; }

    // Creates the window for a debugger (LDebuggerDlg::create_window; user: the owner).
    static void create(LDebuggerDlg& debugger, void* owner);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layout_children();

    LDebuggerDlg& dbg_;
    QWidget* owner_;
    QLineEdit* address_ = nullptr;
    QPushButton* go_ = nullptr;
    QComboBox* threads_ = nullptr;
    QComboBox* pages_ = nullptr;
    debugger_code_view* code_ = nullptr;
    QScrollBar* scroll_ = nullptr;
    QTreeWidget* registers_ = nullptr;
    bool updating_ = false;  // views_changed is setting the widgets
    bool closing_ = false;
};

// The owner-drawn code list: one line per address, drawn as DrawCodeLine decides.
class debugger_code_view : public QWidget {
public:
    debugger_code_view(LDebuggerDlg& debugger, QWidget* parent);
    int item_height() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    LDebuggerDlg& dbg_;
};
