// A count in a grey capsule, beside the Cull row of the sidebar.
#pragma once

#include <QWidget>

// Shows `n` with the locale's digit grouping ("12,345") in tabular digits. Main thread.
class CountBadge : public QWidget {
    Q_OBJECT
public:
    explicit CountBadge(qint64 n = 0, QWidget* parent = nullptr);

    qint64 count() const { return n_; }
    void setCount(qint64 n);
    // The text drawn.
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont textFont() const;

    qint64 n_ = 0;
};
