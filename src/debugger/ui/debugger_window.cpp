/*
 * Draws the state held by LDebuggerDlg and passes the user's input back to it. Input goes from a
 * widget to a dbg_ method; views_changed copies the scroll position, registers and threads back
 * into the widgets and repaints the code, with updating_ set so that the copying is not taken for
 * input. create lays the window out before handing it to the debugger, which can then measure the
 * code list. On closing, the window calls the debugger's Close, and destroy_window sets closing_,
 * which keeps closeEvent and the destructor from calling Close again.
 */
#include "debugger/ui/debugger_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTreeWidget>

#include "debugger/ui/breakpoint_window.h"
#include "debugger/ui/dialog_units.h"
#include "debugger/ui/memory_view_window.h"
#include "debugger/ui/scroll_actions.h"

namespace {

// The breakpoint colours are fixed, red for enabled and green for disabled, while the others
// follow the palette. The window colour leaves the switch and shares the final return, which also
// covers a value not listed.
QColor look_colour(code_colour c, const QPalette& palette) {
    switch (c) {
        case code_colour::highlight: return palette.color(QPalette::Highlight);
        case code_colour::enabled_breakpoint: return QColor(255, 0, 0);
        case code_colour::disabled_breakpoint: return QColor(0, 255, 0);
        case code_colour::window: break;
    }
    return palette.color(QPalette::Base);
}

}  // namespace

// --- the code view ---------------------------------------------------------------

debugger_code_view::debugger_code_view(LDebuggerDlg& debugger, QWidget* parent)
    : QWidget(parent), dbg_(debugger) {
    setFocusPolicy(Qt::StrongFocus);
    // With this attribute Qt does not clear the widget before painting, so paintEvent has to cover
    // the whole area itself; it fills the full rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

// Painting, the hit test in mousePressEvent and the height reported to the debugger share this
// value. If they differed, a click could select another line than the one under the pointer.
int debugger_code_view::item_height() const {
    return fontMetrics().height() + 1;
}

// DrawCodeLine decides how a line looks, and this method turns that into pixels: margin,
// background, focus frame, dot, then the text columns. The text pen is set before the frame and
// the dot are drawn, so both save and restore the painter around their own pens.
void debugger_code_view::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));
    const int h = item_height();
    const int count = static_cast<int>(dbg_.code_lines().size());
    const int ascent = fontMetrics().ascent();
    for (int i = 0; i < count; ++i) {
        const QRect row(0, i * h, width(), h);
        const bool selected = i == dbg_.code_selection();
        const code_line_look look = dbg_.DrawCodeLine(i, selected, hasFocus());
        p.fillRect(QRect(row.left(), row.top(), CODE_MARGIN, h), pal.color(QPalette::Button));
        const QRect text_area(row.left() + CODE_MARGIN, row.top(), row.width() - CODE_MARGIN, h);
        p.fillRect(text_area, look_colour(look.fill, pal));
        p.setPen(look.highlighted ? pal.color(QPalette::HighlightedText)
                                  : pal.color(QPalette::Text));
        if (look.focus_rect) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and
            // height, so both are cut by one to keep the frame inside the row.
            option.rect = text_area.adjusted(0, 0, -1, -1);
            p.save();
            p.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
            p.drawRect(option.rect);
            p.restore();
        }
        if (look.dot) {
            p.save();
            p.setPen(QPen(Qt::black));
            p.setBrush(look_colour(look.dot_colour, pal));
            // The outline adds a pixel here too, so a size of CODE_DOT_SIZE - 1 gives a dot
            // CODE_DOT_SIZE across, centred in the height of the row.
            p.drawEllipse(row.left() + CODE_DOT_X, row.top() + (h - CODE_DOT_SIZE) / 2,
                          CODE_DOT_SIZE - 1, CODE_DOT_SIZE - 1);
            p.restore();
        }
        // The row is one pixel higher than the font, and 1 / 2 is 0 in integers, so the spare
        // pixel falls below the text and the baseline is the row's top plus the ascent.
        const int baseline = row.top() + (h - fontMetrics().height()) / 2 + ascent;
        for (int c = 0; c < 3; ++c)
            p.drawText(row.left() + CODE_COLUMN_X[c], baseline,
                       QString::fromLatin1(look.columns[c].c_str()));
    }
}

void debugger_code_view::mousePressEvent(QMouseEvent* event) {
    setFocus();
    // Rows start at the top of the widget, so with rows of 16 pixels a click at y = 35 gives index
    // 2. A click below the last line takes the focus but selects nothing.
    const int index = static_cast<int>(event->position().y()) / item_height();
    if (index >= 0 && index < static_cast<int>(dbg_.code_lines().size()))
        dbg_.SelectCodeLine(index);
}

// The debugger gets the four mapped keys first. Where CodeListKey returns false, Up and Down move
// the selection by one within the lines held; at either end, and for other keys, the event goes to
// the base class, which leaves it to the parent widget.
void debugger_code_view::keyPressEvent(QKeyEvent* event) {
    int vk = 0;
    switch (event->key()) {
        case Qt::Key_PageUp: vk = VK_PRIOR; break;
        case Qt::Key_PageDown: vk = VK_NEXT; break;
        case Qt::Key_Up: vk = VK_UP; break;
        case Qt::Key_Down: vk = VK_DOWN; break;
        default: break;
    }
    if (vk && dbg_.CodeListKey(vk)) return;
    const int count = static_cast<int>(dbg_.code_lines().size());
    const int sel = dbg_.code_selection();
    if (vk == VK_UP && sel > 0) {
        dbg_.SelectCodeLine(sel - 1);
    } else if (vk == VK_DOWN && sel + 1 < count) {
        dbg_.SelectCodeLine(sel + 1);
    } else {
        QWidget::keyPressEvent(event);
    }
}

void debugger_code_view::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120 units, so 120 / 40 scrolls three lines up and -120 three lines
    // down. The division drops the remainder: 100 gives two lines.
    const int steps = event->angleDelta().y() / 40;
    for (int i = 0; i < (steps < 0 ? -steps : steps); ++i)
        dbg_.Scroll(steps < 0 ? scroll_code::line_down : scroll_code::line_up);
}

// DrawCodeLine takes the focus into account, so gaining it needs a repaint, and so does losing it.
void debugger_code_view::focusInEvent(QFocusEvent*) {
    update();
}

void debugger_code_view::focusOutEvent(QFocusEvent*) {
    update();
}

// --- the window ------------------------------------------------------------------

debugger_window::debugger_window(LDebuggerDlg& debugger, QWidget* owner)
    : QMainWindow(nullptr), dbg_(debugger), owner_(owner) {
    // Closing hides the window without deleting it; destroy_window does the deleting. The window
    // has no Qt parent, and owner_ is kept for the windows that on_command opens.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Debugger"));
    const QFont font = dialog_font();
    setFont(font);
    const dialog_units du(font);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* open = file->addAction(QStringLiteral("Open Breakpoints\tCtrl+O"));
    // The menu shows Ctrl+O; the window's accelerator table has Ctrl+L. Both work.
    open->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_L), QKeySequence(Qt::CTRL | Qt::Key_O)});
    connect(open, &QAction::triggered, this, [this] { on_command(2); });
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("&Exit"));
    connect(exit, &QAction::triggered, this, [this] { on_command(1); });
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* bps = view->addAction(QStringLiteral("Breakpoints\tCTRL+B"));
    bps->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    connect(bps, &QAction::triggered, this, [this] { on_command(50); });
    QAction* mem = view->addAction(QStringLiteral("Memory View\tCTRL+M"));
    mem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(mem, &QAction::triggered, this, [this] { on_command(51); });

    QWidget* client = new QWidget(this);
    setCentralWidget(client);
    address_ = new QLineEdit(client);
    address_->setMaxLength(29);
    address_->setGeometry(du.rect(4, 18, 56, 12));
    go_ = new QPushButton(QStringLiteral("Go"), client);
    go_->setGeometry(du.rect(64, 18, 44, 12));
    // The text is passed as typed. The byte array is a temporary, so the pointer is valid only
    // during the call.
    connect(go_, &QPushButton::clicked, this,
            [this] { dbg_.Go(address_->text().toLatin1().constData()); });
    // Enter goes through the button, so both ways of starting share one handler.
    connect(address_, &QLineEdit::returnPressed, go_, &QPushButton::click);
    threads_ = new QComboBox(client);
    threads_->setGeometry(du.rect(114, 18, 106, 12));
    pages_ = new QComboBox(client);
    pages_->setGeometry(du.rect(224, 18, 91, 12));
    // Pages are added in order, so an entry's index is its page number; the handler below and
    // views_changed rely on that.
    for (int page = 0; page < REGISTER_PAGES; ++page)
        pages_->addItem(QString::fromLatin1(register_page_name(page)));
    connect(pages_, &QComboBox::activated, this, [this](int page) {
        if (!updating_) dbg_.ShowRegisterPage(page);
    });
    code_ = new debugger_code_view(dbg_, client);
    code_->setGeometry(du.rect(4, 32, 204, 151));
    scroll_ = new QScrollBar(Qt::Vertical, client);
    scroll_->setGeometry(du.rect(208, 32, 12, 151));
    connect(scroll_, &QScrollBar::actionTriggered, this, [this](int action) {
        if (updating_) return;
        // At this signal the slider position already includes the user's action while the bar's
        // value does not, so sliderPosition is the one to pass on.
        dbg_.Scroll(scroll_code_of(action), scroll_->sliderPosition());
        // The bar shows the logic's position, not its own step.
        views_changed();
    });
    registers_ = new QTreeWidget(client);
    registers_->setHeaderHidden(true);
    registers_->setColumnCount(2);
    registers_->setColumnWidth(0, 40);
    registers_->setColumnWidth(1, 80);
    registers_->setRootIsDecorated(false);
    registers_->setSelectionMode(QAbstractItemView::SingleSelection);
    registers_->setSelectionBehavior(QAbstractItemView::SelectRows);
    registers_->setGeometry(du.rect(222, 34, 92, 149));
    statusBar();  // resized with the window, never written

    const QRect frame = du.rect(254, 0, 320, 200);
    // The 320 x 200 units are meant for the area below the menu bar, so the bar's height is added.
    resize(frame.size().width(), frame.size().height() + menuBar()->sizeHint().height());
    move(frame.topLeft());
    setMinimumSize(200, 150);
}

debugger_window::~debugger_window() {
    // After destroy_window the debugger may already be gone: touch it only before.
    if (!closing_ && dbg_.is_open()) dbg_.Close();
}

// owner must have been a QWidget* when it became a void*, because the cast back does not adjust a
// pointer of another type. The window reaches the debugger through WindowCreated, and
// destroy_window deletes it later.
void debugger_window::create(LDebuggerDlg& debugger, void* owner) {
    breakpoint_window::attach(debugger.breakpoints);
    auto* w = new debugger_window(debugger, static_cast<QWidget*>(owner));
    w->show();
    // The code list needs its laid-out height before WindowCreated, since from then on the
    // debugger holds the window and can ask for code_list_height.
    w->layout_children();
    debugger.WindowCreated(w);
    w->bring_to_top();
}

int debugger_window::code_list_height() {
    return code_->height();
}

int debugger_window::code_item_height() {
    return code_->item_height();
}

// Copies the debugger's visible state into the widgets. After destroy_window it does nothing, so a
// late call does not read a debugger that may be gone.
void debugger_window::views_changed() {
    if (closing_) return;
    updating_ = true;
    const i32 page = dbg_.scroll_page();
    // Qt's maximum is the last start position, not the end of the last page: a page of 20 gives
    // CODE_SCROLL_MAX - 19, and the 20 positions from there end at CODE_SCROLL_MAX.
    scroll_->setRange(0, CODE_SCROLL_MAX - page + 1);
    scroll_->setPageStep(page);
    scroll_->setSingleStep(4);
    scroll_->setValue(dbg_.scroll_pos);

    const auto& rows = dbg_.register_rows();
    // While the number of rows stays the same, the items are kept and given new text, so the
    // selection and the scroll position survive. A different number forces a rebuild.
    if (registers_->topLevelItemCount() != static_cast<int>(rows.size())) {
        registers_->clear();
        for (const auto& r : rows)
            registers_->addTopLevelItem(new QTreeWidgetItem(
                {QString::fromStdString(r.name), QString::fromStdString(r.value)}));
    } else {
        for (int i = 0; i < registers_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = registers_->topLevelItem(i);
            item->setText(0, QString::fromStdString(rows[i].name));
            item->setText(1, QString::fromStdString(rows[i].value));
        }
    }
    // A negative page leaves the box as it is.
    if (dbg_.register_page() >= 0 && pages_->currentIndex() != dbg_.register_page())
        pages_->setCurrentIndex(dbg_.register_page());

    const auto& entries = dbg_.thread_entries();
    // Comparing the counts first keeps the index within entries, and the loop ends at the first
    // difference. The box is refilled only when a text or the count has changed.
    bool same = threads_->count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < threads_->count(); ++i)
        same = threads_->itemText(i).toStdString() == entries[i].text;
    if (!same) {
        threads_->clear();
        for (const auto& e : entries) threads_->addItem(QString::fromStdString(e.text));
    }
    threads_->setCurrentIndex(dbg_.thread_selection());
    code_->update();
    updating_ = false;
}

void debugger_window::focus_code_list() {
    code_->setFocus();
}

void debugger_window::bring_to_top() {
    show();
    raise();
    activateWindow();
}

// closing_ is set first, so that nothing set off by hiding calls Close. deleteLater puts the
// deletion off until control is back in the event loop, so a handler of this window that is still
// running keeps a live object.
void debugger_window::destroy_window() {
    closing_ = true;
    hide();
    deleteLater();
}

// Blocks until an event arrives, handles what is pending and returns, so the caller's loop can
// test between turns whether to go on.
void debugger_window::wait_and_dispatch() {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void debugger_window::on_command(int command) {
    switch (command) {
        case 1: close(); break;
        // The Open command's list window belongs to this window; the others to the
        // main window.
        case 2: breakpoint_window::open_file(dbg_.breakpoints, this); break;
        // If the list window already exists, open raises it and the owner passed here is not used.
        case 50: breakpoint_window::open(dbg_.breakpoints, owner_); break;
        case 51: open_memory_view(dbg_.memory, owner_); break;
        default: break;
    }
}

void debugger_window::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!closing_) dbg_.Close();
}

void debugger_window::layout_children() {
    // The register list keeps its width and top, its right edge 6 pixels from the
    // window's side and its bottom 4 above the status bar; the scroll bar ends 5
    // pixels left of it, the code list 1 pixel left of the scroll bar.
    QWidget* client = centralWidget();
    if (!client) return;
    const int w = client->width();
    const int bottom = client->height() - 4;
    QRect regs = registers_->geometry();
    // QRect's right edge is the last pixel inside, hence the extra 1: in a client area 400 wide it
    // becomes 393, which leaves the six pixels 394 to 399 free. The bottoms and the other gaps
    // follow the same rule.
    regs.moveRight(w - 6 - 1);
    regs.setBottom(bottom - 1);
    registers_->setGeometry(regs);
    QRect bar = scroll_->geometry();
    bar.moveRight(regs.left() - 5 - 1);
    bar.setBottom(bottom - 1);
    scroll_->setGeometry(bar);
    QRect code = code_->geometry();
    // setRight changes the width where moveRight keeps it, so the code list takes up what the
    // window gains or loses. It comes last because it depends on the scroll bar, whose place
    // depends on the register list.
    code.setRight(bar.left() - 1 - 1);
    code.setBottom(bottom - 1);
    code_->setGeometry(code);
}

void debugger_window::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // registers_ is the last child created of the three that layout_children moves, so once it is
    // set the other two exist as well.
    if (!registers_) return;
    layout_children();
    // The debugger is told after the layout, so that it measures the new height of the code list.
    if (dbg_.is_open()) dbg_.Resized();
}
