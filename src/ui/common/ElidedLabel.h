// A one-line label that cuts its text short with "…" when it does not fit; the tooltip then holds the
// whole text.
#pragma once

#include <QWidget>

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    // When the tooltip carries the whole text: only while it is cut, or always (for a message whose
    // reader may want to copy it out whole even when it fits).
    enum class WholeTextTip { whenCut, always };

    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr,
                         Qt::TextElideMode mode = Qt::ElideRight, WholeTextTip tip = WholeTextTip::whenCut);

    QString text() const { return text_; }
    void setText(const QString& text);
    // The text as painted at the current width.
    QString shownText() const;

    // As wide as the whole text, rounded up: a width rounded down would cut a text that fits.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();

    QString text_;
    Qt::TextElideMode mode_;
    WholeTextTip tip_;
};
