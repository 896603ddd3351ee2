/*
 * Builds the Qt front end around an emulator object. Menu items send it command numbers, and
 * menu_changed() reads its state and options back into the menus and the window size. Guest images
 * come in through present_image(), which copies them into the screen widget for a later repaint.
 * actions_ maps command numbers to menu actions and must stay in step with the recent-files menu,
 * which is rebuilt each time it opens. The widgets exist only after create_window(), not after
 * construction.
 */
#include "shell/qt/main_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <cstring>

#include "core/run_loop.h"
#include "debugger/ui/breakpoint_window.h"
#include "debugger/ui/debugger_window.h"
#include "gpu/display_output.h"
#include "shell/qt/sdl_devices.h"

namespace {

// Program files a drop may open, as the Open dialog's filters name them.
bool is_program_file(const QString& path) {
    // Judged by name alone, without opening the file. Lower-casing makes GAME.PBP pass as well.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == "pbp" || suffix == "elf" || suffix == "prx";
}

}  // namespace

// The resource lives in a static library, whose initialiser the linker may drop.
static void init_resources() {
    // Qt's macro declares a function at global scope, so it cannot be used inside a namespace;
    // that is why this helper stands outside the unnamed one above.
    Q_INIT_RESOURCE(oru);
}

QIcon oru_icon() {
    init_resources();
    return QIcon(QStringLiteral(":/oru/oru.png"));
}

screen_view::screen_view(QWidget* parent)
    : QWidget(parent), image_(DISPLAY_WIDTH, DISPLAY_HEIGHT, QImage::Format_RGB32) {
    // A new QImage has undefined contents, so it is blackened for any paint that comes before the
    // first frame.
    image_.fill(Qt::black);
    // Tells Qt not to erase the background before a paint. This holds because paintEvent() covers
    // the whole fixed size with the image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    set_scale(1);
}

void screen_view::set_scale(int scale) {
    // Kept within 1 to 4: 0 becomes 1 and 7 becomes 4.
    scale_ = scale < 1 ? 1 : scale > 4 ? 4 : scale;
    setFixedSize(DISPLAY_WIDTH * scale_, DISPLAY_HEIGHT * scale_);
}

void screen_view::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Whole-pixel scaling: each guest pixel becomes a scale x scale block.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(0, 0, DISPLAY_WIDTH * scale_, DISPLAY_HEIGHT * scale_), image_);
}

main_window::main_window(emulator& emu) : emu_(emu) {}

main_window::~main_window() = default;

// Every command goes through here, so that action() can find its menu item by number later. The
// menu owns the action; the map just points to it.
QAction* main_window::add_command(QMenu* menu, const char* text, int command, bool enabled) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setEnabled(enabled);
    // The number is captured by value, since the lambda outlives this call.
    connect(a, &QAction::triggered, this, [this, command] { emu_.on_command(command); });
    actions_[command] = a;
    return a;
}

bool main_window::create_window() {
    setWindowTitle(QStringLiteral("Oru"));
    setWindowIcon(oru_icon());
    // A fixed window: caption, system menu and minimize, no maximize, no resizing.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    setAcceptDrops(true);

    // Menu 1000. Qt shows the text after the tab as the item's shortcut.
    file_menu_ = menuBar()->addMenu(QStringLiteral("&File"));
    add_command(file_menu_, "Open...\tAlt+O", CMD_OPEN);
    file_menu_->addSeparator();
    // These four start disabled; menu_changed() enables them according to the emulator's state.
    add_command(file_menu_, "Start Emulation\tAlt+S", CMD_START, false);
    add_command(file_menu_, "Pause Emulation", CMD_PAUSE, false);
    add_command(file_menu_, "Stop Emulation", CMD_STOP, false);
    add_command(file_menu_, "Reset\tAlt+R", CMD_RESET, false);
    file_menu_->addSeparator();
    add_command(file_menu_, "Debugger\tAlt+F2", CMD_DEBUGGER);
    file_menu_->addSeparator();
    recent_menu_ = file_menu_->addMenu(QStringLiteral("Recent Files"));
    add_command(recent_menu_, "Reset", CMD_RECENT_RESET);
    // Refilled just before it is shown, so it reflects the emulator's current list without being
    // told of each change.
    connect(recent_menu_, &QMenu::aboutToShow, this, [this] { fill_recent_menu(); });
    file_menu_->addSeparator();
    add_command(file_menu_, "&Exit", CMD_EXIT);

    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    options->addSeparator();
    QAction* limit = add_command(options, "Limit to 60 fps", CMD_LIMIT_FPS);
    limit->setCheckable(true);
    QMenu* size = options->addMenu(QStringLiteral("Window Size"));
    // An action group is exclusive by default: ticking one size clears the others, so
    // menu_changed() needs to tick just the current one.
    QActionGroup* sizes = new QActionGroup(this);
    for (int n = 1; n <= 4; ++n) {
        const std::string text = std::to_string(n) + "x";
        // The four size commands must be consecutive: 3x is CMD_WINDOW_SIZE_1X + 2, and
        // menu_changed() relies on the same arithmetic.
        QAction* a = add_command(size, text.c_str(), CMD_WINDOW_SIZE_1X + n - 1);
        a->setCheckable(true);
        sizes->addAction(a);
    }

    QAction* sound = add_command(options, "Sound", CMD_SOUND);
    sound->setCheckable(true);
    QAction* controls = add_command(options, "Controls...", CMD_CONTROLS);
    // The window is the parent, so it deletes the object; later code finds it again through
    // sdl_devices::of().
    new sdl_devices(this);
    // A second handler on the same item. Qt calls them in the order they were connected, so
    // on_command() sees CMD_CONTROLS before the dialog opens.
    connect(controls, &QAction::triggered, this, [this] {
        if (sdl_devices* d = sdl_devices::of(this)) d->open_controls(this);
    });

    QMenu* info = menuBar()->addMenu(QStringLiteral("&Info"));
    add_command(info, "Info", CMD_INFO);

    // The debugger's window belongs beside this one.
    emu_.debugger.create_window = debugger_window::create;
    emu_.debugger.create_window_user = this;
    // The breakpoint list can ask for a file name at shut-down even if never shown.
    breakpoint_window::attach(emu_.debugger.breakpoints);

    screen_ = new screen_view(this);
    setCentralWidget(screen_);
    // Ties the window to its contents' size: the user cannot resize it, yet it follows when the
    // screen widget changes scale.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    apply_window_size();
    return true;
}

void main_window::apply_window_size() {
    const int scale = emu_.options().window_size;
    // Both tests for a screen let this be called before the widgets are built; it then does
    // nothing.
    if (screen_ && screen_->scale() != scale) screen_->set_scale(scale);
    if (screen_) adjustSize();
}

void main_window::show_window() {
    // Centred on the desktop's work area, as the window opens at its first size.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The area's own corner is added because a desktop panel can shift it. With an area 1920
        // wide starting at 0 and a window 500 wide, x is 960 - 250 = 710.
        move(area.x() + area.width() / 2 - width() / 2,
             area.y() + area.height() / 2 - height() / 2);
    }
    show();
}

void main_window::show_error(const std::string& text, const char* caption) {
    // Modal: returns once the user has closed the message.
    QMessageBox::critical(this, QString::fromUtf8(caption), QString::fromStdString(text));
}

bool main_window::choose_program(const std::string& initial_dir, std::string* path) {
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open"), QString::fromStdString(initial_dir),
        QStringLiteral("PBP File (*.pbp);;All files (*.*)"));
    // Cancelling gives an empty name; *path then keeps its old value.
    if (chosen.isEmpty()) return false;
    *path = chosen.toStdString();
    return true;
}

// Copies the emulator's state into the menus, so it has to run after a change of either the state
// or the options.
void main_window::menu_changed() {
    for (const int id : {CMD_START, CMD_PAUSE, CMD_STOP, CMD_RESET})
        if (QAction* a = action(id)) a->setEnabled(emu_.item_enabled(id));
    const shell_options& o = emu_.options();
    // setChecked() does not emit triggered, so updating a tick does not send the command back to
    // the emulator.
    if (QAction* a = action(CMD_LIMIT_FPS)) a->setChecked(o.limit_60_fps);
    if (QAction* a = action(CMD_SOUND)) a->setChecked(o.sound);
    if (sdl_devices* d = sdl_devices::of(this)) d->set_sound(o.sound);
    if (QAction* a = action(CMD_WINDOW_SIZE_1X + o.window_size - 1)) a->setChecked(true);
    apply_window_size();
}

QMessageBox* main_window::make_info_box() {
    QMessageBox* box = new QMessageBox(this);
    box->setWindowTitle(QStringLiteral("Info"));
    box->setIconPixmap(oru_icon().pixmap(64, 64));
    box->setText(QStringLiteral("Oru"));
    box->setInformativeText(
        QStringLiteral("A desktop emulator for the PSP handheld, for Linux.\n"
                       "It runs PSP programs (PBP, ELF and PRX files) and has a debugger."));
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

void main_window::show_info() {
    QMessageBox* box = make_info_box();
    box->exec();
    // Deleted now instead of being left to its parent, or each opening would keep one more box
    // until the window closes.
    delete box;
}

void main_window::present_image(const std::uint32_t* pixels, int width, int height) {
    // An image of any other size is dropped, because the copy below assumes the widget image's
    // exact dimensions.
    if (!screen_ || width != DISPLAY_WIDTH || height != DISPLAY_HEIGHT) return;
    QImage& image = screen_->image();
    // Copied row by row through scanLine(), which leaves the line layout to QImage. Each pixel
    // takes 4 bytes; the source rows follow each other without gaps, so row 2 begins at pixel 2 *
    // width.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels + static_cast<std::size_t>(y) * width,
                    static_cast<std::size_t>(width) * 4);
    // Schedules a repaint and returns. The pixels are already copied, so the paint does not read
    // the caller's buffer.
    screen_->update();
}

// Null for a number with no item, which callers must check. The lookup does not add an entry, as
// operator[] would.
QAction* main_window::action(int command) const {
    const auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

void main_window::fill_recent_menu() {
    // Every item but the first ("Reset") goes; the list follows, newest first.
    const QList<QAction*> items = recent_menu_->actions();
    // Runs over a separate list, so removing actions from the menu does not disturb the loop.
    for (int i = 1; i < items.size(); ++i) {
        recent_menu_->removeAction(items[i]);
        if (!items[i]->isSeparator()) {
            // Searched by pointer because the map is keyed by command. The entry must go before
            // the action does, or action() would later return a dangling pointer.
            for (auto it = actions_.begin(); it != actions_.end(); ++it)
                if (it->second == items[i]) {
                    actions_.erase(it);
                    // The erased iterator is no longer valid, so the search has to stop here.
                    break;
                }
        }
        // Deleted when control is back in the event loop, so Qt can finish any work still under
        // way with the action.
        items[i]->deleteLater();
    }
    for (const recent_menu_item& item : emu_.recent_menu()) {
        // Its item is the one kept in place above; adding it again would show it twice.
        if (item.command == CMD_RECENT_RESET) continue;
        // Command 0 marks a separator, which gets no entry in actions_.
        if (item.command == 0)
            recent_menu_->addSeparator();
        else
            add_command(recent_menu_, item.text.c_str(), item.command);
    }
}

// True means the path was handed to the emulator, not that the program loaded.
bool main_window::open_dropped(const QString& local_path) {
    if (!is_program_file(local_path)) return false;
    emu_.open_program(local_path.toStdString());
    return true;
}

void main_window::closeEvent(QCloseEvent* event) {
    // The loop ends after this turn; a frame still in progress (the guest held in the
    // debugger) is cut short.
    request_close(machine);
    event->accept();
}

void main_window::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    // Accepts exactly one local program file. Qt delivers no drop for a drag that was not
    // accepted, so the cursor already tells the user.
    if (data->hasUrls() && data->urls().size() == 1 && data->urls()[0].isLocalFile() &&
        is_program_file(data->urls()[0].toLocalFile()))
        event->acceptProposedAction();
}

void main_window::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data->hasUrls() || data->urls().isEmpty()) return;
    // The name is checked again here. A URL that is not local gives an empty path, which has no
    // suffix and is turned away.
    if (open_dropped(data->urls()[0].toLocalFile())) event->acceptProposedAction();
}
