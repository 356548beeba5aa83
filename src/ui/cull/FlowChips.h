// One row of text chips (an item's detected issues) that never wraps.
#pragma once

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <vector>

// Each label is a capsule of caption text on orange at 0.18, 6 points apart, in the order given.
// Chips that do not fit the width are cut off at the right edge rather than moved to a second row.
class FlowChips : public QWidget {
    Q_OBJECT
public:
    explicit FlowChips(QWidget* parent = nullptr);

    void setLabels(const QStringList& labels);
    const QStringList& labels() const { return labels_; }
    // Where each chip is drawn, in label order.
    std::vector<QRect> chipRects() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList labels_;
};
