/*
 * Draws a sideways-scrolling row of filter chips, each with a symbol, a label and a live count,
 * and lets a click choose the session's filter. A click only tells the session; its filter and
 * count signals lead back to refresh, which hands each chip its new state and decides which chips
 * show. The chip then repaints itself and asks for a new layout only if its count needs another
 * width. After a refresh or a resize the row scrolls so that the current filter's chip is in view.
 */
#include "ui/cull/FilterBar.h"

#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

// sizeHint and paintEvent both lay the chip out from these values, so a change to the arrangement
// has to be made in both or the text is cut off.
constexpr int padX = 10;
constexpr int padY = 5;
constexpr int gap = 5;

int symbolSide(const QFont& font) {
    return QFontMetrics(font).height();
}

} // namespace

FilterChip::FilterChip(CullFilter filter, QWidget* parent) : QAbstractButton(parent), filter_(filter) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(CullFilters::label(filter));
    setAccessibleName(text());
}

QString FilterChip::countText() const {
    return Formats::grouped(count_);
}

void FilterChip::setState(qint64 count, bool current) {
    if (count == count_ && current == current_) return;
    // Compared before count_ changes, because countText reads it. Digits are equally wide, so only
    // the text's length matters: 10 to 99 keeps the width, 9 to 10 asks for a new layout.
    const bool resized = Formats::grouped(count).size() != countText().size();
    count_ = count;
    current_ = current;
    if (resized) updateGeometry();
    update();
}

QSize FilterChip::sizeHint() const {
    const QFontMetrics fm(font());
    const QFontMetrics digits(TextStyles::monospacedDigits(font()));
    // With a font 16 high, a label 40 wide and a count 14 wide this gives 10 + 16 + 5 + 40 + 5 +
    // 14 + 10 = 100, and a height of 16 + 10 = 26.
    const int width = padX + symbolSide(font()) + gap + fm.horizontalAdvance(text()) + gap +
                      digits.horizontalAdvance(countText()) + padX;
    return {width, fm.height() + 2 * padY};
}

void FilterChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect());
    const qreal radius = capsule.height() / 2;
    if (current_) {
        const QColor fill = Colors::withOpacity(Colors::accent(palette()), 0.22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(capsule, radius, radius);
        painter.setPen(QPen(Colors::accent(palette()), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen one wide is centred on its path, so half a unit inwards keeps the whole outline
        // inside the widget instead of clipping its outer half.
        const QRectF edge = capsule.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(edge, edge.height() / 2, edge.height() / 2);
    } else {
        const QColor fill = Colors::withOpacity(Colors::secondary(palette()), 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(capsule, radius, radius);
    }

    const QColor ink = palette().color(QPalette::WindowText);
    const QFontMetrics fm(font());
    const int side = symbolSide(font());
    // x walks through the same steps as sizeHint. In the example there, the symbol starts at 10,
    // the label at 31 and the count at 76, leaving 100 - 76 - 10 = 14 for the digits.
    int x = padX;
    Symbols::paint(painter, QRectF(x, (height() - side) / 2.0, side, side), CullFilters::symbol(filter_),
                   ink);
    x += side + gap;
    painter.setFont(font());
    painter.setPen(ink);
    const int labelWidth = fm.horizontalAdvance(text());
    painter.drawText(QRect(x, 0, labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    x += labelWidth + gap;
    painter.setFont(TextStyles::monospacedDigits(font()));
    painter.setPen(Colors::secondary(palette()));
    painter.drawText(QRect(x, 0, width() - x - padX, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     countText());
}

FilterBar::FilterBar(CullSession& session, QWidget* parent) : QScrollArea(parent), session_(session) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row fills the viewport when there is room to spare; when the chips need more, it keeps
    // their width and scrolls.
    setWidgetResizable(true);
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);
    for (CullFilter filter : CullFilters::allCases) {
        auto* chip = new FilterChip(filter, row);
        connect(chip, &FilterChip::clicked, this, [this, filter] { session_.setFilter(filter); });
        layout->addWidget(chip, 0, Qt::AlignVCenter);
        chips_.push_back(chip);
    }
    layout->addStretch(1);
    setWidget(row);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The 16 is the layout's top and bottom margin of 8 each. At least one filter must exist,
    // since the first chip gives the height.
    setFixedHeight(chips_.front()->sizeHint().height() + 16);

    connect(&session_, &CullSession::countsChanged, this, &FilterBar::refresh);
    connect(&session_, &CullSession::filterChanged, this, &FilterBar::refresh);
    refresh();
}

FilterChip* FilterBar::chip(CullFilter filter) const {
    for (FilterChip* chip : chips_)
        if (chip->filter() == filter) return chip;
    return nullptr;
}

std::vector<CullFilter> FilterBar::shownFilters() const {
    std::vector<CullFilter> out;
    for (FilterChip* chip : chips_)
        if (!chip->isHidden()) out.push_back(chip->filter());
    return out;
}

void FilterBar::refresh() {
    for (FilterChip* chip : chips_) {
        const qint64 count = session_.count(chip->filter());
        const bool current = chip->filter() == session_.filter();
        chip->setState(count, current);
        // The current filter stays visible at a count of 0, so the user can still see which one is
        // on.
        chip->setVisible(chip->filter() == CullFilter::all || count >= 1 || current);
    }
    // Once the row has been laid out again with the chips that came and went.
    QMetaObject::invokeMethod(this, &FilterBar::revealCurrent, Qt::QueuedConnection);
}

void FilterBar::revealCurrent() {
    FilterChip* current = chip(session_.filter());
    if (!current || current->isHidden() || !widget()) return;
    // Applies any pending layout first, since scrolling relies on the chip's present position. The
    // margin of 12 matches the row's side margin.
    widget()->layout()->activate();
    ensureWidgetVisible(current, 12, 0);
}

void FilterBar::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    revealCurrent();
}

void FilterBar::wheelEvent(QWheelEvent* event) {
    // A plain wheel turns the row sideways, since there is nothing to scroll up and down.
    const QPoint delta = event->angleDelta();
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    QScrollBar* bar = horizontalScrollBar();
    // A usual wheel notch of 120 moves the row by 60, and the scroll bar, though not displayed,
    // clamps the value at both ends.
    bar->setValue(bar->value() - step / 2);
    event->accept();
}
