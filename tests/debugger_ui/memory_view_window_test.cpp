// The memory view's window under Qt's offscreen platform: opened once per view and
// brought to the top after, its controls in dialog units of the dialog font, Go from
// the address box, the scroll bar driving the offset, the double-click address in the
// status bar, the layout on resize, a tiny window, closing and destruction.

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QWheelEvent>
#include <QtTest>
#include <memory>

#include "core/memory.h"
#include "debugger/memory_view.h"
#include "debugger/ui/dialog_units.h"
#include "debugger/ui/memory_view_window.h"

namespace {

// Any pixel of the painted text area in the rectangle that is clearly the address blue.
bool has_address_blue(const QImage& image, const QRect& where) {
    for (int y = where.top(); y <= where.bottom(); ++y)
        for (int x = where.left(); x <= where.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 120 && c.red() < 80 && c.green() < 80) return true;
        }
    return false;
}

}  // namespace

class MemoryViewWindowTest : public QObject {
    Q_OBJECT

private:
    QWidget* owner_ = nullptr;
    std::unique_ptr<LMemoryViewDlg> view_;

    memory_view_window* open() {
        open_memory_view(*view_, owner_);
        memory_view_window* w = memory_view_window_of(*view_);
        if (w) {
            if (!QTest::qWaitForWindowExposed(w)) return nullptr;
        }
        return w;
    }
    void go(memory_view_window* w, const char* text) {
        w->address_box()->setText(QString::fromLatin1(text));
        QTest::mouseClick(w->go_button(), Qt::LeftButton);
    }
    // Bytes per line of the window as it is now.
    int bytes_per_line() const { return view_->Geometry().bytes; }

private slots:
    void initTestCase() { QVERIFY(mem_alloc() == 1); }

    void init() {
        mem_clear();
        owner_ = new QWidget;
        owner_->show();
        view_ = std::make_unique<LMemoryViewDlg>();
    }

    void cleanup() {
        view_.reset();
        delete owner_;
        owner_ = nullptr;
    }

    void opensOnceOwnedByTheGivenWindow() {
        QVERIFY(!view_->IsOpen());
        memory_view_window* w = open();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Memory View"));
        QCOMPARE(w->parentWidget(), owner_);
        QVERIFY(w->isWindow());
        QVERIFY(view_->text());
        open();  // the second time it is only brought to the top
        QCOMPARE(memory_view_window_of(*view_), w);
        QCOMPARE(owner_->findChildren<memory_view_window*>().size(), 1);
    }

    void controlsInDialogUnitsAndTheLayoutOnResize() {
        memory_view_window* w = open();
        QVERIFY(w);
        const dialog_units du(dialog_font());
        QCOMPARE(w->address_box()->geometry(), du.rect(4, 5, 56, 13));
        QCOMPARE(w->go_button()->geometry(), du.rect(64, 5, 44, 13));
        QCOMPARE(w->go_button()->text(), QStringLiteral("Go"));
        for (QSize size : {du.size(317, 110), QSize(900, 600), QSize(400, 160)}) {
            w->resize(size);
            QApplication::processEvents();
            const QRect bar = w->scroll_bar()->geometry();
            const QRect text = w->text_area()->geometry();
            const QRect status = w->status_bar()->geometry();
            QCOMPARE(status.bottom(), w->height() - 1);
            QCOMPARE(status.width(), w->width());
            QCOMPARE(w->width() - (bar.right() + 1), 6);  // right edge 6 from the side
            QCOMPARE(status.top() - (bar.bottom() + 1), 4);
            QCOMPARE(bar.top(), du.y(25));
            QCOMPARE(bar.width(), du.x(12));
            QCOMPARE(text.topLeft(), du.point(4, 25));
            QCOMPARE(bar.left() - (text.right() + 1), 1);
            QCOMPARE(text.bottom(), bar.bottom());
        }
        // The view measures the text area inside its sunken edge.
        const QRect inner = w->text_area()->contentsRect();
        int width = 0, height = 0;
        w->text_area_size(&width, &height);
        QCOMPARE(QSize(width, height), inner.size());
    }

    void goShowsTheAddressAndSetsUpTheScrollBar() {
        const char hello[] = "Hello, Oru";
        for (u32 i = 0; i < sizeof hello - 1; ++i) mem_write8(0x08800000 + i, hello[i]);
        memory_view_window* w = open();
        QVERIFY(w);
        go(w, "0x08800000");
        QCOMPARE(view_->offset, 0x00800000u);
        const QString text = QString::fromLatin1(view_->text(), int(view_->text_length()));
        QVERIFY(
            text.startsWith(QStringLiteral("08800000 : \x01"
                                           "48 \x01"
                                           "65 ")));
        QVERIFY(text.contains(QStringLiteral("\nHello, Oru")));
        const memory_view_geometry g = view_->Geometry();
        QVERIFY(g.bytes > 0 && g.lines > 0);
        QCOMPARE(u32(w->scroll_bar()->pageStep()), u32(g.bytes * g.lines));
        QCOMPARE(u32(w->scroll_bar()->maximum()),
                 view_->scroll_maximum() - view_->scroll_page() + 1);
        QCOMPARE(w->scroll_bar()->value(), 0x00800000);
        // Enter in the box goes as well; a register name gives its value (sp is 0 here,
        // an address below RAM, so nothing is shown).
        w->address_box()->setText(QStringLiteral("RSP"));
        QTest::keyClick(w->address_box(), Qt::Key_Return);
        QCOMPARE(view_->offset, 0u - MEM_RAM_BASE);
        QCOMPARE(view_->text_length(), size_t(0));
    }

    void paintsTheAddressInBlue() {
        memory_view_window* w = open();
        QVERIFY(w);
        go(w, "0x08000000");
        const QImage image = w->text_area()->grab().toImage();
        const QFontMetrics m(dialog_font());
        const QRect inner = w->text_area()->contentsRect();
        const int w0 = m.horizontalAdvance(QLatin1Char('0'));
        const QRect prefix(inner.left() + 1, inner.top() + 1, 8 * w0, m.height());
        const QRect hex(inner.left() + 1 + 11 * w0, inner.top() + 1, 3 * w0 * 4, m.height());
        QVERIFY(has_address_blue(image, prefix));
        QVERIFY(!has_address_blue(image, hex));
        go(w, "0x04000000");  // VRAM: an empty view
        QVERIFY(!has_address_blue(w->text_area()->grab().toImage(), prefix));
    }

    void scrollBarMovesTheOffset() {
        memory_view_window* w = open();
        QVERIFY(w);
        go(w, "0x08000000");
        const int b = bytes_per_line();
        const int page = w->scroll_bar()->pageStep();
        QScrollBar* bar = w->scroll_bar();
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(view_->offset, u32(b));
        QCOMPARE(bar->value(), b);
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(view_->offset, u32(b + page));
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(view_->offset, 0u);
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);  // nothing above 0
        QCOMPARE(bar->value(), 0);
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        const int last = int(view_->scroll_maximum()) - page + 1;
        QCOMPARE(view_->offset, u32(last - last % b));  // the last whole page
        QCOMPARE(bar->value(), last - last % b);
        bar->setSliderPosition(5 * b + b / 2);  // a drag rounds down to a line
        QCOMPARE(view_->offset, u32(5 * b));
        QCOMPARE(bar->value(), 5 * b);
        bar->setSliderPosition(5 * b + 1);  // within the same line: the thumb goes back
        QCOMPARE(view_->offset, u32(5 * b));
        QCOMPARE(bar->value(), 5 * b);
        QCOMPARE(bar->sliderPosition(), 5 * b);
        // The wheel moves whole lines both ways.
        const int lines = QApplication::wheelScrollLines();
        for (int delta : {-120, 120}) {
            const QPointF at(bar->width() / 2.0, bar->height() / 2.0);
            QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(bar, &wheel);
            QCOMPARE(view_->offset, u32(delta < 0 ? (5 + lines) * b : 5 * b));
        }
    }

    void doubleClickShowsTheByteInTheStatusBar() {
        memory_view_window* w = open();
        QVERIFY(w);
        go(w, "0x08000000");
        const QFontMetrics m(dialog_font());
        const int w0 = m.horizontalAdvance(QLatin1Char('0'));
        const QPoint origin = w->text_area()->contentsRect().topLeft();
        // The second hex cell of the first line.
        QTest::mouseDClick(w->text_area(), Qt::LeftButton, {}, origin + QPoint(14 * w0 + 1, 2));
        QCOMPARE(w->status_text()->text(), QStringLiteral("0x08000001"));
        // The last pixel of the first byte's blank, counted inside the sunken edge.
        QTest::mouseDClick(w->text_area(), Qt::LeftButton, {}, origin + QPoint(14 * w0 - 1, 2));
        QCOMPARE(w->status_text()->text(), QStringLiteral("0x08000000"));
        QTest::mouseDClick(w->text_area(), Qt::LeftButton, {}, origin + QPoint(14 * w0 + 1, 2));
        // On the address itself: nothing changes.
        QTest::mouseDClick(w->text_area(), Qt::LeftButton, {}, origin + QPoint(w0, 2));
        QCOMPARE(w->status_text()->text(), QStringLiteral("0x08000001"));
        // The second line.
        QTest::mouseDClick(w->text_area(), Qt::LeftButton, {},
                           origin + QPoint(11 * w0 + 1, m.height() + 1));
        QCOMPARE(w->status_text()->text(),
                 QStringLiteral("0x%1")
                     .arg(0x08000000 + bytes_per_line(), 8, 16, QLatin1Char('0'))
                     .toUpper()
                     .replace(QLatin1Char('X'), QLatin1Char('x')));
    }

    void tinyWindowStaysUsable() {
        memory_view_window* w = open();
        QVERIFY(w);
        w->resize(40, 40);
        QApplication::processEvents();
        QCOMPARE(view_->Geometry().bytes, 0);
        go(w, "0x08000100");
        QCOMPARE(view_->text_length(), size_t(0));
        w->scroll_bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        w->scroll_bar()->triggerAction(QAbstractSlider::SliderToMaximum);
        QVERIFY(!w->grab().isNull());  // painted with an empty text area
    }

    void closingKeepsTheOffsetAndDestructionClosesTheWindow() {
        memory_view_window* w = open();
        QVERIFY(w);
        go(w, "0x08001230");
        QPointer<memory_view_window> first(w);
        w->close();
        QVERIFY(!view_->IsOpen());
        QVERIFY(!view_->text());
        view_->Refresh(true);  // a debugger stop with the view closed
        QVERIFY(!view_->text());
        QTRY_VERIFY(first.isNull());
        w = open();
        QVERIFY(w);
        QCOMPARE(view_->offset, 0x1230u);
        QCOMPARE(w->scroll_bar()->value(), 0x1230);

        QPointer<memory_view_window> second(w);
        view_.reset();  // the debugger goes away first
        QVERIFY(second.isNull());

        view_ = std::make_unique<LMemoryViewDlg>();
        QVERIFY(open());
        delete owner_;  // the owner goes away first
        owner_ = nullptr;
        QVERIFY(!view_->IsOpen());
    }
};

QTEST_MAIN(MemoryViewWindowTest)
#include "memory_view_window_test.moc"
