/*
 * Draws one line of text, shortened to the widget's width, and offers the whole text as a tool
 * tip. What fits depends on text, width and font, so a change to any of them works the tip out
 * again.
 */
#include "ui/common/ElidedLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode, WholeTextTip tip)
    : QWidget(parent), text_(text), mode_(mode), tip_(tip) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateToolTip();
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    updateToolTip();
    update();
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text_, mode_, width());
}

QSize ElidedLabel::sizeHint() const {
    const qreal advance = QFontMetricsF(font()).horizontalAdvance(text_);
    // Rounded up, because a text 80.2 wide given 80 pixels would be shortened at its own preferred
    // size.
    return {int(std::ceil(advance)), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // Three ellipses wide whatever the text, so a long text can't force the layout wider.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent*) {
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        updateToolTip();
    }
    QWidget::changeEvent(event);
}

void ElidedLabel::updateToolTip() {
    const bool whole = tip_ == WholeTextTip::always || shownText() != text_;
    setToolTip(whole ? text_ : QString());
}
