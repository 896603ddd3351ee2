#pragma once

// The memory view: main RAM as a hex dump with an ASCII column, one line per row of
// bytes, each line starting with its address. This is its logic with no toolkit in
// it: the offset, the line geometry from the text area's size and the font's cells,
// the text each refresh builds, Go, the scroll bar's rules and the double-click hit
// test. The window reaches it through memory_view_port; while no window is attached
// the view is closed and Refresh does nothing.
//
// The text, per line at address A: "%08X : " (eleven characters), then per byte the
// attribute byte 0x01, two hex digits and a blank, a line feed, one ASCII character
// per byte ('.' for what is not printable), and CR LF: 14 + 5b characters for b bytes.
// It lives in a fixed buffer; the lines are bounded so that they always fit.

#include <cstddef>
#include <optional>
#include "debugger/scroll_code.h"

#include "core/types.h"

// What the view asks of its window. Scroll-bar values follow the Windows model: the
// bar runs from 0 to maximum with a page, so its last position is maximum - page + 1.
class memory_view_port {
public:
    // The text area's client size in pixels.
    virtual void text_area_size(int* width, int* height) const = 0;
    virtual void set_scroll_bar(u32 maximum, u32 page, u32 position) = 0;
    virtual void set_scroll_position(u32 position) = 0;
    // Marks the text area for painting (without erasing it).
    virtual void invalidate_text() = 0;
    // Paints the text area now if it has been marked.
    virtual void update_text() = 0;
    // The status bar's first part.
    virtual void show_status(const char* text) = 0;
    // Destroys the window; the view has already let go of it.
    virtual void destroy_window() = 0;

protected:
    ~memory_view_port() = default;
};

// Draws the cells of the text area; the view walks its text and calls this for each.
class memory_view_painter {
public:
    // count characters in a box of width pixels at (x, y), one line high. address:
    // blue (0, 0, 200) on the window colour; otherwise window text on window colour.
    virtual void draw(int x, int y, int width, const char* chars, int count, bool address) = 0;

protected:
    ~memory_view_painter() = default;
};

struct memory_view_cell {
    int width = 0;
    int height = 0;
};

struct memory_view_geometry {
    int bytes = 0;  // bytes per line
    int lines = 0;  // lines that are built, never more than the buffer holds
};

class LMemoryViewDlg {
public:
    static constexpr std::size_t TEXT_SIZE = 20000;
    static constexpr int ADDRESS_CHARS = 29;  // what Go reads of the address box

    LMemoryViewDlg() = default;
    ~LMemoryViewDlg();
    LMemoryViewDlg(const LMemoryViewDlg&) = delete;
    LMemoryViewDlg& operator=(const LMemoryViewDlg&) = delete;

    // The window's initialisation: the cells are the extents of "0" (hex cell, line
    // height) and "W" (ASCII cell) in the dialog's font. Sets up the scroll bar and
    // builds the text without repaint.
    void Attach(memory_view_port* port, memory_view_cell cell, memory_view_cell wide_cell);
    // The window was closed by its frame (or is going away): lets go of it and
    // releases the text. The offset stays for the next opening.
    void Detach();
    bool IsOpen() const { return port_ != nullptr; }
    memory_view_port* port() const { return port_; }

    // Rebuilds the text; with repaint, the text area is marked for painting. Then the
    // text area is asked to update. Nothing while the window is closed.
    void Refresh(bool repaint);
    // The address box's text: a register when it holds an 'r', else a number.
    void Go(const char* text);
    // Returns whether the offset moved.
    bool Scroll(scroll_code request, u32 thumb);
    // A double click at (x, y) in the text area: the byte's address, also shown in the
    // status bar, or nothing when the point lies outside the hex columns.
    std::optional<u32> DoubleClick(int x, int y);
    // Walks the text the last refresh built.
    void Paint(memory_view_painter& painter) const;

    // Geometry for a text area of the given client size with the attached cells.
    memory_view_geometry Geometry(int width, int height) const;
    memory_view_geometry Geometry() const;
    // The scroll bar's line step for the current window size: the page as last set up
    // over the lines shown now, at least one byte.
    u32 LineStep() const;
    // The scroll bar as last set up by Attach or Go.
    u32 scroll_maximum() const { return scroll_max_; }
    u32 scroll_page() const { return scroll_page_; }

    u32 offset = 0;  // byte offset in RAM of the first byte shown

    // The text as built (null while no buffer exists) and its length.
    const char* text() const { return text_; }
    std::size_t text_length() const { return length_; }

private:
    void SetupScroll();
    void Build();
    void ReleaseText();

    memory_view_port* port_ = nullptr;
    memory_view_cell cell_;
    memory_view_cell wide_cell_;
    char* text_ = nullptr;
    std::size_t length_ = 0;
    int built_bytes_ = 0;  // bytes per line of the text as built
    u32 scroll_max_ = 0;
    u32 scroll_page_ = 0;
};
