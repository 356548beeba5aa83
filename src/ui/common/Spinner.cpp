/*
 * Draws a ring of spokes in which the strongest one moves round and the others trail off behind
 * it. The static paint makes a frame from the phase alone and needs no widget; the widget itself
 * keeps step_, which its timer advances between show and hide. One full turn takes 12 × 80 = 960
 * ms.
 */
#include "ui/common/Spinner.h"

#include "ui/common/Animations.h"
#include "ui/common/Colors.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

namespace {
constexpr int spokes = 12;
constexpr int frameMilliseconds = 80;
} // namespace

Spinner::Spinner(QWidget* parent, int side) : QWidget(parent), side_(side) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Spinner::sizeHint() const {
    return {side_, side_};
}

void Spinner::paint(QPainter& painter, const QRectF& rect, qreal phase, const QColor& color) {
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center());
    const qreal outer = side / 2;
    const qreal inner = outer * 0.5;
    // Phase 0.5 leads with spoke 6; the modulo brings phase 1 back to spoke 0.
    const int lead = int(std::floor(phase * spokes)) % spokes;
    QPen pen;
    pen.setWidthF(std::max(1.5, side / 10));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The leading spoke is the darkest; those behind it fade.
        const int behind = (lead - i + spokes) % spokes;
        // With spoke 6 leading, spoke 5 is 1 behind and gets about 0.93, while spoke 7 is 11
        // behind and gets 0.25.
        pen.setColor(Colors::withOpacity(color, 1.0 - 0.75 * behind / (spokes - 1)));
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / spokes);
        // The outer end stops half a pen width short, so the round cap stays within the radius.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2));
        painter.restore();
    }
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), qreal(step_) / spokes, Colors::secondary(palette()));
}

void Spinner::showEvent(QShowEvent*) {
    if (Animations::enabled() && !timer_) timer_ = startTimer(frameMilliseconds);
}

void Spinner::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_) return QWidget::timerEvent(event);
    // When animations go off while the ring is shown, it rests at step 0 and the timer starts
    // again only with a later show event.
    if (!Animations::enabled()) {
        killTimer(timer_);
        timer_ = 0;
        step_ = 0;
    } else {
        step_ = (step_ + 1) % spokes;
    }
    update();
}
