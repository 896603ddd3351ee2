#pragma once

// What a scroll bar asks for, as the Windows scroll bar reports it (the code view's and
// the memory view's bars follow the same rules on their own positions).
enum class scroll_code {
    line_up,
    line_down,
    page_up,
    page_down,
    thumb_position,
    thumb_track,
    top,
    bottom,
    other,  // any other request: the position stays
};
