// An item's picture in a rounded frame: the kit's thumbnail view with a backdrop, a border, a best
// pick's crown and a reject's dimming drawn around and over it.
#pragma once

#include "media/MediaItem.h"
#include "ui/common/ThumbView.h"

#include <QColor>
#include <QWidget>

#include <optional>

class RoundedThumbOverlay;

// The picture is a ThumbView filling the frame, so it loads, waits and fails as every thumbnail
// does. The rounding is drawn over it: the corners outside the rounded rectangle are painted in the
// colour of what lies around the frame (`surround`), and a dimmed picture is veiled in that colour
// too, which is what drawing it at that opacity over the surround would give. Main thread.
class RoundedThumb : public QWidget {
    Q_OBJECT
public:
    explicit RoundedThumb(qreal radius, QWidget* parent = nullptr);

    // As ThumbView::setItem: another item's picture goes at once, the same item's stays until the
    // new size arrives.
    void setItem(const MediaItem& item, qint64 size, ThumbView::ContentMode mode);
    // Painted behind the picture inside the rounded frame (letterbox bars); none by default.
    void setBackdrop(std::optional<QColor> colour);
    // The colour around the frame; the window colour unless set.
    void setSurround(std::optional<QColor> colour);
    // A border of `width` drawn inside the rounded frame; an invalid colour draws none.
    void setBorder(const QColor& colour, qreal width);
    void setCrowned(bool crowned);
    // 1 draws the picture as it is; less veils it.
    void setPictureOpacity(qreal opacity);

    ThumbView* view() const { return view_; }
    const QColor& borderColour() const { return border_; }
    bool crowned() const { return crowned_; }
    qreal pictureOpacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class RoundedThumbOverlay;
    QColor surround() const;

    qreal radius_;
    ThumbView* view_ = nullptr;
    RoundedThumbOverlay* overlay_ = nullptr;
    std::optional<QColor> backdrop_;
    std::optional<QColor> surround_;
    QColor border_;
    qreal borderWidth_ = 0;
    bool crowned_ = false;
    qreal opacity_ = 1;
};
