/*
 * Shows the breakpoints of one LBreakpointDlg as rows with check boxes and turns menu commands,
 * the Delete key and double clicks into calls on that list. List and window are linked: the
 * constructor stores the window in list.hwnd, the destructor clears it, and open reuses the window
 * it finds there. Rows hold plain pointers to Breakpoint records, so removing a record has to be
 * followed by fill_rows or by deleting its row. The list reaches the dialogs and the window
 * through a port object, which attach sets.
 */
#include "debugger/ui/breakpoint_window.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "debugger/ui/breakpoint_edit_dialog.h"
#include "debugger/ui/dialog_units.h"

namespace {

// The host's file dialogs fill a buffer of 500 characters; a longer name does not fit
// and counts as cancelled.
constexpr int kNameBuffer = 500;

const QStringList& file_filters() {
    // "*" matches every name, as "*.*" does in the host's dialogs.
    static const QStringList filters = {QStringLiteral("BreakPoint Files (*.lst)"),
                                        QStringLiteral("All files (*)")};
    return filters;
}

// Measures the local 8-bit form, since that is what the list receives, and leaves one byte for the
// terminator: 499 bytes fit, 500 do not. A character can take several bytes, so the length of the
// QString would not do.
bool fits_buffer(const QString& path) {
    return !path.isEmpty() && path.toLocal8Bit().size() < kNameBuffer;
}

// The list's way back to its window. It keeps no state and finds the window through list.hwnd, so
// the one object below can serve several lists.
class qt_port final : public breakpoint_list_port {
public:
    bool ask_save_path(LBreakpointDlg& list, LString* path) override {
        return breakpoint_window::ask_save_path(list.hwnd, path);
    }
    // The window's destructor sets list.hwnd to null, so no stale pointer stays behind. With no
    // window open the delete does nothing.
    void destroy_window(LBreakpointDlg& list) override { delete list.hwnd; }
};

qt_port the_port;

}  // namespace

// The constructor registers the window in list.hwnd, so a second call raises that window instead
// of building another, and owner then has no effect. The window is deleted when it closes, which
// ends the life of the returned pointer.
breakpoint_window* breakpoint_window::open(LBreakpointDlg& list, QWidget* owner) {
    attach(list);
    breakpoint_window* w = list.hwnd ? list.hwnd : new breakpoint_window(list, owner);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

breakpoint_window* breakpoint_window::open_file(LBreakpointDlg& list, QWidget* owner) {
    breakpoint_window* w = open(list, owner);
    w->run_command(CMD_OPEN);
    return w;
}

// The port has static storage and is not owned by the list, so nothing has to release it.
void breakpoint_window::attach(LBreakpointDlg& list) {
    list.port = &the_port;
}

// Writes path just before returning true; after a cancel or a name too long for the buffer it is
// left as it was. A null owner, as when the list has no window, gives a dialog without a parent.
bool breakpoint_window::ask_save_path(QWidget* owner, LString* path) {
    QFileDialog dialog(owner, QStringLiteral("Save As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(file_filters());
    dialog.setDefaultSuffix(QStringLiteral("lst"));
    // The dialog asks before overwriting; before creating a new file it asks here.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        const QString chosen = dialog.selectedFiles().first();
        if (!fits_buffer(chosen)) return false;
        if (!QFileInfo::exists(chosen)) {
            const auto answer = QMessageBox::question(
                &dialog, QStringLiteral("Save As"),
                QStringLiteral("%1\nThis file does not exist.\nDo you want to create it?")
                    .arg(QFileInfo(chosen).fileName()));
            // No does not cancel the save: the loop shows the file dialog again for another name.
            if (answer != QMessageBox::Yes) continue;
        }
        *path = chosen.toLocal8Bit().constData();
        return true;
    }
}

breakpoint_window::breakpoint_window(LBreakpointDlg& list, QWidget* owner)
    : QMainWindow(owner, Qt::Window), list_(list) {
    // Closing deletes the window, and the destructor then unlinks it from the list. list_ is a
    // reference, so the list must outlive the window.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Breakpoints List"));
    setFont(dialog_font());
    list_.hwnd = this;

    file_menu_ = menuBar()->addMenu(QStringLiteral("&File"));
    add_command(file_menu_, "Open", CMD_OPEN);
    add_command(file_menu_, "Save", CMD_SAVE);
    file_menu_->addSeparator();
    add_command(file_menu_, "Add", CMD_ADD);
    add_command(file_menu_, "Delete All", CMD_DELETE_ALL);
    add_command(file_menu_, "Disable All", CMD_DISABLE_ALL);
    add_command(file_menu_, "Enable All", CMD_ENABLE_ALL);
    file_menu_->addSeparator();
    add_command(file_menu_, "Exit", CMD_EXIT);
    // The commands are greyed at the moment the menu opens, so code that adds or removes rows need
    // not update them.
    connect(file_menu_, &QMenu::aboutToShow, this, &breakpoint_window::grey_file_menu);
    breakpoint_menu_ = menuBar()->addMenu(QStringLiteral("&Breakpoint"));
    add_command(breakpoint_menu_, "Enabled", CMD_ENABLED);
    add_command(breakpoint_menu_, "Properties", CMD_PROPERTIES);
    breakpoint_menu_->menuAction()->setEnabled(false);

    // The list view covers the client area less one pixel on every side.
    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(1, 1, 1, 1);
    view_ = new QTreeWidget(client);
    view_->setObjectName(QStringLiteral("list_%1").arg(kListViewId));
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setAllColumnsShowFocus(true);
    view_->setUniformRowHeights(true);
    view_->setHeaderLabels({QStringLiteral("Address"), QStringLiteral("Condition"),
                            QStringLiteral("Pass"), QStringLiteral("Description")});
    view_->header()->setStretchLastSection(false);
    const int widths[] = {100, 200, 80, 300};
    for (int i = 0; i < 4; ++i) view_->setColumnWidth(i, widths[i]);
    // eventFilter sees the view's key presses before the view does, which is how Delete is caught.
    view_->installEventFilter(this);
    layout->addWidget(view_);
    setCentralWidget(client);

    connect(view_, &QTreeWidget::itemChanged, this, &breakpoint_window::item_changed);
    connect(view_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                breakpoint_menu_->menuAction()->setEnabled(current != nullptr);
            });
    // The breakpoint is read from the row before edit runs, because edit may rebuild the rows and
    // destroy the items.
    connect(view_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
        const QList<QTreeWidgetItem*> selected = view_->selectedItems();
        if (!selected.isEmpty())
            if (Breakpoint* bp = row_breakpoint(selected.first())) edit(bp);
    });

    // 291 x 106 dialog units of client area, below the menu bar.
    const dialog_units du(font());
    resize(du.x(291), du.y(106) + menuBar()->sizeHint().height());
    fill_rows();
}

breakpoint_window::~breakpoint_window() {
    // The link is cleared only if it still points here, so another window registered for the list
    // would keep its entry.
    if (list_.hwnd == this) list_.hwnd = nullptr;
}

QAction* breakpoint_window::add_command(QMenu* menu, const char* text, int id) {
    QAction* a = menu->addAction(QString::fromLatin1(text));
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { run_command(id); });
    actions_[id] = a;
    return a;
}

QAction* breakpoint_window::action(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// Open, Add and Exit stay enabled on an empty list. The result of action is used without a null
// test, so the ids in this loop must have been added by the constructor.
void breakpoint_window::grey_file_menu() {
    const bool rows = view_->topLevelItemCount() > 0;
    for (const int id : {CMD_SAVE, CMD_DELETE_ALL, CMD_DISABLE_ALL, CMD_ENABLE_ALL})
        action(id)->setEnabled(rows);
}

// Builds the rows from scratch, which drops the selection and the current row. The Breakpoint
// pointer goes into the user data of column 0, where row_breakpoint reads it.
void breakpoint_window::fill_rows() {
    // A new item belongs to the view from its construction, so setCheckState below emits
    // itemChanged. The flag makes item_changed ignore that; without it, filling would mark the
    // list as modified and call Changed for the rows.
    filling_ = true;
    view_->clear();
    LListNode* pos = nullptr;
    for (void* p = list_.First(pos); p; p = list_.Next(&pos)) {
        auto* bp = static_cast<Breakpoint*>(p);
        // A write breakpoint with the range flag shows both ends, the last address included: four
        // bytes from 0x1000 give "0x00001000 - 0x00001003". That is 23 characters plus the
        // terminator, so 32 bytes are enough.
        char text[32];
        if (bp->kind == BP_WRITE && (bp->condition[BPW_RANGE_FLAGS] & BPW_RANGE))
            std::snprintf(text, sizeof text, "0x%08X - 0x%08X", static_cast<unsigned>(bp->address),
                          static_cast<unsigned>(bp_get32(bp->condition + BPW_END_ADDRESS)));
        else
            std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(bp->address));
        auto* item = new QTreeWidgetItem(view_, {QString::fromLatin1(text)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, bp->enabled ? Qt::Checked : Qt::Unchecked);
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(bp)));
    }
    filling_ = false;
}

Breakpoint* breakpoint_window::row_breakpoint(QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    return static_cast<Breakpoint*>(item->data(0, Qt::UserRole).value<void*>());
}

// Column 0 carries the check box, so changes in other columns are ignored. The flag goes straight
// into the record, and no rebuild is needed because the row already shows the new state.
void breakpoint_window::item_changed(QTreeWidgetItem* item, int column) {
    if (filling_ || column != 0) return;
    if (Breakpoint* bp = row_breakpoint(item)) {
        bp->enabled = item->checkState(0) == Qt::Checked ? 1 : 0;
        list_.modified = 1;
        list_.Changed();
    }
    breakpoint_menu_->menuAction()->setEnabled(item == view_->currentItem());
}

// The record's pointer is read from the row, so the row is deleted after Remove. Deleting the item
// also takes it out of the view, which saves a rebuild and keeps the other rows as they are.
void breakpoint_window::delete_selected() {
    const QList<QTreeWidgetItem*> selected = view_->selectedItems();
    if (selected.isEmpty()) return;
    QTreeWidgetItem* item = selected.first();
    if (Breakpoint* bp = row_breakpoint(item)) list_.Remove(bp, 1);
    delete item;
    list_.Changed();
}

// Returning true stops the key from reaching the view, even when no row is selected.
bool breakpoint_window::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        delete_selected();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// An empty result stands for a cancelled dialog and also for a name too long for the buffer;
// run_command then loads nothing.
QString breakpoint_window::choose_open_path() {
    QFileDialog dialog(this, QStringLiteral("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(file_filters());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString chosen = dialog.selectedFiles().first();
    return fits_buffer(chosen) ? chosen : QString();
}

// exec blocks until the dialog closes. applied tells whether Ok reached a breakpoint, so an Add
// that created none leaves the rows and the selection alone.
void breakpoint_window::edit(Breakpoint* target) {
    breakpoint_edit_dialog dialog(list_, target, this);
    if (dialog.exec() == QDialog::Accepted && dialog.applied()) fill_rows();
}

void breakpoint_window::run_command(int id) {
    switch (id) {
        case CMD_OPEN: {
            const QString path = choose_open_path();
            if (!path.isEmpty() && list_.LoadFile(path.toLocal8Bit().constData())) fill_rows();
            break;
        }
        case CMD_SAVE: list_.SaveFile(nullptr, 0); break;
        case CMD_ADD: edit(nullptr); break;
        case CMD_DELETE_ALL:
            // Clear leaves the rows pointing at removed records, so they are rebuilt before
            // Changed lets other code react.
            list_.Clear();
            fill_rows();
            list_.Changed();
            break;
        case CMD_DISABLE_ALL:
        case CMD_ENABLE_ALL:
            // The check boxes are refreshed by fill_rows with item_changed held off, so Changed is
            // called once here and not once for each row.
            list_.SetAllEnabled(id == CMD_ENABLE_ALL ? 1 : 0);
            fill_rows();
            list_.Changed();
            break;
        case CMD_EXIT: close(); break;
        default: break;  // Enabled and Properties have no action
    }
}
