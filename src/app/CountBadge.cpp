/*
 * Draws a number in a rounded capsule sized to its text. The size hint and the painting share the
 * same text and font, so a new count or font must also tell the layout to ask for the size again.
 */
#include "app/CountBadge.h"

#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/TextStyles.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 1;
} // namespace

CountBadge::CountBadge(qint64 n, QWidget* parent) : QWidget(parent), n_(n) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CountBadge::setCount(qint64 n) {
    if (n == n_) return;
    n_ = n;
    updateGeometry();
    update();
}

QString CountBadge::text() const {
    return Formats::grouped(n_);
}

QFont CountBadge::textFont() const {
    return TextStyles::monospacedDigits(TextStyles::font(TextStyle::caption2, font()));
}

QSize CountBadge::sizeHint() const {
    const QFontMetrics metrics(textFont());
    const int height = metrics.height() + 2 * verticalPadding;
    // Never narrower than tall, so the rounded ends, each half the height in radius, always fit.
    return {std::max(metrics.horizontalAdvance(text()) + 2 * horizontalPadding, height), height};
}

void CountBadge::changeEvent(QEvent* event) {
    // The hint is measured from the font, so the layout's earlier answer no longer holds.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

void CountBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize hint = sizeHint();
    // In a wider widget the capsule keeps its hinted size at the right edge: width 50 with a hint
    // of 30 starts it at 20.
    const QRectF capsule(QPointF(width() - hint.width(), (height() - hint.height()) / 2.0), hint);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    // The palette's faintest fill is meant for large areas; a badge needs a touch more to read.
    p.fillPath(path, Colors::withOpacity(Colors::secondary(palette()), 0.22));
    p.setFont(textFont());
    p.setPen(Colors::primary(palette()));
    p.drawText(capsule, Qt::AlignCenter, text());
}
