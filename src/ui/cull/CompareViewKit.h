// Stand-ins for the shared UI kit's symbols, colours, text styles and spinner, used by the compare
// view only until the kit is in the tree; each keeps the kit's role names so the switch is a rename.
#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cmath>

namespace CompareViewKit {

inline QColor accent() {
    return QApplication::palette().color(QPalette::Highlight);
}
inline QColor secondary() {
    return QColor(160, 160, 165);
}
inline QColor yellow() {
    return QColor(255, 204, 0);
}
inline QColor orange() {
    return QColor(255, 149, 0);
}
inline QColor green() {
    return QColor(52, 199, 89);
}
inline QColor red() {
    return QColor(255, 59, 48);
}

inline QFont headline() {
    QFont font = QApplication::font();
    font.setWeight(QFont::DemiBold);
    return font;
}
inline QFont caption() {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

// A round mark with a letter, in place of the named symbol.
inline QPixmap symbol(const QString& name, const QColor& colour, int side, qreal ratio) {
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.5));
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    QFont font = QApplication::font();
    font.setPixelSize(std::max(6, side * 2 / 3));
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, name.left(1).toUpper());
    return pixmap;
}

// A still spinner: twelve ticks round the middle.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        for (int i = 0; i < 12; ++i) {
            painter.setPen(QPen(QColor(255, 255, 255, 60 + i * 16), 3, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -8), QPointF(0, -14));
            painter.rotate(30);
        }
    }
};

// A one-line label that elides its text to the room it has; the tooltip holds the whole text.
class ElidedLabel : public QWidget {
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr) : QWidget(parent), text_(text) {
        setToolTip(text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
    }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
};

} // namespace CompareViewKit
