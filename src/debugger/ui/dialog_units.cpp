/*
 * Derives from a font the two pixel bases that dialog_units scales its coordinates by.
 */
#include "debugger/ui/dialog_units.h"

#include <QFontMetrics>

QFont dialog_font() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

dialog_units::dialog_units(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Rounded as the dialog manager rounds it: (width / 26 + 1) / 2.
    base_x = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    base_y = metrics.height();
    // With a base of zero, every coordinate converted from dialog units would become zero.
    if (base_x < 1) base_x = 1;
    if (base_y < 1) base_y = 1;
}
