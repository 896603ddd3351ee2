#pragma once

// The breakpoint list window (dialog 102, "Breakpoints List"): a modeless window with
// menu 1001 and one report list view (1019) that shows every breakpoint of an
// LBreakpointDlg with a check box for its enabled flag. Delete removes the selected
// breakpoint, a double click opens the edit dialog, and the menu loads and saves
// breakpoint files.

#include <QMainWindow>
#include <QString>
#include <map>

#include "debugger/breakpoint_list.h"

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

class breakpoint_window : public QMainWindow {
    Q_OBJECT
public:
    // Menu 1001's commands.
    enum command : int {
        CMD_ADD = 1,
        CMD_DELETE_ALL = 2,
        CMD_DISABLE_ALL = 3,
        CMD_ENABLE_ALL = 4,
        CMD_ENABLED = 6,
        CMD_PROPERTIES = 7,
        CMD_EXIT = 8,
        CMD_OPEN = 9,
        CMD_SAVE = 10,
    };
    static constexpr int kListViewId = 1019;

    // Creates the window of list owned by owner, or brings the existing one to the top.
    static breakpoint_window* open(LBreakpointDlg& list, QWidget* owner);
    // open, then the Open command (choose a breakpoint file and load it).
    static breakpoint_window* open_file(LBreakpointDlg& list, QWidget* owner);
    // Gives list the host's save-file dialog and window operations (open does this);
    // a debugger calls it when it creates its list, so the save on destruction can ask.
    static void attach(LBreakpointDlg& list);
    // The save-file dialog for breakpoint files, owned by owner; false when cancelled.
    static bool ask_save_path(QWidget* owner, LString* path);

    ~breakpoint_window() override;

    // Rebuilds the rows from the list.
    void fill_rows();
    void run_command(int id);
    // The modal edit dialog for target (null: Add); the rows are rebuilt when it applied.
    void edit(Breakpoint* target);

    LBreakpointDlg& list() const { return list_; }
    QTreeWidget* list_view() const { return view_; }
    QAction* action(int id) const;
    QMenu* file_menu() const { return file_menu_; }
    QMenu* breakpoint_menu() const { return breakpoint_menu_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    breakpoint_window(LBreakpointDlg& list, QWidget* owner);
    QAction* add_command(QMenu* menu, const char* text, int id);
    void grey_file_menu();
    void item_changed(QTreeWidgetItem* item, int column);
    void delete_selected();
    Breakpoint* row_breakpoint(QTreeWidgetItem* item) const;
    // The Open command's file dialog; empty when cancelled.
    QString choose_open_path();

    LBreakpointDlg& list_;
    QTreeWidget* view_ = nullptr;
    QMenu* file_menu_ = nullptr;
    QMenu* breakpoint_menu_ = nullptr;
    std::map<int, QAction*> actions_;
    bool filling_ = false;
};
