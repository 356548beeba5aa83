// A thin linear bar showing how much of a whole is used (a drive's space, a run's progress).
#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class MeterBar : public QWidget {
    Q_OBJECT
public:
    explicit MeterBar(QWidget* parent = nullptr);

    // `value` of `total`, clamped to 0…total; a total of 0 or less draws an empty track.
    void setValue(qint64 value, qint64 total);
    // The fill's colour; the accent when unset.
    void setTint(std::optional<QColor> tint);
    // The filled share, 0–1.
    qreal fraction() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static void paint(QPainter& painter, const QRectF& rect, qreal fraction, const QColor& fill,
                      const QColor& track);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 value_ = 0;
    qint64 total_ = 0;
    std::optional<QColor> tint_;
};
