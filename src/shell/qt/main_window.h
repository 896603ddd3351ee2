#pragma once

// The main window: title "Oru", the menu with its commands, and a client area of
// 480 x 272 pixels (times the chosen window size) that shows each frame's picture,
// scaled by whole pixels. It is the application object's window (shell_ui) and the
// display's presenter; the commands themselves live in the application object.

#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <map>
#include <string>

#include "platform/host.h"
#include "shell/emulator.h"

class QAction;
class QMenu;

// The client area: the last picture, drawn at a whole multiple of its size with
// nearest-neighbour scaling.
class screen_view : public QWidget {
public:
    explicit screen_view(QWidget* parent);
    void set_scale(int scale);
    int scale() const { return scale_; }
    QImage& image() { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    int scale_ = 1;
};

class main_window : public QMainWindow, public shell_ui, public image_presenter {
public:
    explicit main_window(emulator& emu);
    ~main_window() override;

    bool create_window() override;
    void show_window() override;
    void show_error(const std::string& text, const char* caption) override;
    bool choose_program(const std::string& initial_dir, std::string* path) override;
    void menu_changed() override;
    void show_info() override;
    void present_image(const std::uint32_t* pixels, int width, int height) override;

    // The Info box as show_info shows it (built apart so it can be looked at).
    QMessageBox* make_info_box();
    // The item of a command (menu 1000 and the options), or null.
    QAction* action(int command) const;
    QMenu* file_menu() const { return file_menu_; }
    QMenu* recent_menu() const { return recent_menu_; }
    screen_view* screen() const { return screen_; }
    // Rebuilds the recent-files submenu before it opens.
    void fill_recent_menu();
    // Opens a dropped file as Open does; false when it is not a program file.
    bool open_dropped(const QString& local_path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QAction* add_command(QMenu* menu, const char* text, int command, bool enabled = true);
    void apply_window_size();

    emulator& emu_;
    screen_view* screen_ = nullptr;
    QMenu* file_menu_ = nullptr;
    QMenu* recent_menu_ = nullptr;
    std::map<int, QAction*> actions_;
};

// The program's icon (the window's and the Info box's).
QIcon oru_icon();
