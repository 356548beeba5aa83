// A small indeterminate progress indicator: a ring of fading spokes turning while shown.
#pragma once

#include <QWidget>

class QPainter;

class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr, int side = 16);

    QSize sizeHint() const override;

    // Draws one frame in `rect`; `phase` (0–1) turns the spokes. Delegates and views that draw
    // their own placeholders call it with their own phase; with animations off pass 0.
    static void paint(QPainter& painter, const QRectF& rect, qreal phase, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int side_;
    int timer_ = 0;
    int step_ = 0;
};
