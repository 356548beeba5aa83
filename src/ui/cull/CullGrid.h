// The cull workspace's scrolling thumbnail grid: one tile per visible item, with the empty-filter
// text and the cloud banner above it.
#pragma once

#include "cull/CullSession.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPalette>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

class CullGridModel;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVariantAnimation;

// Paints each row as a GridCell with the item's thumbnail (fitted to the tile off the main thread)
// or its placeholder, asks the thumbnail front for what is missing and shows the badges' tooltips.
class CullGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    CullGridDelegate(CullGridModel& model, QObject* parent = nullptr);

    // The grid cell each row occupies: the tile plus half the spacing on every side.
    void setCellSize(const QSize& size, qreal spacing);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // The tile inside a row's cell.
    QRectF tileIn(const QRect& cell) const;
    // Gives up the pictures still loading for rows outside firstRow…lastRow.
    void releaseOutside(int firstRow, int lastRow);

signals:
    // The thumbnail of this item arrived; its row wants painting again.
    void pictureArrived(const QUuid& id);

private:
    void paintPicture(QPainter& painter, const QRectF& frame, const MediaItem& item) const;

    CullGridModel& model_;
    QSize cellSize_{178, 178};
    qreal spacing_ = 8;
    // Pictures fitted to a frame size (ThumbnailLoader::fittedKey), and the placeholders by look and
    // frame size; costs in KiB.
    mutable QCache<QString, QImage> fitted_{96 * 1024};
    mutable QCache<QString, QImage> placeholders_{4 * 1024};
    // Which item asked for each fitted picture still loading (by its fitted key), and the thumbnails
    // that could not be made (by ThumbnailLoader::key).
    struct Waiting {
        QUuid id;
        QString thumbnailKey;
    };
    mutable QHash<QString, Waiting> waiting_;
    mutable QSet<QString> failed_;
    QPalette tilePalette_;
};

// The list view of the grid: clicks, double clicks and the cell menu by the session's rules.
class CullGridView : public QListView {
    Q_OBJECT
public:
    explicit CullGridView(CullGridModel& model, QWidget* parent = nullptr);
    // Runs a layout the view has put off, so the rows' rectangles are current.
    void layoutPending() { executeDelayedItemsLayout(); }
    // Space between the view's edges and the scrolled rows, on every side.
    void setMargin(int margin) { setViewportMargins(margin, margin, margin, margin); }

signals:
    void openLoupe();

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void verticalScrollbarValueChanged(int value) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CullGridModel& model_;
    // The last press, so the second press of a double click does not click again.
    quint64 lastPressTime_ = 0;
    int lastPressRow_ = -1;
};

class CullGrid : public QWidget {
    Q_OBJECT
public:
    // `spacing` is the space between columns and between rows, in points.
    explicit CullGrid(CullSession& session, double spacing = 8, QWidget* parent = nullptr);

    // The number of columns at least `thumbSize` wide that fit side by side, `spacing` apart,
    // inside 12-point margins of a grid `width` wide; at least 1.
    static int columnCount(double width, double thumbSize, double spacing);

    // The column count of the current layout.
    int columns() const { return columns_; }
    CullGridView* view() const { return view_; }
    CullGridModel* model() const { return model_; }
    CullGridDelegate* delegate() const { return delegate_; }
    QLabel* emptyText() const { return emptyText_; }
    QWidget* banner() const { return banner_; }
    QPushButton* downloadButton() const { return downloadButton_; }

signals:
    // The column count changed (and once when the grid is first laid out).
    void columnsChanged(int columns);
    // A double click asks for the loupe.
    void openLoupe();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void showFilterState();
    void releaseHidden();
    // Scrolls the selected tile into view by the least distance, animated.
    void scrollToSelection();

    CullSession& session_;
    double spacing_;
    CullGridModel* model_;
    CullGridDelegate* delegate_;
    CullGridView* view_;
    QLabel* emptyText_;
    QSpacerItem* emptySpace_;
    QWidget* banner_;
    QPushButton* downloadButton_;
    QVariantAnimation* scroll_;
    int columns_ = 0;
    bool announced_ = false;
};
