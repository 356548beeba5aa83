/*
 * Paints a volume's name, symbol, used space and file system as one card and sizes the card to
 * fit. setVolume() and setSelected() store the new state, refresh the texts through describe() and
 * ask for a repaint, unless nothing changed; paintEvent() then draws from that state and the
 * button's own pressed and focus flags. minimumSizeHint() and paintEvent() add up the same
 * constants and font heights, so a change to one row has to be made in both.
 */
#include "ui/archive/DriveCard.h"

#include "media/ByteFormat.h"
#include "ui/common/Colors.h"
#include "ui/common/MeterBar.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int padding = 12;
constexpr int spacing = 6;
constexpr int barHeight = 5;
constexpr qreal radius = 10;
constexpr qreal borderWidth = 1.5;
constexpr int cardWidth = 230;

QFont nameFont() {
    return TextStyles::font(TextStyle::headline);
}

QFont symbolFont() {
    return TextStyles::font(TextStyle::title2);
}

QFont captionFont() {
    return TextStyles::font(TextStyle::caption);
}

int topRowHeight() {
    // The symbol and the name share this row, so the taller font sets its height and the other is
    // centred in it.
    return std::max(QFontMetrics(symbolFont()).height(), QFontMetrics(nameFont()).height());
}

// The badge's text height plus one point above and below.
int bottomRowHeight() {
    return QFontMetrics(captionFont()).height() + 2;
}

} // namespace

DriveCard::DriveCard(const VolumeInfo& volume, QWidget* parent) : QAbstractButton(parent), volume_(volume) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    describe();
}

void DriveCard::setVolume(const VolumeInfo& volume) {
    if (volume == volume_) return;
    volume_ = volume;
    describe();
    update();
}

void DriveCard::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    describe();
    update();
}

QString DriveCard::spaceText(const VolumeInfo& volume) {
    return QStringLiteral("%1 free of %2")
        .arg(ByteFormat::string(volume.freeBytes), ByteFormat::string(volume.totalBytes));
}

qint64 DriveCard::barTotal(const VolumeInfo& volume) {
    return volume.totalBytes < 1 ? 1 : volume.totalBytes;
}

QSize DriveCard::sizeHint() const {
    return {cardWidth, minimumSizeHint().height()};
}

QSize DriveCard::minimumSizeHint() const {
    // The fixed parts are 12 + 6 + 5 + 6 + 12 = 41; the two text rows come on top, in the order
    // paintEvent() walks down the card.
    const int height = padding + topRowHeight() + spacing + barHeight + spacing + bottomRowHeight() + padding;
    return {120, height};
}

void DriveCard::describe() {
    setText(volume_.name);
    setAccessibleName(volume_.name);
    // Selection is otherwise shown only by colour and a check mark, so it is put into words here;
    // that is why setSelected() calls describe() too.
    setAccessibleDescription(spaceText(volume_) + QStringLiteral(", ") + volume_.formatShort() +
                             (selected_ ? QStringLiteral(", selected") : QString()));
}

void DriveCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor accent = Colors::accent(pal);

    // Background, and the border inside its edge.
    const QRectF outer =
        QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    // The pen is centred on the path, so the path lies half a border, 0.75, inside the widget;
    // otherwise the outer half of the line would be cut off.
    QPainterPath shape;
    shape.addRoundedRect(outer, radius, radius);
    QColor fill =
        selected_ ? Colors::withOpacity(accent, 0.14) : Colors::withOpacity(Colors::secondary(pal), 0.07);
    if (isDown()) fill.setAlphaF(std::min(1.0, fill.alphaF() * 1.6));
    p.fillPath(shape, fill);
    if (selected_ || hasFocus()) {
        QPen pen(selected_ ? accent : Colors::withOpacity(accent, 0.5), borderWidth);
        p.setPen(pen);
        p.drawPath(shape);
    }

    const QRect inner = rect().adjusted(padding, padding, -padding, -padding);
    int y = inner.top();

    // Symbol, name, and the check mark of a chosen card.
    const int rowHeight = topRowHeight();
    const int symbolSide = QFontMetrics(symbolFont()).height();
    Symbols::paint(p, QRectF(inner.left(), y + (rowHeight - symbolSide) / 2.0, symbolSide, symbolSide),
                   volume_.symbol(), Colors::primary(pal));
    // QRect::right() is the last pixel inside, so one is added to get the edge. The check mark
    // then moves that edge left, and the name is elided in what remains.
    int right = inner.right() + 1;
    if (selected_) {
        const int checkSide = QFontMetrics(nameFont()).height();
        Symbols::paint(p, QRectF(right - checkSide, y + (rowHeight - checkSide) / 2.0, checkSide, checkSide),
                       QStringLiteral("checkmark.circle.fill"), accent);
        right -= checkSide + spacing;
    }
    const int nameLeft = inner.left() + symbolSide + spacing;
    p.setFont(nameFont());
    p.setPen(Colors::primary(pal));
    const QRect nameRect(nameLeft, y, std::max(0, right - nameLeft), rowHeight);
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(volume_.name, Qt::ElideRight, nameRect.width()));
    y += rowHeight + spacing;

    // The used space.
    const qint64 total = barTotal(volume_);
    // A drive of 1000 bytes with 250 free gives 0.75. One that reports more free than total would
    // go below zero and is held at an empty bar.
    const qreal used = std::clamp(qreal(volume_.totalBytes - volume_.freeBytes) / qreal(total), 0.0, 1.0);
    MeterBar::paint(p, QRectF(inner.left(), y, inner.width(), barHeight), used, accent,
                    Colors::quaternaryFill(pal));
    y += barHeight + spacing;

    // Free of total, and the file system's badge.
    p.setFont(captionFont());
    const QFontMetrics caption(captionFont());
    const int bottomHeight = bottomRowHeight();
    const QString badge = volume_.formatShort();
    int badgeWidth = 0;
    if (!badge.isEmpty()) {
        badgeWidth = caption.horizontalAdvance(badge) + 10;
        const QRectF capsule(inner.right() + 1 - badgeWidth, y, badgeWidth, bottomHeight);
        QPainterPath pill;
        pill.addRoundedRect(capsule, bottomHeight / 2.0, bottomHeight / 2.0);
        p.fillPath(pill, volume_.isFAT32() ? Colors::withOpacity(Colors::orange(), 0.25)
                                           : Colors::withOpacity(Colors::secondary(pal), 0.15));
        p.setPen(Colors::primary(pal));
        p.drawText(capsule, Qt::AlignCenter, badge);
    }
    p.setPen(Colors::secondary(pal));
    // The badge is measured first because it keeps its full width and this text gives way: at a
    // card width of 230 the inside is 206, and a badge of 40 leaves 206 - 40 - 6 = 160.
    const QRect spaceRect(inner.left(), y, std::max(0, inner.width() - badgeWidth - spacing), bottomHeight);
    p.drawText(spaceRect, Qt::AlignLeft | Qt::AlignVCenter,
               caption.elidedText(spaceText(volume_), Qt::ElideRight, spaceRect.width()));
}

void DriveCard::changeEvent(QEvent* event) {
    // The height hint is made of font metrics, so the layout has to ask for it again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) updateGeometry();
    QAbstractButton::changeEvent(event);
}
