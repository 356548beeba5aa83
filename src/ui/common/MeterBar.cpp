/*
 * Paints a rounded track with its share filled from the left: the setters store state and schedule
 * a repaint, and paintEvent passes that state's fraction and colours to the static paint.
 */
#include "ui/common/MeterBar.h"

#include "ui/common/Colors.h"

#include <QPainter>
#include <QPainterPath>

MeterBar::MeterBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MeterBar::setValue(qint64 value, qint64 total) {
    value_ = value;
    total_ = total;
    update();
}

void MeterBar::setTint(std::optional<QColor> tint) {
    tint_ = tint;
    update();
}

qreal MeterBar::fraction() const {
    if (total_ <= 0) return 0;
    // Dividing as qreal keeps the share: 30 of 120 gives 0.25, where integers would give 0.
    return std::clamp(qreal(value_) / qreal(total_), 0.0, 1.0);
}

QSize MeterBar::sizeHint() const {
    return {100, 5};
}

QSize MeterBar::minimumSizeHint() const {
    return {10, 5};
}

void MeterBar::paint(QPainter& painter, const QRectF& rect, qreal fraction, const QColor& fill,
                     const QColor& track) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = rect.height() / 2;
    QPainterPath whole;
    whole.addRoundedRect(rect, radius, radius);
    painter.fillPath(whole, track);
    if (fraction > 0) {
        // The clip rounds the fill's left end; a plain rectangle would cover the track's corners.
        painter.setClipPath(whole);
        painter.fillRect(QRectF(rect.topLeft(), QSizeF(rect.width() * fraction, rect.height())), fill);
    }
    painter.restore();
}

void MeterBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), fraction(),
          tint_.value_or(Colors::accent(palette())), Colors::quaternaryFill(palette()));
}
