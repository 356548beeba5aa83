/*
 * Frames a thumbnail in three stacked layers: the widget's own backdrop, a ThumbView child that
 * shows the picture, and an overlay child that paints the corners, the veil, the border and the
 * crown over it. The setters store a value and repaint the layer that reads it. The overlay holds
 * no copy of that state but reads its owner's fields at paint time, so a setter that skipped the
 * update would leave the old look on screen.
 */
#include "ui/cull/RoundedThumb.h"

#include "ui/common/Colors.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

// Drawn above the picture and transparent to the mouse, so clicks reach the frame's owner.
class RoundedThumbOverlay : public QWidget {
public:
    explicit RoundedThumbOverlay(RoundedThumb* owner) : QWidget(owner), owner_(*owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = rect();
        QPainterPath rounded;
        rounded.addRoundedRect(frame, owner_.radius_, owner_.radius_);
        QPainterPath corners;
        corners.addRect(frame);
        painter.fillPath(corners.subtracted(rounded), owner_.surround());
        // At opacity 0.4 the veil is the surround at 0.6, which leaves 0.4 of the picture showing.
        if (owner_.opacity_ < 1)
            painter.fillPath(rounded, Colors::withOpacity(owner_.surround(), 1 - owner_.opacity_));
        if (owner_.border_.isValid() && owner_.borderWidth_ > 0) {
            // A pen is centred on its path, so the path moves in by half the width to keep the
            // stroke inside the frame. With radius 10 and width 4 the path has inset 2 and radius
            // 8, and the stroke's outer edge meets the rounded corner again.
            const qreal half = owner_.borderWidth_ / 2;
            painter.setPen(QPen(owner_.border_, owner_.borderWidth_));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(frame.adjusted(half, half, -half, -half), owner_.radius_ - half,
                                    owner_.radius_ - half);
        }
        if (owner_.crowned_) {
            const qreal side = QFontMetricsF(TextStyles::font(TextStyle::caption)).height();
            Symbols::paint(painter, QRectF(frame.right() - 3 - side, frame.top() + 3, side, side),
                           QStringLiteral("crown.fill"), Colors::best());
        }
    }

private:
    RoundedThumb& owner_;
};

RoundedThumb::RoundedThumb(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    view_ = new ThumbView(this);
    view_->setObjectName(QStringLiteral("thumb"));
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Made after the view, because a later sibling is stacked on top; resizeEvent() raises it
    // again to keep that order.
    overlay_ = new RoundedThumbOverlay(this);
}

void RoundedThumb::setItem(const MediaItem& item, qint64 size, ThumbView::ContentMode mode) {
    view_->setItem(item, size, mode);
}

void RoundedThumb::setBackdrop(std::optional<QColor> colour) {
    backdrop_ = colour;
    update();
}

void RoundedThumb::setSurround(std::optional<QColor> colour) {
    surround_ = colour;
    overlay_->update();
}

void RoundedThumb::setBorder(const QColor& colour, qreal width) {
    if (border_ == colour && borderWidth_ == width) return;
    border_ = colour;
    borderWidth_ = width;
    overlay_->update();
}

void RoundedThumb::setCrowned(bool crowned) {
    if (crowned_ == crowned) return;
    crowned_ = crowned;
    overlay_->update();
}

void RoundedThumb::setPictureOpacity(qreal opacity) {
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    overlay_->update();
}

QColor RoundedThumb::surround() const {
    return surround_.value_or(palette().color(QPalette::Window));
}

void RoundedThumb::paintEvent(QPaintEvent*) {
    if (!backdrop_) return;
    QPainter painter(this);
    // Fills the square corners too, since the overlay covers them afterwards.
    painter.fillRect(rect(), *backdrop_);
}

void RoundedThumb::resizeEvent(QResizeEvent*) {
    view_->setGeometry(rect());
    overlay_->setGeometry(rect());
    overlay_->raise();
}
