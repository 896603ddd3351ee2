#pragma once

// Dialog units as the Windows dialog manager defines them, from the dialog's font: a
// horizontal unit is a quarter of the font's average character width (measured over
// "A".."Z" and "a".."z"), a vertical unit an eighth of its height. The debugger's
// windows are laid out in these units, so they scale with the font as the originals
// do.

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

// The debugger windows' font: "Arial" 8 points (fontconfig picks its metric
// equivalent, Liberation Sans, or the nearest sans-serif face).
QFont dialog_font();

struct dialog_units {
    int base_x = 0;  // average character width in pixels
    int base_y = 0;  // font height in pixels

    explicit dialog_units(const QFont& font);
    int x(int du) const { return du * base_x / 4; }
    int y(int du) const { return du * base_y / 8; }
    QPoint point(int dx, int dy) const { return {x(dx), y(dy)}; }
    QSize size(int dw, int dh) const { return {x(dw), y(dh)}; }
    QRect rect(int dx, int dy, int dw, int dh) const { return {point(dx, dy), size(dw, dh)}; }
};
