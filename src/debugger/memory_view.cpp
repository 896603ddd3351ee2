#include "debugger/memory_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/memory.h"
#include "debugger/parse_number.h"
#include "debugger/registers.h"

namespace {

constexpr int PREFIX_CELLS = 11;        // "%08X : "
constexpr std::size_t LINE_FIXED = 14;  // prefix, LF, CR LF
constexpr std::size_t PER_BYTE = 5;     // attribute, two digits, blank, ASCII

bool printable(u32 c) {
    return c >= 0x20 && c < 0x7F;  // isprint in the "C" locale
}

// A register's value as an address: FPU registers read as floats, so the value is cut
// toward zero and taken modulo 2^32; what no integer holds gives 0.
u32 to_address(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
    return static_cast<u32>(static_cast<long long>(v));
}

}  // namespace

LMemoryViewDlg::~LMemoryViewDlg() {
    if (memory_view_port* port = port_) {
        port_ = nullptr;
        port->destroy_window();
    }
    ReleaseText();
}

void LMemoryViewDlg::Attach(memory_view_port* port, memory_view_cell cell,
                            memory_view_cell wide_cell) {
    port_ = port;
    // A font that measures nothing still gives cells of one pixel: every rule divides
    // by them.
    cell_ = {cell.width < 1 ? 1 : cell.width, cell.height < 1 ? 1 : cell.height};
    wide_cell_ = {wide_cell.width < 1 ? 1 : wide_cell.width, cell_.height};
    SetupScroll();
    Refresh(false);
}

void LMemoryViewDlg::Detach() {
    port_ = nullptr;
    ReleaseText();
}

void LMemoryViewDlg::ReleaseText() {
    delete[] text_;
    text_ = nullptr;
    length_ = 0;
    built_bytes_ = 0;
}

memory_view_geometry LMemoryViewDlg::Geometry(int width, int height) const {
    const long long w = cell_.width < 1 ? 1 : cell_.width;
    const long long h = cell_.height < 1 ? 1 : cell_.height;
    const long long a = wide_cell_.width < 1 ? 1 : wide_cell_.width;
    const long long room = static_cast<long long>(width) - PREFIX_CELLS * w;
    memory_view_geometry g;
    // Starting from room / 3w and decreasing b while 3w b + a b > room ends at the
    // largest b that fits both columns: room / (3w + a).
    if (room > 0) g.bytes = static_cast<int>(room / (3 * w + a));
    if (height > 0) {
        // Each line takes 14 + 5b characters of the buffer (one byte kept for a NUL).
        const long long fit =
            static_cast<long long>((TEXT_SIZE - 1) / (LINE_FIXED + PER_BYTE * g.bytes));
        const long long n = height / h;
        g.lines = static_cast<int>(n < fit ? n : fit);
    }
    return g;
}

memory_view_geometry LMemoryViewDlg::Geometry() const {
    int width = 0, height = 0;
    if (port_) port_->text_area_size(&width, &height);
    return Geometry(width, height);
}

// A text area with no byte column or no line still scrolls as if it had one of each,
// so the bar's range and steps never divide by zero.
void LMemoryViewDlg::SetupScroll() {
    if (!port_) return;
    const memory_view_geometry g = Geometry();
    const u32 b = g.bytes < 1 ? 1 : static_cast<u32>(g.bytes);
    const u32 n = g.lines < 1 ? 1 : static_cast<u32>(g.lines);
    scroll_max_ = b * ((MEM_RAM_SIZE - 1) / b + 1);
    scroll_page_ = b * n;
    port_->set_scroll_bar(scroll_max_, scroll_page_, offset);
}

void LMemoryViewDlg::Build() {
    const memory_view_geometry g = Geometry();
    built_bytes_ = g.bytes;
    length_ = 0;
    char* out = text_;
    const u32 start = MEM_RAM_BASE + offset;
    // Only main RAM is shown: an offset that starts below it (or in another region)
    // shows nothing, and the lines stop at its end.
    // A text area too narrow for one byte column shows no line either.
    const int lines = (guest_memory && start >= MEM_RAM_BASE && g.bytes > 0) ? g.lines : 0;
    std::size_t n = 0;
    for (int line = 0; line < lines; ++line) {
        const u64 first = static_cast<u64>(start) + static_cast<u64>(line) * g.bytes;
        if (first >= MEM_RAM_END) break;
        u64 last = first + g.bytes;
        if (last > MEM_RAM_END) last = MEM_RAM_END;
        n += std::snprintf(out + n, TEXT_SIZE - n, "%08X : ", static_cast<unsigned>(first));
        for (u64 a = first; a < last; ++a) {
            static const char digits[] = "0123456789ABCDEF";
            const u32 v = mem_read8(static_cast<u32>(a));
            out[n++] = 0x01;
            out[n++] = digits[v >> 4];
            out[n++] = digits[v & 15];
            out[n++] = ' ';
        }
        out[n++] = '\n';
        for (u64 a = first; a < last; ++a) {
            const u32 v = mem_read8(static_cast<u32>(a));
            out[n++] = printable(v) ? static_cast<char>(v) : '.';
        }
        out[n++] = '\r';
        out[n++] = '\n';
    }
    out[n] = '\0';
    length_ = n;
}

void LMemoryViewDlg::Refresh(bool repaint) {
    if (!port_) return;
    if (!text_) {
        text_ = new (std::nothrow) char[TEXT_SIZE];
        if (!text_) return;
    }
    Build();
    if (repaint) port_->invalidate_text();
    port_->update_text();
}

void LMemoryViewDlg::Go(const char* text) {
    char box[ADDRESS_CHARS + 1] = {};
    if (text) std::strncpy(box, text, ADDRESS_CHARS);
    for (char* p = box; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    const u32 address = std::strchr(box, 'r') ? to_address(reg_lookup(box)) : ParseNumber(box);
    offset = address - MEM_RAM_BASE;
    SetupScroll();
    Refresh(true);
}

u32 LMemoryViewDlg::LineStep() const {
    const memory_view_geometry g = Geometry();
    const u32 n = g.lines < 1 ? 1 : static_cast<u32>(g.lines);
    // A window made taller since the last Go can hold more lines than the page has
    // bytes; the step is then one byte.
    const u32 step = scroll_page_ / n;
    return step < 1 ? 1 : step;
}

bool LMemoryViewDlg::Scroll(scroll_code request, u32 thumb) {
    const long long page = scroll_page_;
    const long long step = LineStep();
    long long last = static_cast<long long>(scroll_max_) - page + 1;
    if (last < 0) last = 0;
    const long long cur = offset;
    long long pos = cur;
    switch (request) {
        case scroll_code::line_up: pos = cur - step < 0 ? 0 : cur - step; break;
        case scroll_code::line_down: pos = cur + step > last ? last : cur + step; break;
        case scroll_code::page_up: pos = cur - page < 0 ? 0 : cur - page; break;
        case scroll_code::page_down: pos = cur + page > last ? last : cur + page; break;
        case scroll_code::thumb_position:
        case scroll_code::thumb_track: pos = thumb; break;
        case scroll_code::top: pos = 0; break;
        case scroll_code::bottom: pos = last; break;
        case scroll_code::other: break;
    }
    pos -= pos % step;
    if (pos == cur) return false;
    offset = static_cast<u32>(pos);
    if (port_) port_->set_scroll_position(offset);
    Refresh(true);
    return true;
}

std::optional<u32> LMemoryViewDlg::DoubleClick(int x, int y) {
    const long long w = cell_.width < 1 ? 1 : cell_.width;
    const long long h = cell_.height < 1 ? 1 : cell_.height;
    const long long b = Geometry().bytes;
    if (x < PREFIX_CELLS * w || x > w * (3 * b + PREFIX_CELLS) || y < 0) return std::nullopt;
    const long long c = (x - PREFIX_CELLS * w) / w;
    const long long r = y / h;
    const u32 address = MEM_RAM_BASE + offset + static_cast<u32>(r * b + c / 3);
    if (port_) {
        char status[16];
        std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(address));
        port_->show_status(status);
    }
    return address;
}

void LMemoryViewDlg::Paint(memory_view_painter& painter) const {
    if (!text_) return;
    const int w = cell_.width, h = cell_.height, a = wide_cell_.width;
    const int ascii_x = PREFIX_CELLS * w + 3 * w * built_bytes_ + 5;
    int x = 1, y = 1;
    bool ascii = false;
    std::size_t i = 0;
    while (i < length_) {
        // The prefix runs up to and including the blank after the ':'.
        const char* colon = static_cast<const char*>(std::memchr(text_ + i, ':', length_ - i));
        if (!colon) break;
        std::size_t end = static_cast<std::size_t>(colon - text_) + 1;
        if (end < length_ && text_[end] == ' ') ++end;
        painter.draw(x, y, PREFIX_CELLS * w, text_ + i, static_cast<int>(end - i), true);
        x += PREFIX_CELLS * w;
        ascii = false;
        for (i = end; i < length_; ++i) {
            const char c = text_[i];
            if (c == 0x01) continue;  // the unit after it: window text on window colour
            if (c == '\n') {
                ascii = true;
                x = ascii_x;
            } else if (c == '\r') {
                x = 1;
                y += h;
                i += (i + 1 < length_ && text_[i + 1] == '\n') ? 2 : 1;
                break;
            } else {
                const int width = ascii ? a : w;
                painter.draw(x, y, width, &text_[i], 1, false);
                x += width;
            }
        }
    }
}
