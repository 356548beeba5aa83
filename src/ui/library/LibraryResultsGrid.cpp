/*
 * Shows the library's search results as a grid of square tiles with a preview, a drive badge and a
 * ring around marked items. The list model copies the results at each search, keeps the marks and
 * asks the shared loader for previews; the delegate paints from it, and it is painting that starts
 * a preview read. The view turns clicks into marks and a library selection, bypassing Qt's own
 * item selection. The outer widget fits the columns to the width and, on scrolling or a new
 * search, drops reads for tiles far from view.
 */
#include "ui/library/LibraryResultsGrid.h"

#include "catalog/Catalog.h"
#include "media/VolumeMonitor.h"
#include "models/LibraryModel.h"
#include "ui/common/Colors.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/PreviewFileLoader.h"
#include "ui/common/PreviewFileView.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// ---- model ----

LibraryResultsModel::LibraryResultsModel(LibraryModel& library, VolumeMonitor& volumes, QObject* parent)
    : QAbstractListModel(parent), library_(library), volumes_(volumes) {
    connect(&library_, &LibraryModel::resultsChanged, this, &LibraryResultsModel::resetRows);
    connect(&library_, &LibraryModel::selectionChanged, this, &LibraryResultsModel::repaintAll);
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, &LibraryResultsModel::repaintAll);
    // The loader is shared, so ready also reports files that others asked for; arrived() ignores a
    // key that is not in waiting_.
    connect(&PreviewFileLoader::shared(), &PreviewFileLoader::ready, this, &LibraryResultsModel::arrived);
    resetRows();
}

int LibraryResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant LibraryResultsModel::data(const QModelIndex& index, int role) const {
    const CatalogAsset* item = asset(index.row());
    if (!item) return {};
    switch (role) {
    case Qt::DisplayRole:
        return item->fileName;
    case IdRole:
        return item->id;
    case Qt::ToolTipRole:
        return hint();
    default:
        return {};
    }
}

QString LibraryResultsModel::hint() {
    return PlatformWords::text(QStringLiteral("Command-click to select multiple items for restore"));
}

// The pointer leads into rows_ and dangles after the next resetRows(). Code that calls out or
// defers work should copy the asset first.
const CatalogAsset* LibraryResultsModel::asset(int row) const {
    if (row < 0 || row >= int(rows_.size())) return nullptr;
    return &rows_[size_t(row)];
}

std::optional<int> LibraryResultsModel::row(qint64 id) const {
    const auto found = rowOf_.constFind(id);
    if (found == rowOf_.cend()) return std::nullopt;
    return *found;
}

void LibraryResultsModel::setMarked(const QSet<qint64>& marked) {
    if (marked == marked_) return;
    marked_ = marked;
    repaintAll();
    emit markedChanged();
}

bool LibraryResultsModel::ringed(const CatalogAsset& asset) const {
    return marked_.contains(asset.id) || library_.selection() == asset.id;
}

bool LibraryResultsModel::online(const CatalogAsset& asset) const {
    return library_.isOnline(asset, volumes_);
}

// Called while painting, so it never waits for a file. A cached image is returned at once;
// otherwise the key is requested and an empty image stands for the placeholder until arrived()
// triggers a repaint. Items that share a preview file share one request, each adding its id to the
// waiting set. A key in failed_ is not asked for again, or every repaint would retry it.
QImage LibraryResultsModel::picture(int row) const {
    const CatalogAsset* item = asset(row);
    if (!item || !item->thumbName) return {};
    const std::optional<QUrl> url = library_.catalog().previewURL(item->thumbName);
    PreviewFileLoader& loader = PreviewFileLoader::shared();
    if (const auto hit = loader.cached(url)) return *hit;
    const QString key = PreviewFileLoader::key(url);
    if (failed_.contains(key)) return {};
    auto found = waiting_.find(key);
    if (found == waiting_.end()) {
        loader.request(url, this);
        found = waiting_.insert(key, {});
    }
    found->insert(item->id);
    return {};
}

// The ids are copied and the entry erased before any signal goes out, since a repaint calls
// picture(), which may change waiting_. Ids whose row has gone are skipped.
void LibraryResultsModel::arrived(const QString& key, const QImage& image) {
    const auto found = waiting_.find(key);
    if (found == waiting_.end()) return;
    const QSet<qint64> ids = *found;
    waiting_.erase(found);
    // A file that cannot be read keeps its placeholder; a new search may ask for it again.
    if (image.isNull()) failed_.insert(key);
    for (qint64 id : ids)
        if (const auto at = row(id)) emit dataChanged(index(*at), index(*at));
}

// Gives up a read only when none of the items waiting for it lies in the range, both ends
// included. If rows 3 and 90 wait for one file, the range 0 to 20 keeps it. The loader is told
// before the erase, as the key belongs to the entry being erased.
void LibraryResultsModel::releaseOutside(int firstRow, int lastRow) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const bool shown = std::ranges::any_of(*it, [&](qint64 id) {
            const std::optional<int> at = row(id);
            return at && *at >= firstRow && *at <= lastRow;
        });
        if (shown) {
            ++it;
            continue;
        }
        PreviewFileLoader::shared().release(it.key(), this);
        it = waiting_.erase(it);
    }
}

// rows_ and rowOf_ must change together between beginResetModel() and endResetModel(), because
// repaints find rows by id. Waiting reads are kept by id, not row, so an item that only moved
// keeps its read. With no results the range below is 0 to -1, which releases them all.
void LibraryResultsModel::resetRows() {
    beginResetModel();
    rows_ = library_.results();
    rowOf_.clear();
    for (int i = 0; i < int(rows_.size()); ++i)
        rowOf_.insert(rows_[size_t(i)].id, i);
    failed_.clear();
    endResetModel();
    // Previews still waiting for rows that are gone are given up; those of rows still here stay.
    releaseOutside(0, int(rows_.size()) - 1);
}

void LibraryResultsModel::repaintAll() {
    if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

// ---- delegate ----

LibraryResultsDelegate::LibraryResultsDelegate(LibraryResultsModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

QSize LibraryResultsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return cellSize_;
}

// QRect::center() gives a whole pixel, and the 0.5 moves to that pixel's middle: a cell 101 wide
// starting at 0 has its centre at 50, so the tile is centred on 50.5. The side never drops below
// 1, even in a cell smaller than the spacing.
QRectF LibraryResultsDelegate::tileIn(const QRect& cell) {
    const qreal side = std::max<qreal>(1, std::min(cell.width(), cell.height()) - spacing);
    return {cell.center().x() + 0.5 - side / 2, cell.top() + spacing / 2, side, side};
}

// The count leaves out the copy shown: three copies give "+2", a single copy gives no text.
LibraryResultsDelegate::Badge LibraryResultsDelegate::badgeOf(const CatalogAsset& asset, bool online) {
    Badge badge;
    badge.symbol = online ? QStringLiteral("externaldrive.fill.badge.checkmark")
                          : QStringLiteral("externaldrive.badge.xmark");
    badge.volumeName = asset.volumeName;
    if (asset.copies >= 2) badge.extraCopies = u'+' + QString::number(asset.copies - 1);
    badge.video = asset.kind == MediaKind::video;
    return badge;
}

void LibraryResultsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const CatalogAsset* item = model_.asset(index.row());
    if (!item) return;
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = tileIn(option.rect);

    QPainterPath outline;
    outline.addRoundedRect(tile, cornerRadius, cornerRadius);
    p.fillPath(outline, QColor(0, 0, 0, int(0.85 * 255)));

    // Placeholders stand on the dark tile, so they are drawn in light ink.
    QPalette light = option.palette;
    light.setColor(QPalette::WindowText, Qt::white);
    PreviewFileView::paint(p, tile.adjusted(3, 3, -3, -3), model_.picture(index.row()),
                           {PreviewFileView::ContentMode::fit, 6, std::nullopt}, light);

    // The badge, bottom left, 6 in from both edges.
    const bool online = model_.online(*item);
    const Badge badge = badgeOf(*item, online);
    const QFont font = TextStyles::font(TextStyle::caption2);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetricsF metrics(font);
    const QFontMetricsF boldMetrics(bold);
    const qreal pad = 5, gap = 4, symbolSide = std::ceil(metrics.height());
    const qreal maxWidth = tile.width() - 12;
    // Everything but the drive name has a fixed width, and the name is elided to what remains. On
    // a tile 150 wide the badge may take 138; with a symbol side of 13 and a video sign, fixed is
    // 10 + 13 + 4 + 13 = 40, which leaves 138 - 40 - 4 = 94 for the name.
    qreal fixed = pad * 2 + symbolSide;
    if (!badge.extraCopies.isEmpty()) fixed += gap + boldMetrics.horizontalAdvance(badge.extraCopies);
    if (badge.video) fixed += gap + symbolSide;
    const QString name =
        metrics.elidedText(badge.volumeName, Qt::ElideRight, std::max<qreal>(0, maxWidth - fixed - gap));
    const qreal width = fixed + (name.isEmpty() ? 0 : gap + metrics.horizontalAdvance(name));
    const qreal height = symbolSide + pad * 2;
    const QRectF capsule(tile.left() + 6, tile.bottom() - 6 - height, std::min(width, maxWidth), height);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(0.55 * 255)));
    p.drawRoundedRect(capsule, height / 2, height / 2);

    qreal x = capsule.left() + pad;
    const qreal top = capsule.top() + pad;
    Symbols::paint(p, QRectF(x, top, symbolSide, symbolSide), badge.symbol,
                   online ? Colors::green() : Colors::withOpacity(Qt::white, 0.6));
    x += symbolSide;
    p.setPen(Qt::white);
    if (!name.isEmpty()) {
        x += gap;
        p.setFont(font);
        const qreal w = metrics.horizontalAdvance(name);
        p.drawText(QRectF(x, top, w + 1, symbolSide), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += w;
    }
    if (!badge.extraCopies.isEmpty()) {
        x += gap;
        p.setFont(bold);
        const qreal w = boldMetrics.horizontalAdvance(badge.extraCopies);
        p.drawText(QRectF(x, top, w + 1, symbolSide), Qt::AlignLeft | Qt::AlignVCenter, badge.extraCopies);
        x += w;
    }
    if (badge.video) {
        x += gap;
        Symbols::paint(p, QRectF(x, top, symbolSide, symbolSide), QStringLiteral("video.fill"), Qt::white);
    }

    if (model_.ringed(*item)) {
        // A pen is centred on its path, so moving the path in by half the ring's width keeps the
        // ring inside the tile. The radius shrinks by the same amount, so the ring's outer edge
        // follows the tile's corners.
        const qreal inset = ringWidth / 2;
        p.setPen(QPen(Colors::accent(option.palette), ringWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(tile.adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                          cornerRadius - inset);
    }
    p.restore();
}

// ---- view ----

LibraryResultsView::LibraryResultsView(LibraryResultsModel& model, QWidget* parent)
    : QListView(parent), model_(model) {
    setObjectName(QStringLiteral("resultsGrid"));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSpacing(0);
    // Marks live in the model and the selection in the library, so the item view must not keep a
    // third state of its own.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there, so the room for the columns does not change as the scroll bar comes and goes.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setModel(&model_);
}

// A plain click leaves this item as the only mark and selects it. A toggle adds or removes its
// mark, and the selection then moves to a marked item, or to nothing when no marks remain. The
// marks are set before the selection, so listeners to the selection already see the new marks.
void LibraryResultsView::click(int row, bool toggle) {
    const CatalogAsset* item = model_.asset(row);
    if (!item) return;
    const qint64 id = item->id;
    LibraryModel& library = model_.library();
    if (!toggle) {
        model_.setMarked({id});
        library.setSelection(id);
        return;
    }
    QSet<qint64> marked = model_.marked();
    if (!marked.remove(id)) marked.insert(id);
    model_.setMarked(marked);
    if (marked.contains(id)) return library.setSelection(id);
    // Another marked item takes the selection: the first of them among the results, so the pane
    // shows something the user can see; a mark no longer among the results only when none is.
    for (const CatalogAsset& result : library.results())
        if (marked.contains(result.id)) return library.setSelection(result.id);
    library.setSelection(marked.isEmpty() ? std::nullopt
                                          : std::optional<qint64>(*std::ranges::min_element(marked)));
}

void LibraryResultsView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    // Qt delivers the second press of a double click before the double click itself; the first
    // press has already clicked, so a Ctrl-double-click toggles a mark once.
    const bool secondOfPair = index.row() == lastPressRow_ &&
                              event->timestamp() - lastPressTime_ <=
                                  quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    lastPressTime_ = event->timestamp();
    // Storing -1 after the second press makes the next one count as a first. With an interval of
    // 400 ms, presses on one row at 1000, 1300 and 1500 ms act as click, ignored, click.
    lastPressRow_ = secondOfPair ? -1 : index.row();
    if (secondOfPair) return;
    click(index.row(), event->modifiers() & Qt::ControlModifier);
}

void LibraryResultsView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first press of the pair has selected the item; this only opens it.
    if (event->button() != Qt::LeftButton) return event->ignore();
    const QModelIndex index = indexAt(event->position().toPoint());
    const CatalogAsset* item = index.isValid() ? model_.asset(index.row()) : nullptr;
    if (!item) return;
    // A copy, because the pointer leads into rows_, which a new search reported during the call
    // would replace.
    const CatalogAsset asset = *item;
    model_.library().open(asset, model_.volumes());
}

// The grid has no drag, rubber band or item-view selection of its own.
void LibraryResultsView::mouseMoveEvent(QMouseEvent* event) {
    event->ignore();
}
void LibraryResultsView::mouseReleaseEvent(QMouseEvent* event) {
    event->ignore();
}

// Returns an empty menu when the row has no item. The actions capture the asset or its id by value
// rather than the row, since a search can replace the rows while the menu is open.
QMenu* LibraryResultsView::menuFor(int row, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const CatalogAsset* item = model_.asset(row);
    if (!item) return menu;
    const CatalogAsset asset = *item;
    menu->addAction(QStringLiteral("Restore…"), this, [this, id = asset.id] {
        // A marked item restores with every mark; an unmarked one alone.
        if (!model_.marked().contains(id)) model_.setMarked({id});
        emit restoreRequested();
    });
    menu->addAction(PlatformWords::text(QStringLiteral("Show in Finder")), this,
                    [this, asset] { model_.library().reveal(asset, model_.volumes()); });
    menu->addAction(QStringLiteral("Open"), this,
                    [this, asset] { model_.library().open(asset, model_.volumes()); });
    return menu;
}

void LibraryResultsView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) return;
    QMenu* menu = menuFor(index.row(), this);
    // popup() returns at once, so the menu cannot be deleted here and deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- grid ----

LibraryResultsGrid::Layout LibraryResultsGrid::layoutFor(int width) {
    // Each column's cell carries half the spacing on either side, so the outer margin adds the
    // rest of the 12 points.
    const double spacing = LibraryResultsDelegate::spacing;
    const double room = std::max(0.0, width - 2 * (margin - spacing / 2));
    Layout layout;
    // The last pixel stays free: QListView wraps a cell that would reach the right edge.
    layout.columns = std::max(1, int(std::floor((room - 1) / (minTile + spacing))));
    // Suppose a room of 700, a minimum tile of 150 and a spacing of 10: 699 / 160 gives 4 columns,
    // and 699 / 4 rounds down to 174, so columnWidth is 164. Four cells then take 696 and stay
    // short of the edge.
    layout.columnWidth = std::max(1, int((room - 1) / layout.columns) - int(spacing));
    // Only the tile is capped at maxTile; the column keeps its full width, so wide columns leave
    // more air beside the tiles.
    layout.tile = std::clamp(layout.columnWidth, 1, maxTile);
    return layout;
}

LibraryResultsGrid::LibraryResultsGrid(LibraryModel& library, VolumeMonitor& volumes, QWidget* parent)
    : QWidget(parent) {
    model_ = new LibraryResultsModel(library, volumes, this);
    delegate_ = new LibraryResultsDelegate(*model_, this);
    view_ = new LibraryResultsView(*model_, this);
    view_->setItemDelegate(delegate_);
    const int outer = margin - int(LibraryResultsDelegate::spacing / 2);
    view_->setMargin(outer);
    view_->viewport()->setAutoFillBackground(false);
    view_->setAutoFillBackground(false);
    setMinimumWidth(340);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    view_->installEventFilter(this);
    connect(model_, &LibraryResultsModel::markedChanged, this, &LibraryResultsGrid::markedChanged);
    connect(view_, &LibraryResultsView::restoreRequested, this, &LibraryResultsGrid::restoreRequested);
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, &LibraryResultsGrid::releaseHidden);
    // A new search starts at the top. setValue(0) emits nothing when the bar is already at 0, so
    // releaseHidden() is called outright.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        view_->verticalScrollBar()->setValue(0);
        releaseHidden();
    });
    relayout();
}

// The filter sees the resize before the view handles it, but the view's size has already changed,
// so relayout() measures the new one. The event is passed on, as the view still has to lay itself
// out.
bool LibraryResultsGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
}

void LibraryResultsGrid::relayout() {
    // The room QListView lays its rows out in (margins and scroll bar taken off); it starts a new
    // row once a cell would reach the room's right edge, so the cells end short of it.
    const int room = view_->maximumViewportSize().width();
    const int spacing = int(LibraryResultsDelegate::spacing);
    // layoutFor() expects the full width and takes the outer margins off, so they are added back
    // to the room measured here.
    const Layout layout = layoutFor(room + 2 * (margin - spacing / 2));
    const QSize size(layout.columnWidth + spacing, layout.tile + spacing);
    // Stored before the early return: another width can give the same cell size with a different
    // number of columns, and releaseHidden() relies on the count.
    columns_ = layout.columns;
    if (view_->gridSize() == size) return;
    // The delegate gets the new size first, because setGridSize() sets off a layout that may ask
    // it for size hints.
    delegate_->setCellSize(size);
    view_->setGridSize(size);
}

void LibraryResultsGrid::releaseHidden() {
    // Reads for cells scrolled well away are dropped; a screen above and below is kept.
    const QRect area = view_->viewport()->rect();
    const int step = std::max(1, view_->gridSize().height());
    // Probes the middle of the top edge, so the item found may lie partway along its row; the
    // spare rows below make up for that. Row 0 is used when nothing is there.
    const QModelIndex first = view_->indexAt(QPoint(area.width() / 2, 1));
    const int firstRow = first.isValid() ? first.row() : 0;
    // With 4 columns, cells 170 high and a viewport of 800, this is 4 * (4 + 2) = 24 items. From
    // row 40 the range kept is 16 to 88. A negative start does no harm, as the bounds are only
    // compared with rows.
    const int perScreen = std::max(1, columns_) * (area.height() / step + 2);
    model_->releaseOutside(firstRow - perScreen, firstRow + 2 * perScreen);
}
