// One picture of the compare view: the shared zoom and pan, the focus-peaking layer, the item's badge.
#pragma once

#include "media/MediaItem.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <memory>
#include <optional>

class Spinner;

// Main thread only. The pane owns no shared state: the compare view hands it the shared zoom,
// centre, peaking switch and active mark with setView(), and the pane asks for changes of zoom and
// centre through viewRequested(), which the view applies to every pane.
//
// Loading starts when the pane is first shown: the item's full picture on the cull's user pool, then
// its focus-peaking layer on a one-thread pool that measures one layer at a time; both come back through
// continuations bound to the pane, so a pane closed meanwhile receives nothing. A picture that cannot be had
// (a cloud placeholder, an unreadable file) leaves the spinner up for good, the badge still showing the item.
// Nothing is decoded or resampled on the main thread: below 100 % the pane draws from a reduced copy made on
// the pool for the scale shown, and above it only the part of the full picture that falls inside the pane.
class ComparePane : public QWidget {
    Q_OBJECT
public:
    explicit ComparePane(const MediaItem& item, QWidget* parent = nullptr);
    ~ComparePane() override;

    const MediaItem& item() const { return item_; }
    // The item's new state (flag, name, focus) for the badge; the picture stays.
    void setItem(const MediaItem& item);
    // The crown of a group's best pick.
    void setBest(bool best);
    void setView(double zoom, QPointF center, bool peaking, bool active);

    bool isActive() const { return active_; }
    bool isBest() const { return best_; }
    // Whether the load has answered (with or without a picture), and what it gave.
    bool hasAnswered() const { return answered_; }
    const QImage& picture() const { return full_; }
    bool hasPeaking() const { return !peak_.isNull(); }
    // Whether the spinner stands in for the picture (still loading, or nothing to show).
    bool showsSpinner() const;
    // Whether the peaking layer's load has answered (there is none for a picture without edges).
    bool peakingAnswered() const { return peakingAnswered_; }

    // The badge's focus text: "focus <s>", the sharpness without its fraction; an absent or
    // non-finite sharpness counts as 0, and a huge one stops at the largest integer.
    static QString focusText(std::optional<double> sharpness);
    // The badge's texts in order, for tests: icons are left out, labels stand by their text.
    QStringList badgeTexts() const;

    // The "100%" zoom on this machine: one picture pixel per device pixel of the primary screen.
    static double hundredPercent();

signals:
    // The pane asks for a new shared zoom and centre (a pan, a double click, a pinch).
    void viewRequested(double zoom, QPointF center);
    // A click chose this pane.
    void chosen();
    // The picture load or the peaking load answered.
    void answered();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void startLoading();
    void measurePeaking(const QImage& picture);
    void paintPicture(QPainter& painter);
    void paintBadge(QPainter& painter);
    void paintFrame(QPainter& painter);
    // Draws the part of `image` that falls inside the pane, scaled onto `drawn`.
    void drawVisiblePart(QPainter& painter, const QImage& image, const QRectF& drawn);
    // Asks the pool for a copy of the picture at `deviceScale` device pixels per picture pixel.
    void wantReduced(double deviceScale);
    // One pinch step: `magnification` relative to the pinch's start.
    void pinch(double magnification);
    void placeSpinner();

    MediaItem item_;
    bool best_ = false;
    double zoom_ = 0;
    QPointF center_{0.5, 0.5};
    bool peaking_ = false;
    bool active_ = false;

    bool loadStarted_ = false;
    bool answered_ = false;
    bool peakingAnswered_ = false;
    QImage full_;
    QImage peak_;
    // The reduced copy and the device scale it was made for; the scale asked of the pool meanwhile.
    QImage reduced_;
    double reducedScale_ = 0;
    std::optional<double> reducing_;
    std::optional<double> wantedScale_;

    // The press a pan is measured from; the centre when the pan began; whether the press moved far
    // enough to be a pan.
    std::optional<QPointF> pressAt_;
    std::optional<QPointF> dragStart_;
    bool dragging_ = false;
    // The zoom when the pinch began and its running magnification.
    std::optional<double> pinchStart_;
    double magnification_ = 1;

    Spinner* spinner_ = nullptr;
};
