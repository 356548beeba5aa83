/*
 * Draws one volume as a row: symbol, name, optional warning marks and, when the capacity is known,
 * a usage bar with the free space below. The geometry is worked out afresh by layout() for both
 * painting and tooltips, so the hover areas match what is drawn. The size hints repeat the same
 * font and spacing sums, so a change to the arrangement has to be made in both places.
 */
#include "app/DriveRow.h"

#include "media/ByteFormat.h"
#include "ui/common/Colors.h"
#include "ui/common/MeterBar.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr qreal symbolSide = 22;
constexpr qreal spacing = 8;
constexpr qreal lineGap = 2;
constexpr qreal markGap = 4;
constexpr qreal barHeight = 4;
constexpr qreal verticalPadding = 2;

QFont nameFont(const QFont& base) {
    return TextStyles::font(TextStyle::body, base);
}
QFont smallFont(const QFont& base) {
    return TextStyles::font(TextStyle::caption2, base);
}

} // namespace

DriveRow::DriveRow(const VolumeInfo& volume, bool overdue, QWidget* parent)
    : QWidget(parent), volume_(volume), overdue_(overdue) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DriveRow::set(const VolumeInfo& volume, bool overdue) {
    if (volume == volume_ && overdue == overdue_) return;
    // Compared before volume_ is replaced, since showsBar() still answers for the old volume here.
    // Gaining or losing the bar changes the row's height; other changes need only a repaint.
    const bool heightChanges = showsBar() != (volume.totalBytes > 0);
    volume_ = volume;
    overdue_ = overdue;
    if (heightChanges) updateGeometry();
    update();
}

QColor DriveRow::symbolColor() const {
    return volume_.isExternal() ? Colors::accent(palette()) : Colors::secondary(palette());
}

bool DriveRow::showsFAT32() const {
    return volume_.isExternal() && volume_.isFAT32();
}

qreal DriveRow::usedFraction() const {
    if (volume_.totalBytes <= 0) return 0;
    // The clamp keeps the fraction between 0 and 1 when the reported figures disagree: a total of
    // 100 with 25 free gives 0.75, with 120 free gives 0 instead of a negative share.
    const qint64 used = std::clamp<qint64>(volume_.totalBytes - volume_.freeBytes, 0, volume_.totalBytes);
    return qreal(used) / qreal(volume_.totalBytes);
}

QString DriveRow::freeText() const {
    if (!showsBar()) return {};
    return ByteFormat::string(volume_.freeBytes) + QStringLiteral(" free");
}

QString DriveRow::overdueTip() {
    return QStringLiteral("Due for a health check — see Library");
}
QString DriveRow::fat32Tip() {
    return QStringLiteral("Can't hold files over 4 GB");
}

// Positions are computed from a zero origin and moved into the contents rectangle at the end.
// Parts that are not shown keep a null rectangle.
DriveRow::Layout DriveRow::layout() const {
    Layout l;
    const QFontMetricsF nameMetrics(nameFont(font()));
    const QFontMetricsF small(smallFont(font()));
    const qreal textLeft = symbolSide + spacing;
    const QRect area = contentsRect();
    const qreal right = area.width();
    const qreal rowHeight = area.height();
    qreal contentHeight = nameMetrics.height();
    if (showsBar()) contentHeight += lineGap + barHeight + lineGap + small.height();
    // Centres the text block; in a row too short for it the text starts at the top instead of
    // above it.
    qreal y = std::max<qreal>(0, (rowHeight - contentHeight) / 2);
    l.symbol = QRectF(0, (rowHeight - symbolSide) / 2, symbolSide, symbolSide);

    // Marks come right after the name, which gives way to them when the row is narrow.
    const qreal markSide = nameMetrics.height() * 0.85;
    const qreal fat32Width = showsFAT32() ? small.horizontalAdvance(QStringLiteral("FAT32")) : 0;
    // Each mark brings its own leading gap, so a missing mark takes no room at all.
    const qreal marksWidth = (overdue_ ? markGap + markSide : 0) + (showsFAT32() ? markGap + fat32Width : 0);
    // With a name height of 20 the overdue mark takes 4 + 17 = 21, so in a row 200 wide the name
    // gets at most 200 − 30 − 21 = 149. A shorter name keeps its own width and the marks move left
    // with it.
    const qreal nameWidth = std::min(nameMetrics.horizontalAdvance(volume_.name),
                                     std::max<qreal>(0, right - textLeft - marksWidth));
    l.name = QRectF(textLeft, y, nameWidth, nameMetrics.height());
    qreal x = l.name.right();
    if (overdue_) {
        l.overdueMark = QRectF(x + markGap, y + (nameMetrics.height() - markSide) / 2, markSide, markSide);
        x = l.overdueMark.right();
    }
    if (showsFAT32()) l.fat32Mark = QRectF(x + markGap, y, fat32Width, nameMetrics.height());
    y += nameMetrics.height();
    if (showsBar()) {
        l.bar = QRectF(textLeft, y + lineGap, std::max<qreal>(0, right - textLeft - 2), barHeight);
        l.free =
            QRectF(textLeft, l.bar.bottom() + lineGap, std::max<qreal>(0, right - textLeft), small.height());
    }
    // The one place where the contents margins enter, so a new rectangle in the layout must join
    // this list.
    for (QRectF* r : {&l.symbol, &l.name, &l.overdueMark, &l.fat32Mark, &l.bar, &l.free})
        if (!r->isNull()) r->translate(area.topLeft());
    return l;
}

QSize DriveRow::sizeHint() const {
    const QFontMetrics nameMetrics(nameFont(font()));
    const QFontMetrics small(smallFont(font()));
    int height = nameMetrics.height();
    if (showsBar()) height += int(lineGap * 2 + barHeight) + small.height();
    // Font heights of 16 and 13 give 16 + 8 + 13 = 37, plus 4 of padding: 41. The padding is not
    // drawn explicitly; centring in layout() leaves it as 2 above and 2 below.
    height = std::max(height, int(symbolSide)) + int(2 * verticalPadding);
    const QMargins margins = contentsMargins();
    return {int(symbolSide + spacing) + nameMetrics.horizontalAdvance(volume_.name) + 60 + margins.left() +
                margins.right(),
            height + margins.top() + margins.bottom()};
}

QSize DriveRow::minimumSizeHint() const {
    // The name's width is left out because painting can shorten the name, while the height cannot
    // shrink below the hint.
    return {int(symbolSide + spacing) + 40, sizeHint().height()};
}

void DriveRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Layout l = layout();
    Symbols::paint(p, l.symbol, symbol(), symbolColor());

    p.setFont(nameFont(font()));
    p.setPen(Colors::primary(palette()));
    // The half pixel of slack keeps a name that exactly fills its rectangle from being elided
    // through rounding.
    p.drawText(l.name, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(volume_.name, Qt::ElideRight, l.name.width() + 0.5));
    if (overdue_) Symbols::paint(p, l.overdueMark, QStringLiteral("stethoscope"), Colors::orange());
    if (showsFAT32()) {
        p.setFont(smallFont(font()));
        p.setPen(Colors::orange());
        p.drawText(l.fat32Mark, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("FAT32"));
    }
    if (!showsBar()) return;
    MeterBar::paint(p, l.bar, usedFraction(), Colors::accent(palette()), Colors::quaternaryFill(palette()));
    p.setFont(smallFont(font()));
    p.setPen(Colors::secondary(palette()));
    p.drawText(l.free, Qt::AlignLeft | Qt::AlignVCenter, freeText());
}

bool DriveRow::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const Layout l = layout();
    const QPointF at = help->pos();
    // The 2 pixels added on each side make the small marks easier to hit. They use up the gap of 4
    // between the marks, and the overdue mark is tested first where the areas meet.
    if (overdue_ && l.overdueMark.adjusted(-2, -2, 2, 2).contains(at))
        QToolTip::showText(help->globalPos(), overdueTip(), this);
    else if (showsFAT32() && l.fat32Mark.adjusted(-2, -2, 2, 2).contains(at))
        QToolTip::showText(help->globalPos(), fat32Tip(), this);
    else
        QToolTip::hideText();
    // The event counts as handled even away from the marks, where any tip still showing has been
    // hidden.
    return true;
}
