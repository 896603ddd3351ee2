// The breakpoint list window and the edit dialog under Qt's offscreen platform: rows,
// greying, check boxes, the Delete key, double click, the menu's commands and file
// dialogs, and the edit dialog's boxes, both as opened and as applied.

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "debugger/breakpoint_list.h"
#include "debugger/ui/breakpoint_edit_dialog.h"
#include "debugger/ui/breakpoint_window.h"
#include "debugger/ui/dialog_units.h"

namespace {

// Binary mode keeps the bytes untranslated, since the tests compare exact sizes and offsets. A
// file that cannot be opened yields an empty string, which fails those size checks.
std::string read_file(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs f on the next modal dialog once its own loop shows it; gives up after 5 s so a
// dialog that never comes fails the test instead of acting in a later one.
void when_modal(std::function<void(QWidget*)> f) {
    // A modal dialog blocks the code that opens it, so this has to be called before the dialog is
    // opened. The timer outlives this function, so it is on the heap and deletes itself from its
    // own handler.
    auto* timer = new QTimer;
    // The count is shared because the handler is a non-mutable lambda and could not change a plain
    // captured copy between ticks.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, f] {
        QWidget* w = QApplication::activeModalWidget();
        // 500 ticks of 10 ms make the 5 seconds. On the last one w is still null, so the timer is
        // removed without calling f.
        if (!w && ++*tries < 500) return;
        // Stopped before f runs: f may open another dialog with an event loop of its own, where a
        // further tick would call f again on the wrong widget.
        timer->stop();
        // Deletion is deferred because the timer is still emitting the signal that runs this
        // handler.
        timer->deleteLater();
        if (w) f(w);
    });
    timer->start(10);
}

// Chooses path in the file dialog that is open.
void choose_file(QWidget* w, const QString& path) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    // QVERIFY leaves only this helper, not the test that called it; the failure is still recorded.
    QVERIFY(dialog);
    dialog->selectFile(path);
    // QFileDialog declares accept as protected, so it is called through the base class; being
    // virtual, it still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as Ok runs it
}

}  // namespace

// Qt Test runs init before and cleanup after each test slot, so each test has its own list, owner
// widget and directory. The list and its window are tied together through list_->hwnd: tests act
// on one side, through menu actions, keys or breakpoint fields, and check the other. Helpers above
// the slots section are not run as tests.
class BreakpointWindowTest : public QObject {
    Q_OBJECT

private:
    QString path(const char* name) const { return dir_->filePath(QString::fromLatin1(name)); }
    // The window is a child of owner_, so tests hold only a plain pointer and never delete it
    // themselves.
    breakpoint_window* open() {
        breakpoint_window* w = breakpoint_window::open(*list_, owner_.get());
        w->show();
        return w;
    }
    // The list owns the breakpoint. Rows follow the order of creation, not the address, so a test
    // can tell a row's index from the order of its calls.
    Breakpoint* add(u32 address, u8 kind = BP_EXECUTE) {
        return CreateBreakpoint(*list_, address, kind);
    }
    // Folds the first column and its check box into one string per row, so a single comparison
    // covers the row count, the order, the addresses and the enabled states.
    QStringList row_texts(breakpoint_window* w) const {
        QStringList texts;
        for (int i = 0; i < w->list_view()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = w->list_view()->topLevelItem(i);
            texts << item->text(0) + (item->checkState(0) == Qt::Checked ? " [x]" : " [ ]");
        }
        return texts;
    }
    // The window sets the greying when the popup is about to show. Without the signal, isEnabled
    // would report the state from the last time the menu was opened.
    bool file_item_enabled(breakpoint_window* w, int id) {
        emit w->file_menu()->aboutToShow();
        return w->action(id)->isEnabled();
    }

    // If cleanup has not run, the members go in reverse order: the list first, then the owner
    // widget, then the directory. That is the order cleanup uses as well.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QWidget> owner_;
    std::unique_ptr<LBreakpointDlg> list_;
    int changes_ = 0;

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        owner_ = std::make_unique<QWidget>();
        list_ = std::make_unique<LBreakpointDlg>();
        changes_ = 0;
        // The callback is a lambda without captures, so the counter reaches it through the user
        // pointer. Tests compare changes_ with an earlier value instead of expecting an exact
        // count.
        list_->on_change_user = &changes_;
        list_->on_change = [](void* user) { ++*static_cast<int*>(user); };
    }
    void cleanup() {
        // Nothing left to save: destroying the list asks for no name.
        list_->modified = 0;
        list_->Clear();
        // The list goes before owner_ because its destruction also closes its window; the other
        // way round, owner_ would delete the window as its child while the list still exists.
        list_.reset();
        owner_.reset();
        dir_.reset();
    }

    void opensOnceWithItsRowsAndColumns() {
        add(0x08804000);
        add(0x08804010)->enabled = 0;
        Breakpoint* range = add(0x08801000, BP_WRITE);
        // The end address is inclusive: 0x08801000 to 0x0880100F is 16 bytes. The row prints an
        // end only for a range, so the plain write breakpoint at 0x08802000 shows a single
        // address.
        range->condition[BPW_RANGE_FLAGS] = BPW_RANGE;
        bp_set32(range->condition + BPW_END_ADDRESS, 0x0880100F);
        add(0x08802000, BP_WRITE);
        // GetAt counts from 1 and the view's rows from 0, so this is the breakpoint of row 0. Its
        // description must not appear in column 3.
        std::strcpy(static_cast<Breakpoint*>(list_->GetAt(1))->description, "not shown");

        breakpoint_window* w = open();
        QCOMPARE(list_->hwnd, w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Breakpoints List"));
        QCOMPARE(w->parentWidget(), owner_.get());
        QCOMPARE(row_texts(w), QStringList({"0x08804000 [x]", "0x08804010 [ ]",
                                            "0x08801000 - 0x0880100F [x]", "0x08802000 [x]"}));
        QCOMPARE(w->list_view()->topLevelItem(0)->text(3), QString());
        QTreeWidget* view = w->list_view();
        QCOMPARE(view->columnCount(), 4);
        const char* names[] = {"Address", "Condition", "Pass", "Description"};
        const int widths[] = {100, 200, 80, 300};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(view->headerItem()->text(i), QString::fromLatin1(names[i]));
            QCOMPARE(view->columnWidth(i), widths[i]);
        }
        QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
        // Filling the rows changes nothing.
        list_->modified = 0;
        // Setting a check state makes the tree widget emit the same change signal as a user's
        // toggle. If filling were taken for a toggle, merely opening the window would mark the
        // list as modified.
        w->fill_rows();
        QCOMPARE(list_->modified, 0);

        // Opening again raises the same window; Exit destroys it and keeps the list.
        QCOMPARE(breakpoint_window::open(*list_, nullptr), w);
        // QPointer becomes null when the window is destroyed, and QTRY_VERIFY keeps the event loop
        // running in case the deletion is deferred.
        QPointer<breakpoint_window> alive(w);
        w->action(breakpoint_window::CMD_EXIT)->trigger();
        QTRY_VERIFY(alive.isNull());
        QCOMPARE(list_->hwnd, nullptr);
        QCOMPARE(list_->Count(), 4);
        // Exit cleared hwnd, so this open builds a new window on the four breakpoints that stayed
        // in the list.
        QVERIFY(open() != nullptr);
    }

    void listViewCoversTheClientAreaLessOnePixel() {
        breakpoint_window* w = open();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Dialog units scale with the window's font, so the expected pixel size is computed from
        // that font and not written as a fixed number.
        const dialog_units du(w->font());
        QCOMPARE(w->centralWidget()->size(), du.size(291, 106));
        for (const QSize size : {QSize(500, 300), QSize(200, 120)}) {
            w->resize(size);
            // The layout may follow the resize only after events are handled, hence the retry. The
            // margin is one pixel on each side: a central widget of 200 x 100 gives a list view at
            // (1, 1) of 198 x 98.
            QTRY_COMPARE(w->list_view()->geometry(),
                         w->centralWidget()->rect().adjusted(1, 1, -1, -1));
        }
    }

    void fileMenuGreysWithoutRowsAndBreakpointMenuFollowsTheFocus() {
        add(0x08804000);
        add(0x08804004);
        breakpoint_window* w = open();
        const int greyed[] = {breakpoint_window::CMD_SAVE, breakpoint_window::CMD_DELETE_ALL,
                              breakpoint_window::CMD_DISABLE_ALL,
                              breakpoint_window::CMD_ENABLE_ALL};
        for (int id : greyed) QVERIFY(file_item_enabled(w, id));
        QVERIFY(w->action(breakpoint_window::CMD_OPEN)->isEnabled());
        QVERIFY(!w->breakpoint_menu()->menuAction()->isEnabled());  // starts greyed

        QTreeWidget* view = w->list_view();
        view->setCurrentItem(view->topLevelItem(0));
        QVERIFY(w->breakpoint_menu()->menuAction()->isEnabled());
        // Row 0 keeps the focus throughout. What decides is whether the row that changed is the
        // focused one, so the change to row 1 greys the menu and the next change, to row 0,
        // enables it again.
        view->topLevelItem(1)->setCheckState(0, Qt::Unchecked);  // a row without the focus
        QVERIFY(!w->breakpoint_menu()->menuAction()->isEnabled());
        view->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        QVERIFY(w->breakpoint_menu()->menuAction()->isEnabled());

        // Deleting the rows greys the four items the next time the popup opens.
        for (int i = 0; i < 2; ++i) {
            // Each deletion moves the remaining row up to index 0, so both passes choose the same
            // index, and the choice is made anew before each key press.
            view->setCurrentItem(view->topLevelItem(0));
            QTest::keyClick(view, Qt::Key_Delete);
        }
        QCOMPARE(view->topLevelItemCount(), 0);
        for (int id : greyed) QVERIFY(!file_item_enabled(w, id));
        QVERIFY(w->action(breakpoint_window::CMD_ADD)->isEnabled());
    }

    void checkBoxesSetEnabledAndSaveRewritesTheFile() {
        Breakpoint* a = add(0x08804000);
        Breakpoint* b = add(0x08804004);
        // The round trip through a file gives the list a file name, so the Save command further
        // down writes without opening a dialog.
        QVERIFY(list_->SaveFile(path("a.lst").toLocal8Bit().constData(), 1));
        QVERIFY(list_->LoadFile(path("a.lst").toLocal8Bit().constData()));
        // Loading replaces the breakpoints, so the pointers from add are stale and have to be
        // fetched again.
        a = static_cast<Breakpoint*>(list_->GetAt(1));
        b = static_cast<Breakpoint*>(list_->GetAt(2));
        breakpoint_window* w = open();
        QTreeWidget* view = w->list_view();
        const int before = changes_;

        view->setFocus();
        view->setCurrentItem(view->topLevelItem(1));
        QTest::keyClick(view, Qt::Key_Space);  // toggles the focused row's check box
        QCOMPARE(b->enabled, 0);
        QCOMPARE(a->enabled, 1);
        QCOMPARE(list_->modified, 1);
        QVERIFY(changes_ > before);
        view->topLevelItem(1)->setCheckState(0, Qt::Checked);
        view->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(a->enabled, 0);
        QCOMPARE(b->enabled, 1);

        w->action(breakpoint_window::CMD_SAVE)->trigger();
        QCOMPARE(list_->modified, 0);
        const std::string file = read_file(path("a.lst"));
        // The file is 4 bytes followed by one 144-byte record per breakpoint, 292 bytes for two.
        // The enabled state sits at offset 4 of a record, so it is byte 8 for the first, now off,
        // and byte 152 for the second, now on.
        QCOMPARE(file.size(), size_t{4 + 2 * 144});
        QCOMPARE(file[4 + 4], '\0');
        QCOMPARE(file[4 + 144 + 4], '\x01');
    }

    void deleteKeyRemovesTheSelectedBreakpoint() {
        add(0x08804000);
        Breakpoint* doomed = add(0x08804004);
        add(0x08804008);
        list_->modified = 0;
        breakpoint_window* w = open();
        QTreeWidget* view = w->list_view();
        QTest::keyClick(view, Qt::Key_Delete);  // nothing selected: nothing happens
        QCOMPARE(list_->Count(), 3);

        view->setCurrentItem(view->topLevelItem(1));
        const int before = changes_;
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(list_->Count(), 2);
        // The pointer is only a value to search for here; after the deletion the test must not
        // read through it.
        QCOMPARE(list_->IndexOf(doomed), -1);
        QCOMPARE(list_->modified, 1);
        QCOMPARE(row_texts(w), QStringList({"0x08804000 [x]", "0x08804008 [x]"}));
        QVERIFY(changes_ > before);
    }

    void allCommandsChangeEveryBreakpoint() {
        add(0x08804000);
        add(0x08804004)->enabled = 0;
        // Sets a name without writing a file, so that Delete All has a name to forget.
        list_->file_name = path("old.lst").toLocal8Bit().constData();
        list_->modified = 0;
        breakpoint_window* w = open();

        w->action(breakpoint_window::CMD_DISABLE_ALL)->trigger();
        // The rows are read straight after the command, so the command itself has to bring the
        // view up to date.
        QCOMPARE(row_texts(w), QStringList({"0x08804000 [ ]", "0x08804004 [ ]"}));
        QCOMPARE(list_->modified, 1);
        w->action(breakpoint_window::CMD_ENABLE_ALL)->trigger();
        QCOMPARE(row_texts(w), QStringList({"0x08804000 [x]", "0x08804004 [x]"}));

        // Delete All forgets the file: a later list asks for a name when saved.
        w->action(breakpoint_window::CMD_DELETE_ALL)->trigger();
        QCOMPARE(list_->Count(), 0);
        QCOMPARE(w->list_view()->topLevelItemCount(), 0);
        QVERIFY(list_->file_name.IsEmpty());
        // Enabled and Properties do nothing.
        w->action(breakpoint_window::CMD_ENABLED)->trigger();
        w->action(breakpoint_window::CMD_PROPERTIES)->trigger();
    }

    void openCommandLoadsTheChosenFile() {
        // A second list writes the file, so the breakpoints to be loaded share nothing with list_.
        // One of them is disabled, to show that the check boxes come from the file.
        LBreakpointDlg source;
        CreateBreakpoint(source, 0x08900000, BP_EXECUTE)->hit_count = 3;
        CreateBreakpoint(source, 0x08900010, BP_EXECUTE)->enabled = 0;
        QVERIFY(source.SaveFile(path("bp.lst").toLocal8Bit().constData(), 1));
        source.Clear();
        // This breakpoint must be gone afterwards: loading replaces the list's contents and does
        // not append to them.
        add(0x08804000);

        when_modal([this](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
            QCOMPARE(dialog->nameFilters(),
                     QStringList({"BreakPoint Files (*.lst)", "All files (*)"}));
            choose_file(w, path("bp.lst"));
        });
        // Blocks until the handler above has accepted the file dialog, then returns the window
        // with its rows already filled.
        breakpoint_window* w = breakpoint_window::open_file(*list_, owner_.get());
        QCOMPARE(row_texts(w), QStringList({"0x08900000 [x]", "0x08900010 [ ]"}));
        QCOMPARE(QString::fromLocal8Bit(list_->file_name.GetText()), path("bp.lst"));
        QCOMPARE(list_->modified, 0);

        // A cancelled dialog leaves the list.
        when_modal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        w->action(breakpoint_window::CMD_OPEN)->trigger();
        QCOMPARE(list_->Count(), 2);
    }

    void saveAsksForANameAndBeforeCreatingAFile() {
        breakpoint_window* w = open();
        add(0x08804000);
        const QString target = path("chosen.lst");
        int prompts = 0;
        // Capturing by reference works because the trigger below returns only after the dialog has
        // closed, while these locals are still alive.
        when_modal([&](QWidget* dialog_widget) {
            auto* dialog = qobject_cast<QFileDialog*>(dialog_widget);
            QVERIFY(dialog);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            QCOMPARE(dialog->defaultSuffix(), QStringLiteral("lst"));
            QCOMPARE(dialog->parentWidget(), w);
            // The file does not exist: the user is asked whether to create it.
            when_modal([&](QWidget* box_widget) {
                auto* box = qobject_cast<QMessageBox*>(box_widget);
                QVERIFY(box);
                // A handler whose dialog never comes is dropped silently, so the count is what
                // proves that the question was asked, and asked once.
                ++prompts;
                box->button(QMessageBox::Yes)->click();
            });
            // Accepting opens the question box inside this call and returns only once it is
            // answered, so the inner handler has to be armed first. Its timer cannot tick until an
            // event loop runs again, which is the box's own.
            choose_file(dialog, target);
        });
        w->action(breakpoint_window::CMD_SAVE)->trigger();
        QCOMPARE(prompts, 1);
        QCOMPARE(read_file(target).size(), size_t{4 + 144});
        QCOMPARE(list_->modified, 0);

        // The destruction-time save asks too when the list has no file name, and
        // closes the window.
        QPointer<breakpoint_window> alive(w);
        list_->modified = 1;
        when_modal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
        list_.reset();
        QVERIFY(alive.isNull());
        // cleanup uses list_ without a null check, so a new, empty list takes the place of the
        // destroyed one.
        list_ = std::make_unique<LBreakpointDlg>();
    }

    void doubleClickOpensTheEditDialogForTheRow() {
        add(0x08804000);
        add(0x08804010);
        breakpoint_window* w = open();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTreeWidget* view = w->list_view();
        QString shown;
        bool target_set = false;
        when_modal([&](QWidget* modal) {
            auto* dialog = qobject_cast<breakpoint_edit_dialog*>(modal);
            QVERIFY(dialog);
            // The text and the target are copied out while the dialog is open. The list points at
            // the dialog and its breakpoint only for that time, and both pointers must be null
            // again after it closes.
            shown = dialog->address_box()->text();
            target_set = list_->edit_target == list_->GetAt(2) && list_->edit_hwnd == dialog;
            dialog->reject();
        });
        const QRect row = view->visualItemRect(view->topLevelItem(1));
        // Aims at the Condition column, well away from the check box in column 0, which a click
        // could toggle.
        const QPoint at(view->columnViewportPosition(1) + 10, row.center().y());
        // A user's double click starts with an ordinary click, so the view has already seen a
        // press on this row when the double click arrives.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(shown, QStringLiteral("0x08804010"));
        QVERIFY(target_set);
        QCOMPARE(list_->edit_hwnd, nullptr);
        QCOMPARE(list_->edit_target, nullptr);
    }

    void editDialogShowsTheBreakpoint() {
        Breakpoint* exec = add(0x08804000);
        ParseCondition(exec, "r4 >= 16", BP_EXECUTE);
        exec->pass_count = 12;
        std::strcpy(exec->description, "main loop");
        Breakpoint* write = add(0x08801000, BP_WRITE);
        write->condition[BPW_RANGE_FLAGS] = BPW_RANGE;
        bp_set32(write->condition + BPW_END_ADDRESS, 0x08801007);
        ParseCondition(write, "!= 0", BP_WRITE);

        struct row {
            Breakpoint* target;
            const char *address, *count, *condition, *pass, *description;
            bool execute_checked, execute_enabled, write_enabled;
        };
        // The condition box shows the compiled condition formatted back into text, so 16 appears
        // as 0x00000010. The byte count is the inclusive range, 0x08801007 - 0x08801000 + 1 = 8.
        // An existing breakpoint keeps its kind, so the other button is greyed; a null target is a
        // new breakpoint with both kinds open and a count of 4. The address box of a write
        // breakpoint starts empty.
        const row rows[] = {
            {exec, "0x08804000", "", "r4 >= 0x00000010", "12", "main loop", true, true, false},
            {write, "", "8", " != 0x00000000", "0", "", false, false, true},
            {nullptr, "", "4", "", "", "", true, true, true},
        };
        for (const row& r : rows) {
            breakpoint_edit_dialog dialog(*list_, r.target, nullptr);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Source Breakpoint"));
            QCOMPARE(dialog.address_box()->text(), QString::fromLatin1(r.address));
            QCOMPARE(dialog.count_box()->text(), QString::fromLatin1(r.count));
            QCOMPARE(dialog.condition_box()->text(), QString::fromLatin1(r.condition));
            QCOMPARE(dialog.pass_box()->text(), QString::fromLatin1(r.pass));
            QCOMPARE(dialog.description_box()->text(), QString::fromLatin1(r.description));
            QCOMPARE(dialog.execute_button()->isChecked(), r.execute_checked);
            QCOMPARE(dialog.write_button()->isChecked(), !r.execute_checked);
            QCOMPARE(dialog.execute_button()->isEnabled(), r.execute_enabled);
            QCOMPARE(dialog.write_button()->isEnabled(), r.write_enabled);
            QVERIFY(!dialog.count_box()->isEnabled());
            QCOMPARE(dialog.count_box()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
            dialog.show();
            // Focus arrives with the window's activation, which is handled through events, so the
            // check is retried.
            QTRY_COMPARE(QApplication::focusWidget(), dialog.address_box());
        }
    }

    void editDialogRadioButtonsGateTheByteCount() {
        // The count box starts greyed; choosing Write enables it and choosing Execute greys it
        // again.
        breakpoint_edit_dialog dialog(*list_, nullptr, nullptr);
        dialog.show();
        QTest::mouseClick(dialog.write_button(), Qt::LeftButton);
        QVERIFY(dialog.count_box()->isEnabled());
        QTest::mouseClick(dialog.execute_button(), Qt::LeftButton);
        QVERIFY(!dialog.count_box()->isEnabled());
        // The digits-only boxes refuse other characters.
        dialog.pass_box()->setFocus();
        // Typed as keys because QLineEdit applies a validator to the user's input but not to text
        // set by setText.
        QTest::keyClicks(dialog.pass_box(), "1x2");
        QCOMPARE(dialog.pass_box()->text(), QStringLiteral("12"));
        const dialog_units du(dialog.font());
        QCOMPARE(dialog.size(), du.size(229, 124));
        QCOMPARE(dialog.count_box()->geometry(), du.rect(190, 30, 28, 12));
        QCOMPARE(dialog.execute_button()->pos(), du.point(68, 34));
        QCOMPARE(dialog.write_button()->pos(), du.point(116, 34));
        QCOMPARE(dialog.ok_button()->geometry(), du.rect(118, 108, 50, 14));
        QCOMPARE(dialog.cancel_button()->geometry(), du.rect(174, 108, 50, 14));
        QCOMPARE(dialog.address_box()->geometry().size(), du.size(152, 12));
    }

    void addCreatesTheBreakpointTheBoxesDescribe() {
        struct row {
            bool write;
            const char *address, *count, *condition, *pass, *description;
            u32 want_address;
            u8 want_range;
            u32 want_end;
        };
        // The end is address + count - 1: 0x08801000 with 4 bytes ends at 0x08801003. A count of 1
        // or 0 sets no range flag and leaves the end at the address itself. 0xFFFFFFFE with 9
        // bytes would pass the end of the address space, so the end is held at 0xFFFFFFFF. The
        // range columns are not checked for the execute row.
        const row rows[] = {
            {false, "08804000", "", "r4==5", "3", "first", 0x08804000, 0, 0},
            {true, "0x08801000", "4", "!= 0", "", "", 0x08801000, BPW_RANGE, 0x08801003},
            {true, "0x08801100", "1", "", "0", "", 0x08801100, 0, 0x08801100},
            {true, "0x08801200", "0", "", "", "", 0x08801200, 0, 0x08801200},
            {true, "0xFFFFFFFE", "9", "", "", "", 0xFFFFFFFE, BPW_RANGE, 0xFFFFFFFF},
        };
        for (const row& r : rows) {
            list_->modified = 0;
            const int before = changes_;
            breakpoint_edit_dialog dialog(*list_, nullptr, nullptr);
            (r.write ? dialog.write_button() : dialog.execute_button())->click();
            dialog.address_box()->setText(QString::fromLatin1(r.address));
            dialog.count_box()->setText(QString::fromLatin1(r.count));
            dialog.condition_box()->setText(QString::fromLatin1(r.condition));
            dialog.pass_box()->setText(QString::fromLatin1(r.pass));
            dialog.description_box()->setText(QString::fromLatin1(r.description));
            dialog.ok_button()->click();
            QVERIFY(dialog.applied());

            // Positions count from 1, so Count() is the position of the breakpoint just appended.
            auto* bp = static_cast<Breakpoint*>(list_->GetAt(list_->Count()));
            QVERIFY(bp);
            QCOMPARE(bp->kind, r.write ? BP_WRITE : BP_EXECUTE);
            QCOMPARE(bp->address, r.want_address);
            QCOMPARE(bp->enabled, 1);
            QCOMPARE(list_->modified, 1);
            QVERIFY(changes_ > before);
            if (r.write) {
                QCOMPARE(bp->condition[BPW_ACCESS], BPW_ACCESS_WRITE);
                QCOMPARE(bp->condition[BPW_RANGE_FLAGS], r.want_range);
                QCOMPARE(bp_get32(bp->condition + BPW_END_ADDRESS), r.want_end);
            }
            // The expected condition comes from compiling the same text separately. It starts
            // zeroed so that bytes the parser leaves alone compare equal.
            Breakpoint compiled{};
            ParseCondition(&compiled, r.condition, bp->kind);
            // The bytes before BPW_OP hold the access and range fields, which come from the other
            // boxes and not from the condition text. They were checked above, so they are copied
            // to let the comparison cover the whole array.
            if (r.write) std::memcpy(compiled.condition, bp->condition, BPW_OP);
            QVERIFY(std::memcmp(bp->condition, compiled.condition, BP_CONDITION_SIZE) == 0);
            QCOMPARE(bp->pass_count, QString::fromLatin1(r.pass).toUInt());
            QCOMPARE(QString::fromUtf8(bp->description), QString::fromLatin1(r.description));
        }
        // An address taken, or no address at all, creates nothing.
        const int count = list_->Count();
        // The first row above already created a breakpoint at 0x08804000, so that address is
        // taken.
        for (const char* address : {"0x08804000", "  "}) {
            breakpoint_edit_dialog dialog(*list_, nullptr, nullptr);
            dialog.address_box()->setText(QString::fromLatin1(address));
            dialog.ok_button()->click();
            QVERIFY(!dialog.applied());
        }
        QCOMPARE(list_->Count(), count);
    }

    void propertiesChangeTheBreakpointInPlace() {
        Breakpoint* bp = add(0x08804000);
        add(0x08804100);
        breakpoint_window* w = open();
        list_->modified = 0;
        {
            breakpoint_edit_dialog dialog(*list_, bp, w);
            dialog.address_box()->setText(QStringLiteral("0x08804010"));
            dialog.condition_box()->setText(QStringLiteral("*br29 == r5"));
            // Larger than 32 bits hold, so the pass count stops at 0xFFFFFFFF and does not wrap.
            dialog.pass_box()->setText(QStringLiteral("99999999999"));
            // Each of these characters takes two bytes in UTF-8, 240 in all. The 98 bytes kept are
            // 49 whole characters; a 99th byte would be half of the next.
            dialog.description_box()->setText(QString(120, QChar(u'\u00e9')));
            dialog.ok_button()->click();
            QVERIFY(dialog.applied());
        }
        QCOMPARE(list_->Count(), 2);
        // The same object is edited, so pointers held elsewhere, such as bp here, stay valid after
        // Ok.
        QCOMPARE(list_->GetAt(1), bp);
        QCOMPARE(bp->address, 0x08804010u);
        QCOMPARE(FormatCondition(bp, BP_EXECUTE).GetText(), "*br29 == r5");
        QCOMPARE(bp->pass_count, 0xFFFFFFFFu);
        QCOMPARE(std::strlen(bp->description), size_t{98});  // cut between characters
        QCOMPARE(list_->modified, 1);

        // Unchanged boxes leave the list unmodified; another breakpoint's address is
        // not taken; a deleted breakpoint is not touched.
        list_->modified = 0;
        {
            breakpoint_edit_dialog dialog(*list_, bp, w);
            // Ok reads back the text the dialog wrote into its own boxes, so this also checks that
            // condition, pass count and description survive formatting and parsing without a
            // difference.
            dialog.ok_button()->click();
        }
        QCOMPARE(list_->modified, 0);
        {
            breakpoint_edit_dialog dialog(*list_, bp, w);
            dialog.address_box()->setText(QStringLiteral("0x08804100"));
            dialog.ok_button()->click();
        }
        QCOMPARE(bp->address, 0x08804010u);
        {
            breakpoint_edit_dialog dialog(*list_, bp, w);
            // The dialog still holds the pointer when the breakpoint is removed, so Ok has to find
            // out that it has left the list before using it. The test does not use bp after this
            // either.
            list_->Remove(bp, 1);
            dialog.ok_button()->click();
            QVERIFY(!dialog.applied());
        }

        // A write breakpoint keeps its address when the box stays empty; the byte
        // count sets the range from it.
        Breakpoint* watch = add(0x08801000, BP_WRITE);
        {
            breakpoint_edit_dialog dialog(*list_, watch, w);
            // The count box is greyed because no button was clicked, yet Ok still applies its
            // text: 0x08801000 + 16 - 1 = 0x0880100F.
            dialog.count_box()->setText(QStringLiteral("16"));
            dialog.ok_button()->click();
        }
        QCOMPARE(watch->address, 0x08801000u);
        QCOMPARE(watch->condition[BPW_RANGE_FLAGS], BPW_RANGE);
        QCOMPARE(bp_get32(watch->condition + BPW_END_ADDRESS), 0x0880100Fu);

        // Through the window: Ok rebuilds the rows.
        when_modal([](QWidget* modal) {
            auto* dialog = qobject_cast<breakpoint_edit_dialog*>(modal);
            QVERIFY(dialog);
            dialog->count_box()->setText(QStringLiteral("2"));
            dialog->ok_button()->click();
        });
        w->edit(watch);
        // Only the breakpoint at 0x08804100 is left ahead of this one, so it is row 1. Two bytes
        // end at 0x08801001.
        QCOMPARE(w->list_view()->topLevelItem(1)->text(0),
                 QStringLiteral("0x08801000 - 0x08801001"));
    }

    void cancelChangesNothing() {
        Breakpoint* bp = add(0x08804000);
        list_->modified = 0;
        const int before = changes_;
        // The first pass presses Cancel and the second closes the window; both have to discard the
        // edited boxes.
        for (int way = 0; way < 2; ++way) {
            breakpoint_edit_dialog dialog(*list_, bp, nullptr);
            dialog.show();
            dialog.address_box()->setText(QStringLiteral("0x1000"));
            dialog.condition_box()->setText(QStringLiteral("r4 == 1"));
            if (way == 0)
                dialog.cancel_button()->click();
            else
                dialog.close();
            QVERIFY(!dialog.applied());
        }
        QCOMPARE(bp->address, 0x08804000u);
        QCOMPARE(bp->condition[0], 0);
        QCOMPARE(list_->modified, 0);
        // Listeners must not be told of a change either, so the callback count stays exactly as it
        // was.
        QCOMPARE(changes_, before);
    }
};

// Provides main with a QApplication and runs the test slots. The moc include that follows is
// needed because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(BreakpointWindowTest)
#include "breakpoint_window_test.moc"
