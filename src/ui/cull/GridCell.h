// One tile of the cull grid: an item's thumbnail with every state badge, painted from four inputs.
#pragma once

#include "media/MediaItem.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

class QPainter;

// A pure function of its inputs: no state, no session, no actions (the grid owns clicks and
// menus). Paints on the main thread from what it is handed; the picture comes in through a callback
// so the caller decides between a cached thumbnail and a placeholder.
struct GridCell {
    const MediaItem& item;
    const MediaGroup* group = nullptr; // the item's group, none when it is in no group
    bool selected = false;
    bool marked = false;

    // The size the cell always asks the thumbnail cache for, whatever the tile's size.
    static constexpr qint64 thumbnailPixels = 360;
    // The rounding of the thumbnail frame's corners, in points.
    static constexpr qreal pictureRadius = 6;

    // The clock text of a duration: "1:15", "1:02:05"; seconds round half away from zero. A duration
    // that is not a finite number has no text (the caller shows the video symbol alone).
    static QString duration(double seconds);

    // One drawn element and where it lies in the tile.
    struct Element {
        enum class Kind {
            groupBadge,
            archived,
            copyCount,
            bestPick,
            keeper,
            video,
            raw,
            livePhoto,
            cloudOnly,
            stars,
            eyesClosed,
            blurry,
            exposure,
            accidentalClip,
            junk,
            duplicate,
        };
        Kind kind;
        QRectF rect;
        QString text;    // the words drawn, for text elements
        QString symbol;  // the symbol image drawn, for symbol elements
        QString tooltip; // empty when the element has none
    };

    struct Border {
        QColor colour; // invalid for no border
        qreal width = 0;
    };

    // The square tile inside `cell` (the grid hands the cell its column's width).
    static QRectF tile(const QRectF& cell);
    // The thumbnail's frame: the tile inset 3 points on every side.
    static QRectF pictureFrame(const QRectF& tile);

    // Every badge of the tile within `tile`, in drawing order, with its tooltip.
    std::vector<Element> layout(const QRectF& tile) const;
    // The tooltip of the element under `point`, empty when none has one.
    QString tooltip(const QRectF& tile, const QPointF& point) const;
    Border border() const;
    // 0.35 for a reject, 1 otherwise.
    qreal pictureOpacity() const;

    // Paints the tile filling `tile`. `picture` paints the thumbnail (or its placeholder) into the
    // frame it is given, already faded by the cell; what it paints keeps inside the frame with its
    // corners rounded by pictureRadius (the cell sets no clip: a rounded clip per tile costs more
    // than the rest of the tile, while a picture can be rounded once when it is made).
    void paint(QPainter& painter, const QRectF& tile,
               const std::function<void(QPainter&, const QRectF&)>& picture) const;
};
