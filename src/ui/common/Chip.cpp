/*
 * Measures and paints a capsule from a description passed in, keeping no state. Measuring and
 * painting share the same padding, gap, symbol size and count text, so a chip painted at its
 * measured size fits its text; a change to one must be made in the other.
 */
#include "ui/common/Chip.h"

#include "ui/common/Colors.h"
#include "ui/common/Symbols.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int padding = 8;
constexpr int gap = 4;

int symbolSide(const QFontMetrics& metrics) {
    return metrics.ascent();
}

QString countText(const Chip::Look& look) {
    return look.count ? QStringLiteral(" ") + *look.count : QString();
}

} // namespace

namespace Chip {

QSize size(const Look& look, const QFont& font) {
    const QFontMetrics metrics(font);
    // With a text of 40, a count of 14 and an ascent of 12, the width is 16 + 54 + 12 + 4 = 86.
    int width = padding * 2 + metrics.horizontalAdvance(look.text + countText(look));
    if (!look.symbol.isEmpty()) width += symbolSide(metrics) + gap;
    return {width, metrics.height() + 6};
}

void paint(QPainter& painter, const QRect& rect, const Look& look, const QFont& font,
           const QPalette& palette) {
    // The painter belongs to the caller, so its pen, font and hints are put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QColor fill = look.selected ? Colors::accent(palette) : Colors::quaternaryFill(palette);
    const QColor text = look.selected ? palette.color(QPalette::HighlightedText) : Colors::primary(palette);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect), rect.height() / 2.0, rect.height() / 2.0);
    painter.fillPath(capsule, fill);

    int x = rect.left() + padding;
    if (!look.symbol.isEmpty()) {
        const int side = symbolSide(metrics);
        // center() works in whole pixels: for top 0 and height 21 it gives 10, and the added 0.5
        // reaches the true middle.
        const QRectF symbolRect(x, rect.center().y() - side / 2.0 + 0.5, side, side);
        Symbols::paint(painter, symbolRect, look.symbol,
                       look.selected ? text : look.tint.value_or(Colors::secondary(palette)));
        x += side + gap;
    }
    // QRect::right() is the last pixel inside, hence the 1: a width of 100 without a symbol leaves
    // 84.
    const QRect textRect(x, rect.top(), rect.right() - padding - x + 1, rect.height());
    const QString count = countText(look);
    const int countWidth = metrics.horizontalAdvance(count);
    // The count's width is set aside first, so a long text is shortened before the count is.
    const QString label =
        metrics.elidedText(look.text, Qt::ElideRight, std::max(0, textRect.width() - countWidth));
    painter.setPen(text);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, label);
    if (look.count) {
        painter.setPen(Colors::withOpacity(text, 0.65));
        painter.drawText(textRect.adjusted(metrics.horizontalAdvance(label), 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter, count);
    }
    painter.restore();
}

} // namespace Chip
