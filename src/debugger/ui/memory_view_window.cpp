/*
 * Shows a memory view in a Qt window and carries traffic both ways between them. The window builds
 * its controls, then attaches itself to the view as its port. Button, Enter, scroll and
 * double-click events go to the view; the view's answers come back through the port methods, which
 * set the bar, the status and the text area. Painting is pulled: the text area's paint event hands
 * the view a painter to draw with. Window and text area both hold the view pointer, and closing or
 * destroying the window clears both, so later events find null and do nothing.
 */
#include "debugger/ui/memory_view_window.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <algorithm>

#include <climits>
#include "debugger/ui/scroll_actions.h"

#include "debugger/ui/dialog_units.h"

namespace {

// Draws the view's cells with opaque backgrounds, each in its own box.
class qt_painter final : public memory_view_painter {
public:
    // The metrics are read from the painter here, so its font must be set before this object is
    // made.
    qt_painter(QPainter& p, QPoint origin, const QPalette& palette)
        : p_(p),
          origin_(origin),
          background_(palette.color(QPalette::Base)),
          text_(palette.color(QPalette::Text)),
          ascent_(p.fontMetrics().ascent()),
          height_(p.fontMetrics().height()) {}

    void draw(int x, int y, int width, const char* chars, int count, bool address) override {
        const QRect box(origin_.x() + x, origin_.y() + y, width, height_);
        p_.fillRect(box, background_);
        p_.setPen(address ? QColor(0, 0, 200) : text_);
        // drawText wants the baseline, not the top: a box at y 20 with an ascent of 9 puts it at
        // 29.
        p_.drawText(box.x(), box.y() + ascent_, QString::fromLatin1(chars, count));
    }

private:
    QPainter& p_;
    QPoint origin_;
    QColor background_, text_;
    int ascent_, height_;
};

// Saturates, because a plain cast of a value above INT_MAX would give Qt a negative position.
int clamp_to_int(u32 v) {
    return v > static_cast<u32>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

}  // namespace

memory_view_text::memory_view_text(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Qt now erases nothing before a paint, so paintEvent has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The Windows control ignores a bare right-button release: no context menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
}

void memory_view_text::paintEvent(QPaintEvent*) {
    // Cleared before drawing, so a mark set while the view paints survives for the next flush.
    pending_ = false;
    QPainter p(this);
    drawFrame(&p);
    const QRect area = contentsRect();
    p.setClipRect(area);
    p.fillRect(area, palette().color(QPalette::Base));
    if (!view_) return;
    p.setFont(font());
    qt_painter painter(p, area.topLeft(), palette());
    view_->Paint(painter);
}

void memory_view_text::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !view_) return;
    // Made relative to the same origin the painter uses, so the view gets the coordinates it drew
    // with.
    const QPoint at = event->position().toPoint() - contentsRect().topLeft();
    view_->DoubleClick(at.x(), at.y());
}

memory_view_window::memory_view_window(LMemoryViewDlg& view, QWidget* owner)
    : QWidget(owner, Qt::Dialog), view_(&view) {
    // Qt deletes the window after an accepted close, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Memory View"));
    const QFont font = dialog_font();
    setFont(font);
    const dialog_units du(font);

    address_ = new QLineEdit(this);
    address_->setGeometry(du.rect(4, 5, 56, 13));
    go_ = new QPushButton(QStringLiteral("Go"), this);
    go_->setGeometry(du.rect(64, 5, 44, 13));
    text_ = new memory_view_text(this);
    text_->setGeometry(du.rect(4, 25, 296, 70));
    scroll_ = new QScrollBar(Qt::Vertical, this);
    scroll_->setGeometry(du.rect(302, 25, 12, 70));
    status_ = new QStatusBar(this);
    status_text_ = new QLabel(status_);
    status_->addWidget(status_text_, 1);
    // A hidden widget gets its resize event only when it is shown, so layout_children first runs
    // then.
    resize(du.size(317, 110));

    connect(go_, &QPushButton::clicked, this, [this] { go(); });
    // Enter in the address box goes too, as users of an address box expect.
    connect(address_, &QLineEdit::returnPressed, this, [this] { go(); });
    connect(scroll_, &QScrollBar::actionTriggered, this,
            [this](int action) { on_scroll_action(action); });

    const QFontMetrics metrics(font);
    const memory_view_cell cell{metrics.horizontalAdvance(QLatin1Char('0')), metrics.height()};
    const memory_view_cell wide{metrics.horizontalAdvance(QLatin1Char('W')), metrics.height()};
    text_->set_view(view_);
    // Attach comes last because the port methods it makes reachable use the controls created
    // above.
    view_->Attach(this, cell, wide);
}

memory_view_window::~memory_view_window() {
    // Covers destruction without a close event; the port test leaves a view alone that is attached
    // elsewhere.
    if (view_ && view_->port() == this) view_->Detach();
}

void memory_view_window::text_area_size(int* width, int* height) const {
    const QRect r = text_->contentsRect();
    *width = r.width();
    *height = r.height();
}

void memory_view_window::set_scroll_bar(u32 maximum, u32 page, u32 position) {
    // Qt's maximum is the last position, Windows' is the range's end.
    const long long last = static_cast<long long>(maximum) - page + 1;
    // Maximum 99 with page 10 gives a last position of 90; maximum 5 with page 10 gives -4, which
    // becomes 0.
    scroll_->setRange(0, last < 0 ? 0 : clamp_to_int(static_cast<u32>(last)));
    scroll_->setPageStep(clamp_to_int(page));
    // Must follow setRange, since Qt clamps the value to the current range.
    scroll_->setValue(clamp_to_int(position));
    sync_line_step();
}

// The bar's own line step moves its thumb for the mouse wheel; a whole line keeps the
// wheel's moves from being rounded away.
void memory_view_window::sync_line_step() {
    if (view_) scroll_->setSingleStep(clamp_to_int(view_->LineStep()));
}

void memory_view_window::set_scroll_position(u32 position) {
    // setValue does not emit actionTriggered, so this never re-enters on_scroll_action.
    scroll_->setValue(clamp_to_int(position));
}

void memory_view_window::invalidate_text() {
    text_->mark();
}

void memory_view_window::update_text() {
    text_->flush();
}

void memory_view_window::show_status(const char* text) {
    status_text_->setText(QString::fromLatin1(text));
}

void memory_view_window::destroy_window() {
    // With view_ null the destructor skips Detach. The object is gone on return, so callers must
    // not touch it again.
    view_ = nullptr;
    text_->set_view(nullptr);
    delete this;
}

void memory_view_window::go() {
    if (!view_) return;
    // The named array keeps the bytes alive while Go reads them.
    const QByteArray text = address_->text().toLatin1();
    view_->Go(text.constData());
}

void memory_view_window::on_scroll_action(int action) {
    if (!view_) return;
    const scroll_code request = scroll_code_of(action);
    // The bar has already moved its thumb for the action; the view decides where it
    // ends, and an action that changes nothing puts the thumb back.
    const int before = scroll_->value();
    // During actionTriggered sliderPosition is already new while value is still old, and Qt adopts
    // whatever position is left afterwards. From 40, a page step of 10 gives track 50; if Scroll
    // returns zero, the bar returns to 40.
    const int track = std::max(0, scroll_->sliderPosition());
    if (!view_->Scroll(request, static_cast<u32>(track))) scroll_->setValue(before);
}

void memory_view_window::layout_children() {
    const int w = width(), h = height();
    const int bar_height = status_->sizeHint().height();
    status_->setGeometry(0, h - bar_height, w, bar_height);
    // The scroll bar keeps its width and top, 6 pixels from the right and 4 above the
    // status bar; the text area keeps its place and ends 1 pixel before the bar.
    const int bottom = h - bar_height - 4;
    const QRect bar = scroll_->geometry();
    scroll_->setGeometry(w - 6 - bar.width(), bar.top(), bar.width(),
                         std::max(0, bottom - bar.top()));
    // Placed after the bar, whose new left edge sets the width: bar at 374 and text at 8 give 365
    // pixels.
    const QRect text = text_->geometry();
    text_->setGeometry(text.left(), text.top(),
                       std::max(0, scroll_->geometry().left() - 1 - text.left()),
                       std::max(0, bottom - text.top()));
}

void memory_view_window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Layout runs before Refresh so that text_area_size already reports the new size.
    layout_children();
    sync_line_step();
    if (view_) view_->Refresh(true);
}

void memory_view_window::closeEvent(QCloseEvent* event) {
    // Detach needs the pointer, so clearing follows it; the destructor then finds null and does
    // not detach twice.
    if (view_) view_->Detach();
    view_ = nullptr;
    text_->set_view(nullptr);
    event->accept();
}

memory_view_window* memory_view_window_of(const LMemoryViewDlg& view) {
    // Gives null both when the view has no port and when its port is of another type.
    return dynamic_cast<memory_view_window*>(view.port());
}

void open_memory_view(LMemoryViewDlg& view, QWidget* owner) {
    if (memory_view_window* window = memory_view_window_of(view)) {
        window->show();
        window->raise();
        window->activateWindow();
    } else {
        (new memory_view_window(view, owner))->show();
    }
    view.Refresh(true);
}
