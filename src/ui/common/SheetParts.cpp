/*
 * Applies text styles and colours to widgets and turns named symbols into labels of a fixed size.
 */
#include "ui/common/SheetParts.h"

#include "ui/common/Symbols.h"

#include <QLabel>
#include <QPalette>
#include <QPixmap>

namespace SheetParts {

void style(QWidget* widget, TextStyle textStyle, std::optional<QColor> color) {
    widget->setFont(TextStyles::font(textStyle));
    // Without a colour the palette is left alone, so one set earlier stays.
    if (!color) return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, *color);
    palette.setColor(QPalette::Text, *color);
    palette.setColor(QPalette::ButtonText, *color);
    widget->setPalette(palette);
}

QLabel* symbolLabel(const QString& name, int points, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    const qreal ratio = parent ? parent->devicePixelRatioF() : label->devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(Symbols::image(name, points, ratio, color));
    // Must match the ratio the image was requested with, so that the label measures the pixmap in
    // points and not in device pixels.
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    label->setFixedSize(points, points);
    return label;
}

} // namespace SheetParts
