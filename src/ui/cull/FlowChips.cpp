/*
 * Lays out and paints one row of capsule labels, measured in the widget's own font. paintEvent()
 * draws at the rectangles from chipRects(), while sizeHint() adds up the same widths separately,
 * so a change to insets or gap must reach both.
 */
#include "ui/cull/FlowChips.h"

#include "ui/common/Colors.h"
#include "ui/common/TextStyles.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr int horizontalInset = 8;
constexpr int verticalInset = 3;
constexpr int gap = 6;
} // namespace

FlowChips::FlowChips(QWidget* parent) : QWidget(parent) {
    setFont(TextStyles::font(TextStyle::caption));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FlowChips::setLabels(const QStringList& labels) {
    if (labels_ == labels) return;
    labels_ = labels;
    // The width hint depends on the labels, so the layout has to ask for it again; update() alone
    // would only repaint.
    updateGeometry();
    update();
}

std::vector<QRect> FlowChips::chipRects() const {
    const QFontMetrics metrics(font());
    const int height = metrics.height() + 2 * verticalInset;
    const int top = (this->height() - height) / 2;
    std::vector<QRect> rects;
    int left = 0;
    for (const QString& label : labels_) {
        const int width = metrics.horizontalAdvance(label) + 2 * horizontalInset;
        // Centred vertically, but pinned to the top when the widget is shorter than a chip. Texts
        // 40 and 20 wide give chips at 0 and 62, 56 and 36 wide.
        rects.emplace_back(left, std::max(0, top), width, height);
        left += width + gap;
    }
    return rects;
}

QSize FlowChips::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QString& label : labels_)
        width += metrics.horizontalAdvance(label) + 2 * horizontalInset + gap;
    // Drops the gap after the last chip; without labels the sum would be -6, hence the clamp to 0.
    return {std::max(0, width - gap), metrics.height() + 2 * verticalInset};
}

QSize FlowChips::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void FlowChips::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::vector<QRect> rects = chipRects();
    for (size_t i = 0; i < rects.size(); ++i) {
        const QRectF chip(rects[i]);
        // Reset for each chip, since the text pen of the previous one would outline this capsule.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Colors::withOpacity(Colors::orange(), 0.18));
        painter.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(chip, Qt::AlignCenter, labels_[int(i)]);
    }
}
