// A chip: a capsule holding a symbol, a label and an optional count, drawn by whichever widget or
// delegate shows it (filter bars, badges).
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QString>

#include <optional>

class QPainter;

namespace Chip {

struct Look {
    QString symbol; // a Symbols name, or empty for none
    QString text;
    std::optional<QString> count; // shown after the text in a quieter colour
    bool selected = false;        // filled with the accent, text in the highlighted-text colour
    std::optional<QColor> tint;   // the symbol's colour when not selected (secondary otherwise)
};

// The size the chip needs in `font`.
QSize size(const Look& look, const QFont& font);
// Draws the chip filling `rect`; text that does not fit is cut short with "…".
void paint(QPainter& painter, const QRect& rect, const Look& look, const QFont& font,
           const QPalette& palette);

} // namespace Chip
