// The memory view's logic without a window: the line geometry from the text area and
// the font's cells, the text of a refresh, Go with numbers and registers, the scroll
// bar's rules, the double-click hit test and the guards for tiny and huge windows.

#include "debugger/memory_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"

namespace {

// Cells of a typical 8-point face: "0" is 6 x 13 pixels, "W" 10 pixels wide. A text
// area 66 + 16 * (3 * 6 + 10) = 514 pixels wide holds exactly 16 bytes per line.
constexpr memory_view_cell kCell{6, 13};
constexpr memory_view_cell kWide{10, 13};
constexpr int kWidth16 = 514;

class fake_port : public memory_view_port {
public:
    int width = kWidth16, height = 13 * 10;
    u32 maximum = 0, page = 0, position = 0;
    int scroll_setups = 0, invalidations = 0, updates = 0, destroyed = 0;
    std::string status;

    void text_area_size(int* w, int* h) const override {
        *w = width;
        *h = height;
    }
    void set_scroll_bar(u32 m, u32 p, u32 pos) override {
        maximum = m;
        page = p;
        position = pos;
        ++scroll_setups;
    }
    void set_scroll_position(u32 pos) override { position = pos; }
    void invalidate_text() override { ++invalidations; }
    void update_text() override { ++updates; }
    void show_status(const char* text) override { status = text; }
    void destroy_window() override { ++destroyed; }
};

// One line's text as the view builds it.
std::string line(u32 address, const std::vector<u8>& bytes) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X : ", address);
    std::string s = prefix;
    for (u8 b : bytes) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "\x01%02X ", b);
        s += unit;
    }
    s += '\n';
    for (u8 b : bytes) s += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    return s + "\r\n";
}

class MemoryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem_alloc(), 1);
        mem_clear();
        cpu_reset();
    }
    void open(int width, int height) {
        port.width = width;
        port.height = height;
        view.Attach(&port, kCell, kWide);
    }
    std::string text() const {
        return view.text() ? std::string(view.text(), view.text_length()) : std::string();
    }
    int lines() const {
        int n = 0;
        for (char c : text()) n += c == '\r';
        return n;
    }

    fake_port port;
    LMemoryViewDlg view;
};

TEST_F(MemoryViewTest, BytesPerLineAndLinesFromTheTextArea) {
    view.Attach(&port, kCell, kWide);
    struct row {
        int width, height, bytes, lines;
    };
    const row rows[] = {
        {kWidth16, 130, 16, 10},      // exactly 16 hex cells and 16 ASCII cells
        {kWidth16 - 1, 129, 15, 9},   // one pixel short of either
        {66 + 28, 13, 1, 1},          // one byte, one line
        {66 + 27, 12, 0, 0},          // no byte column, no line
        {10, -5, 0, 0},               // narrower than the address
        {kWidth16, 100000, 16, 212},  // lines bounded: 212 * (14 + 5 * 16) < 20000
        {100000, 130, 3569, 1},       // 14 + 5 * 3569 fits once
        {200000, 130, 7140, 0},       // not even one line of that many bytes fits
    };
    for (const row& r : rows) {
        const memory_view_geometry g = view.Geometry(r.width, r.height);
        EXPECT_EQ(g.bytes, r.bytes) << r.width;
        EXPECT_EQ(g.lines, r.lines) << r.width << " x " << r.height;
    }
}

TEST_F(MemoryViewTest, SixteenByteLineWithHexAndAscii) {
    const char bytes[] = "Oru!\x01\x7F\x80 ~\x1F\x00zZ09\t";
    for (u32 i = 0; i < 16; ++i) mem_write8(0x08800000 + i, static_cast<u8>(bytes[i]));
    open(kWidth16, 13 * 2);
    view.Go("0x08800000");
    EXPECT_EQ(view.offset, 0x00800000u);
    const std::vector<u8> first(bytes, bytes + 16);
    EXPECT_EQ(text(), line(0x08800000, first) + line(0x08800010, std::vector<u8>(16, 0)));
    EXPECT_EQ(text().substr(0, 11), "08800000 : ");
    EXPECT_EQ(text().substr(11 + 64 + 1, 16), "Oru!... ~..zZ09.");
}

TEST_F(MemoryViewTest, OnlyMainRamIsShown) {
    mem_write8(0x04000000, 0x41);  // VRAM
    mem_write8(0x09FFFFFF, 0x42);
    open(kWidth16, 13 * 3);
    view.Go("0x09FFFFF8");  // the RAM ends after 8 bytes
    EXPECT_EQ(text(), line(0x09FFFFF8, {0, 0, 0, 0, 0, 0, 0, 0x42}));
    for (const char* outside : {"0x04000000", "0x0A000000", "0x07FFFFF0", "0"}) {
        view.Go(outside);
        EXPECT_EQ(text(), "") << outside;
    }
    // Below the RAM by less than a line still shows nothing: the first line is
    // never cut at its start.
    view.Go("0x07FFFFFF");
    EXPECT_EQ(lines(), 0);
}

TEST_F(MemoryViewTest, GoReadsRegistersByTheirLetterR) {
    cpu.gpr[29] = 0x09F00000;  // sp
    cpu.gpr[31] = 0x08804010;  // ra
    const float floats[] = {-1.5f, std::nanf(""), 3e9f, 1e30f};
    std::memcpy(cpu.fpr, floats, sizeof floats);
    open(kWidth16, 130);
    struct row {
        const char* text;
        u32 address;
    };
    const row rows[] = {
        {"rsp", 0x09F00000},
        {"RSP", 0x09F00000},  // lower-cased first
        {"sp", 0},            // no r: a number, and no digits read as 0
        {"ra", 0},            // the leading r is skipped, "a" names nothing
        {"rra", 0x08804010},
        {"rf0", 0xFFFFFFFF},  // a float register, cut toward zero
        {"rf1", 0},           // what no integer holds reads as 0
        {"rf2", 3000000000u},
        {"rf3", 0},
        {"0x08801000", 0x08801000},
        {"8801000", 8801000},
    };
    for (const row& r : rows) {
        view.Go(r.text);
        EXPECT_EQ(view.offset, r.address - MEM_RAM_BASE) << r.text;
        EXPECT_EQ(port.position, r.address - MEM_RAM_BASE) << r.text;
    }
    // Only 29 characters of the box are read: the 3 after them is cut off.
    view.Go((std::string(27, ' ') + "123").c_str());
    EXPECT_EQ(view.offset, 12u - MEM_RAM_BASE);
    view.Go("rsp");
    EXPECT_EQ(text().substr(0, 11), "09F00000 : ");
}

TEST_F(MemoryViewTest, GoSetsUpTheScrollBarAndRepaints) {
    open(kWidth16, 130);
    const int invalidated = port.invalidations;
    view.Go("0x08000040");
    EXPECT_EQ(port.maximum, 0x2000000u);  // 16 * (0x1FFFFFF / 16 + 1)
    EXPECT_EQ(port.page, 160u);
    EXPECT_EQ(port.position, 0x40u);
    EXPECT_EQ(port.invalidations, invalidated + 1);
    // Bytes per line that do not divide the RAM: the range covers the last partial line.
    port.width = 66 + 10 * 28;
    view.Go("0x08000000");
    EXPECT_EQ(port.maximum, 10u * (0x1FFFFFF / 10 + 1));
    EXPECT_EQ(port.page, 100u);
    // The first line starts at the address itself, whatever the bytes per line.
    view.Go("0x08000007");
    EXPECT_EQ(text().substr(0, 11), "08000007 : ");
}

TEST_F(MemoryViewTest, ScrollingStepsByLinesAndPages) {
    open(kWidth16, 130);  // 16 bytes, 10 lines: step 16, page 160
    const u32 last_page = 0x2000000 - 160;
    struct row {
        u32 from;
        scroll_code request;
        u32 thumb;
        u32 to;
    };
    const row rows[] = {
        {0, scroll_code::line_down, 0, 16},
        {16, scroll_code::line_up, 0, 0},
        {0, scroll_code::line_up, 0, 0},  // not below 0
        {0, scroll_code::page_down, 0, 160},
        {0x100, scroll_code::page_up, 0, 0x100 - 160},
        {8, scroll_code::page_up, 0, 0},
        {0, scroll_code::bottom, 0, last_page},  // the last whole page
        {last_page, scroll_code::line_down, 0, last_page},
        {last_page - 16, scroll_code::page_down, 0, last_page},
        {0x5000, scroll_code::top, 0, 0},
        {0, scroll_code::thumb_track, 100, 96},  // rounded down to the step
        {0, scroll_code::thumb_position, 0x321, 0x320},
        {0x40, scroll_code::other, 0, 0x40},
        // Go may leave the offset off the step; the next move rounds it down.
        {0x1FFFFF8, scroll_code::line_up, 0, 0x1FFFFE0},
    };
    for (const row& r : rows) {
        view.offset = r.from;
        port.position = r.from;
        const int invalidated = port.invalidations;
        const bool moved = view.Scroll(r.request, r.thumb);
        EXPECT_EQ(view.offset, r.to) << r.from << " " << static_cast<int>(r.request);
        EXPECT_EQ(port.position, r.to);
        EXPECT_EQ(moved, r.from != r.to);
        EXPECT_EQ(port.invalidations, invalidated + (moved ? 1 : 0));
    }
}

TEST_F(MemoryViewTest, ScrollStepFollowsTheWindowSizeButTheRangeWaitsForGo) {
    open(kWidth16, 130);
    view.Go("0x08000000");  // page 160
    port.height = 13 * 5;   // now 5 lines: the step is 160 / 5 = 32
    EXPECT_TRUE(view.Scroll(scroll_code::line_down, 0));
    EXPECT_EQ(view.offset, 32u);
    EXPECT_EQ(port.page, 160u);
    // A window made much taller than the page had bytes: the step never reaches 0.
    port.width = 66 + 28;  // 1 byte per line
    port.height = 13;
    view.Go("0x08000000");  // page 1
    port.height = 13 * 50;
    EXPECT_TRUE(view.Scroll(scroll_code::line_down, 0));
    EXPECT_EQ(view.offset, 1u);
    EXPECT_TRUE(view.Scroll(scroll_code::thumb_track, 77));
    EXPECT_EQ(view.offset, 77u);
}

TEST_F(MemoryViewTest, TinyWindowShowsNothingAndNeverDividesByZero) {
    struct row {
        int width, height;
    };
    for (const row& r : {row{20, 130}, row{kWidth16, 5}, row{0, 0}, row{-3, -3}}) {
        LMemoryViewDlg tiny;
        fake_port p;
        p.width = r.width;
        p.height = r.height;
        tiny.Attach(&p, kCell, kWide);
        tiny.Go("0x08000100");
        EXPECT_EQ(tiny.text_length(), 0u) << r.width << " x " << r.height;
        EXPECT_EQ(tiny.offset, 0x100u);
        // Scrolled as one byte per line and one line, so every request still works.
        EXPECT_TRUE(tiny.Scroll(scroll_code::line_down, 0));
        EXPECT_TRUE(tiny.Scroll(scroll_code::bottom, 0));
        EXPECT_TRUE(tiny.Scroll(scroll_code::page_up, 0));
        tiny.Detach();
    }
    // A font that measures nothing is taken as one-pixel cells.
    LMemoryViewDlg zero;
    fake_port p;
    zero.Attach(&p, {0, 0}, {0, 0});
    zero.Go("0x08000000");
    EXPECT_TRUE(zero.Scroll(scroll_code::line_down, 0));
    zero.Detach();
}

TEST_F(MemoryViewTest, HugeWindowKeepsTheTextInsideItsBuffer) {
    for (u32 i = 0; i < 0x10000; ++i) mem_write8(0x08000000 + i, 0x80 + (i & 0x3F));
    struct row {
        int width, height;
    };
    for (const row& r : {row{kWidth16, 1 << 20}, row{4000, 4000}, row{16777215, 16777215}}) {
        open(r.width, r.height);
        view.Go("0x08000000");
        const memory_view_geometry g = view.Geometry(r.width, r.height);
        ASSERT_LE(view.text_length(), LMemoryViewDlg::TEXT_SIZE - 1);
        EXPECT_EQ(view.text_length(), static_cast<std::size_t>(g.lines) * (14 + 5 * g.bytes));
        EXPECT_EQ(lines(), g.lines);
        // The page is what is shown, so paging never skips unseen lines.
        EXPECT_EQ(port.page, static_cast<u32>(std::max(g.bytes, 1) * std::max(g.lines, 1)));
        view.Detach();
    }
}

TEST_F(MemoryViewTest, DoubleClickShowsTheByteAddress) {
    open(kWidth16, 130);
    view.Go("0x08000000");
    struct row {
        int x, y;
        long long address;  // -1: nothing
    };
    const int hex = 11 * 6;  // the first hex cell
    const row rows[] = {
        {hex + 3 * 6, 0, 0x08000001},       // the second byte's first digit
        {hex + 5 * 6 + 5, 12, 0x08000001},  // its blank
        {hex, 0, 0x08000000},
        {hex - 1, 0, -1},                    // on the address
        {hex + 2 * 6, 13, 0x08000010},       // the first byte's blank, second line
        {6 * (3 * 16 + 11), 0, 0x08000010},  // the last pixel counted
        {6 * (3 * 16 + 11) + 1, 0, -1},      // the ASCII column
        {hex, -1, -1},
    };
    for (const row& r : rows) {
        port.status = "";
        const std::optional<u32> a = view.DoubleClick(r.x, r.y);
        if (r.address < 0) {
            EXPECT_FALSE(a.has_value()) << r.x << "," << r.y;
            EXPECT_EQ(port.status, "");
            continue;
        }
        ASSERT_TRUE(a.has_value()) << r.x << "," << r.y;
        EXPECT_EQ(*a, static_cast<u32>(r.address)) << r.x << "," << r.y;
        char status[16];
        std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(r.address));
        EXPECT_EQ(port.status, status);
    }
    view.offset = 0x20;
    EXPECT_EQ(view.DoubleClick(hex + 3 * 6, 0).value_or(0), 0x08000021u);
}

TEST_F(MemoryViewTest, RefreshOnlyWhileOpenAndShowsCurrentMemory) {
    view.Refresh(true);  // no window: nothing, not even a buffer
    EXPECT_EQ(view.text(), nullptr);
    open(kWidth16, 13);
    EXPECT_EQ(port.invalidations, 0);  // the first text is built without repaint
    EXPECT_EQ(port.updates, 1);
    view.Go("0x08001000");
    mem_write32(0x08001000, 0x44434241);
    view.Refresh(true);  // a debugger stop
    EXPECT_EQ(text().substr(11 + 64 + 1, 4), "ABCD");
    const int invalidated = port.invalidations;
    view.Refresh(false);  // a re-arm: rebuilt, not repainted
    EXPECT_EQ(port.invalidations, invalidated);
    view.Detach();  // the frame closed it
    EXPECT_FALSE(view.IsOpen());
    EXPECT_EQ(view.text(), nullptr);
    view.Refresh(true);
    EXPECT_EQ(view.text(), nullptr);
    EXPECT_EQ(view.offset, 0x1000u);  // kept for the next opening
}

TEST_F(MemoryViewTest, DestructionDestroysAnOpenWindow) {
    fake_port p;
    {
        LMemoryViewDlg owned;
        owned.Attach(&p, kCell, kWide);
        EXPECT_NE(owned.text(), nullptr);
    }
    EXPECT_EQ(p.destroyed, 1);
}

// Records every cell the view paints.
class recording_painter : public memory_view_painter {
public:
    struct cell {
        int x, y, width;
        std::string chars;
        bool address;
    };
    std::vector<cell> cells;
    void draw(int x, int y, int width, const char* chars, int count, bool address) override {
        cells.push_back({x, y, width, std::string(chars, count), address});
    }
};

TEST_F(MemoryViewTest, PaintingPlacesPrefixHexAndAsciiCells) {
    mem_write8(0x08000000, 0x41);
    mem_write8(0x08000001, 0x0A);
    mem_write8(0x08000002, 0x7A);
    open(66 + 2 * 28, 13 * 2);  // 2 bytes, 2 lines
    view.Go("0x08000000");
    recording_painter painter;
    view.Paint(painter);
    // Per line: the prefix, 2 x 3 hex cells, 2 ASCII cells.
    ASSERT_EQ(painter.cells.size(), 2u * 9);
    const auto& c = painter.cells;
    EXPECT_EQ(c[0].chars, "08000000 : ");
    EXPECT_TRUE(c[0].address);
    EXPECT_EQ(c[0].x, 1);
    EXPECT_EQ(c[0].y, 1);
    EXPECT_EQ(c[0].width, 66);
    const int ascii_x = 66 + 3 * 6 * 2 + 5;
    struct expect {
        int index, x, width;
        const char* chars;
    };
    const expect cells[] = {
        {1, 67, 6, "4"},           {2, 73, 6, "1"},
        {3, 79, 6, " "},           {4, 85, 6, "0"},
        {5, 91, 6, "A"},           {6, 97, 6, " "},
        {7, ascii_x, 10, "A"},     {8, ascii_x + 10, 10, "."},
        {9, 1, 66, "08000002 : "}, {16, ascii_x, 10, "z"},
    };
    for (const expect& e : cells) {
        EXPECT_EQ(c[e.index].x, e.x) << e.index;
        EXPECT_EQ(c[e.index].width, e.width) << e.index;
        EXPECT_EQ(c[e.index].chars, e.chars) << e.index;
        EXPECT_EQ(c[e.index].address, e.index % 9 == 0) << e.index;
    }
    EXPECT_EQ(c[9].y, 1 + 13);
}

}  // namespace
