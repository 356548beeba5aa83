// The library screen's results grid: one square cell per search result with its preview, a badge
// naming the drive (plugged in or not, further copies, video) and a ring on marked or selected
// items; clicks select and mark for a restore, a double click opens the file.
#pragma once

#include "catalog/CatalogRecords.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

class LibraryModel;
class QMenu;
class VolumeMonitor;

// The rows are the model's results, reset whenever it publishes a search. The marks (the items
// picked for a restore) live here; the ring and the badge are repainted when the marks, the
// selection or the mounted drives change. Pictures are asked of the preview front when a cell is
// first painted and arrive by dataChanged.
class LibraryResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1 };

    LibraryResultsModel(LibraryModel& library, VolumeMonitor& volumes, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // The file name for DisplayRole, the id for IdRole, the cells' hint for ToolTipRole.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    LibraryModel& library() const { return library_; }
    VolumeMonitor& volumes() const { return volumes_; }
    const CatalogAsset* asset(int row) const;
    std::optional<int> row(qint64 id) const;

    const QSet<qint64>& marked() const { return marked_; }
    void setMarked(const QSet<qint64>& marked);
    // Whether the cell wears the ring: marked, or the model's selection.
    bool ringed(const CatalogAsset& asset) const;
    bool online(const CatalogAsset& asset) const;

    // The row's preview when the cache has it; otherwise asks for it (once) and answers a null
    // image, and the row changes when it arrives. A preview that could not be read stays null.
    QImage picture(int row) const;
    // Gives up the previews still waiting for rows outside firstRow…lastRow.
    void releaseOutside(int firstRow, int lastRow);

    // The cells' tooltip.
    static QString hint();

signals:
    void markedChanged();

private:
    void resetRows();
    void repaintAll();
    void arrived(const QString& key, const QImage& image);

    LibraryModel& library_;
    VolumeMonitor& volumes_;
    std::vector<CatalogAsset> rows_;
    QHash<qint64, int> rowOf_;
    QSet<qint64> marked_;
    // Preview keys asked for, with the ids waiting for them; keys that gave no picture.
    mutable QHash<QString, QSet<qint64>> waiting_;
    mutable QSet<QString> failed_;
};

// Paints a cell: the dark tile, the picture, the badge, the ring.
class LibraryResultsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr qreal spacing = 8;
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal ringWidth = 3;

    explicit LibraryResultsDelegate(LibraryResultsModel& model, QObject* parent = nullptr);

    void setCellSize(const QSize& size) { cellSize_ = size; }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The square tile inside a row's grid cell: as wide as the cell less the spacing, at most
    // maxTile, centred.
    static QRectF tileIn(const QRect& cell);

    // What a badge shows, left to right.
    struct Badge {
        QString symbol; // the drive's, plugged in or not
        QString volumeName;
        QString extraCopies; // "+2", or empty for an item on one drive
        bool video = false;
    };
    static Badge badgeOf(const CatalogAsset& asset, bool online);

private:
    LibraryResultsModel& model_;
    QSize cellSize_{158, 158};
};

// The list view: a click or a Ctrl-click chooses and marks, a double click opens, a right-click
// offers "Restore…", "Show in File Manager" and "Open".
class LibraryResultsView : public QListView {
    Q_OBJECT
public:
    explicit LibraryResultsView(LibraryResultsModel& model, QWidget* parent = nullptr);
    // Space between the view's edges and the scrolled cells, on every side.
    void setMargin(int margin) { setViewportMargins(margin, margin, margin, margin); }
    // Runs a layout the view has put off, so the cells' rectangles are current.
    void layoutPending() { executeDelayedItemsLayout(); }

    // A click on the row's item: with `toggle` (Ctrl held) it is marked or unmarked and the
    // selection follows the marks; without, it alone is marked and selected.
    void click(int row, bool toggle);
    // The row's menu; owned by the caller. Its actions leave the selection as it is.
    QMenu* menuFor(int row, QWidget* parent = nullptr);

signals:
    // "Restore…": the screen opens its restore sheet over the marked items.
    void restoreRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    LibraryResultsModel& model_;
    // The last press, so the second press of a double click does not click again.
    quint64 lastPressTime_ = 0;
    int lastPressRow_ = -1;
};

// The grid with its layout: columns between minTile and maxTile wide, `spacing` apart, a 12-point
// margin all round, recomputed when the view is resized.
//
// Main thread. The library model and the volume monitor must outlive the grid.
class LibraryResultsGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int minTile = 150;
    static constexpr int maxTile = 220;
    static constexpr int margin = 12;

    LibraryResultsGrid(LibraryModel& library, VolumeMonitor& volumes, QWidget* parent = nullptr);

    // The columns and the tile side for a grid `width` wide (scroll bar excluded).
    struct Layout {
        int columns = 1;
        int tile = minTile;
        int columnWidth = minTile;
    };
    static Layout layoutFor(int width);

    // The items picked for a restore; the screen empties them when a rebuild is confirmed.
    const QSet<qint64>& marked() const { return model_->marked(); }
    void setMarked(const QSet<qint64>& marked) { model_->setMarked(marked); }

    LibraryResultsModel* model() const { return model_; }
    LibraryResultsView* view() const { return view_; }
    int columns() const { return columns_; }

signals:
    void markedChanged();
    void restoreRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void releaseHidden();

    LibraryResultsModel* model_;
    LibraryResultsDelegate* delegate_;
    LibraryResultsView* view_;
    int columns_ = 0;
};
