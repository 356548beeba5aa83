#include "ui/cull/CullGrid.h"

#include "ui/common/Animations.h"
#include "ui/common/Colors.h"
#include "ui/common/NestedLoops.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThumbView.h"
#include "ui/common/ThumbnailLoader.h"
#include "ui/cull/CellMenu.h"
#include "ui/cull/CullGridModel.h"
#include "ui/cull/GridCell.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Space from the grid's edges to the tiles; half the spacing of the outer cells makes up the rest.
constexpr double gridMargin = 12;

// The pale blue strip that offers to download the placeholders.
class CloudBanner : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = Colors::withOpacity(Colors::blue(), 0.10);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The application's style for the grid's scroll bar, with the groove drawn once per look and then
// copied. The bar is painted again on every scrolled frame, and its groove, a gradient filled row by
// row down the bar's whole height, was handed to pool threads and waited for each time; only the
// slider and the arrows move, and those are drawn as the style draws them.
class GrooveKeepingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar || !(bar->subControls & SC_ScrollBarGroove))
            return QProxyStyle::drawComplexControl(control, option, painter, widget);
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Everything the groove's look follows: all of the bar but where its slider stands.
        Look look;
        look.size = bar->rect.size();
        look.ratio = ratio;
        look.state = int(bar->state);
        look.active = int(bar->activeSubControls);
        look.orientation = bar->orientation;
        look.direction = bar->direction;
        look.palette = bar->palette.cacheKey();
        look.empty = bar->minimum == bar->maximum;
        look.upsideDown = bar->upsideDown;
        if (groove_.isNull() || !(look == look_)) {
            QStyleOptionSlider alone = *bar;
            alone.subControls = SC_ScrollBarGroove;
            alone.rect = QRect(QPoint(0, 0), bar->rect.size());
            QPixmap drawn((QSizeF(bar->rect.size()) * ratio).toSize());
            drawn.setDevicePixelRatio(ratio);
            drawn.fill(Qt::transparent);
            QPainter p(&drawn);
            QProxyStyle::drawComplexControl(control, &alone, &p, widget);
            p.end();
            groove_ = drawn;
            look_ = look;
        }
        // Copied at its own size, where smoothing changes nothing; with the hint on, the raster
        // engine would again fill it row by row on pool threads.
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->drawPixmap(bar->rect.topLeft(), groove_);
        painter->restore();
        QStyleOptionSlider rest = *bar;
        rest.subControls &= ~SC_ScrollBarGroove;
        QProxyStyle::drawComplexControl(control, &rest, painter, widget);
    }

private:
    struct Look {
        QSize size;
        qreal ratio = 0;
        int state = 0;
        int active = 0;
        Qt::Orientation orientation = Qt::Vertical;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 palette = 0;
        bool empty = false;
        bool upsideDown = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    mutable Look look_;
    mutable QPixmap groove_;
};

} // namespace

// ---- delegate ----

CullGridDelegate::CullGridDelegate(CullGridModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {
    // Placeholders stand on the tile's dark backing, so they are drawn in light ink.
    tilePalette_.setColor(QPalette::WindowText, Qt::white);
    connect(&ThumbnailLoader::shared(), &ThumbnailLoader::ready, this,
            [this](const QString& key, const QImage& image) {
                const auto found = waiting_.constFind(key);
                if (found == waiting_.cend()) return;
                const Waiting waited = *found;
                waiting_.erase(found);
                if (image.isNull())
                    failed_.insert(waited.thumbnailKey);
                else
                    fitted_.insert(key, new QImage(image),
                                   std::max<qsizetype>(1, image.sizeInBytes() / 1024));
                emit pictureArrived(waited.id);
            });
}

void CullGridDelegate::releaseOutside(int firstRow, int lastRow) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const std::optional<int> row = model_.row(it.value().id);
        if (row && *row >= firstRow && *row <= lastRow) {
            ++it;
            continue;
        }
        ThumbnailLoader::shared().release(it.key(), this);
        it = waiting_.erase(it);
    }
}

void CullGridDelegate::setCellSize(const QSize& size, qreal spacing) {
    cellSize_ = size;
    spacing_ = spacing;
}

QSize CullGridDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return cellSize_;
}

QRectF CullGridDelegate::tileIn(const QRect& cell) const {
    const qreal half = spacing_ / 2;
    return GridCell::tile(QRectF(cell).adjusted(half, half, -half, -half));
}

void CullGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const MediaItem* item = model_.item(index.row());
    if (!item) return;
    const CullSession& session = model_.session();
    const MediaGroup* group = nullptr;
    if (item->groupID)
        if (auto found = session.groups().constFind(*item->groupID); found != session.groups().cend())
            group = &*found;
    const GridCell cell{*item, group, session.selection() == item->id, session.marked().contains(item->id)};
    // Pictures arriving here and there make a paint whose region is many rectangles; under such a clip
    // the raster engine copies each picture row by row, handing the rows to pool threads and waiting
    // for them, which on a busy machine means waiting for processors. The tile's own part of the
    // region is one rectangle, and under a plain rectangle the pictures are copied directly.
    const QPaintEngine* engine = painter->paintEngine();
    const bool scattered = engine && engine->systemClip().rectCount() > 1;
    if (scattered) {
        painter->save();
        painter->setClipRect(option.rect, Qt::IntersectClip);
    }
    cell.paint(*painter, tileIn(option.rect),
               [this, item](QPainter& p, const QRectF& frame) { paintPicture(p, frame, *item); });
    if (scattered) painter->restore();
}

void CullGridDelegate::paintPicture(QPainter& painter, const QRectF& frame, const MediaItem& item) const {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString key = ThumbnailLoader::key(item, GridCell::thumbnailPixels);
    const ThumbnailLoader::Fit fit{(frame.size() * ratio).toSize(), GridCell::pictureRadius * ratio, ratio};
    const QString fittedKey = ThumbnailLoader::fittedKey(item, GridCell::thumbnailPixels, fit);
    // The picture is fitted to the frame and rounded on a pool thread; here it is only copied.
    if (const QImage* fitted = fitted_.object(fittedKey)) {
        painter.drawImage(frame.topLeft() + QPointF(fitted->offset()) / ratio, *fitted);
        return;
    }
    const bool failed = failed_.contains(key);
    if (!item.isCloudOnly && !failed && !waiting_.contains(fittedKey)) {
        auto* self = const_cast<CullGridDelegate*>(this);
        waiting_.insert(ThumbnailLoader::shared().requestFitted(item, GridCell::thumbnailPixels, fit, self),
                        Waiting{item.id, key});
    }
    if (!item.isCloudOnly && !failed) {
        // The thumbnail is in but not yet fitted to this size (the tiles were just resized, or the
        // fitted copy left the cache): scaled while drawn for the frame or two that takes.
        if (const auto thumbnail = ThumbnailLoader::shared().cached(item, GridCell::thumbnailPixels)) {
            painter.save();
            QPainterPath rounded;
            rounded.addRoundedRect(frame, GridCell::pictureRadius, GridCell::pictureRadius);
            painter.setClipPath(rounded, Qt::IntersectClip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QSizeF size = QSizeF(thumbnail->size()).scaled(frame.size(), Qt::KeepAspectRatio);
            painter.drawImage(QRectF(frame.center().x() - size.width() / 2,
                                     frame.center().y() - size.height() / 2, size.width(), size.height()),
                              *thumbnail);
            painter.restore();
            return;
        }
    }
    // The placeholders of one frame size look alike: drawn once, rounded, then copied.
    ThumbView::Look look;
    look.failed = failed;
    look.cloudOnly = item.isCloudOnly;
    const QString placeholderKey = QStringLiteral("%1|%2|%3x%4|%5")
                                       .arg(look.failed)
                                       .arg(look.cloudOnly)
                                       .arg(fit.pixels.width())
                                       .arg(fit.pixels.height())
                                       .arg(qRound64(ratio * 64));
    const QImage* placeholder = placeholders_.object(placeholderKey);
    if (!placeholder) {
        QImage drawn(fit.pixels, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        drawn.setDevicePixelRatio(ratio);
        {
            QPainter p(&drawn);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF area(QPointF(0, 0), frame.size());
            QPainterPath rounded;
            rounded.addRoundedRect(area, GridCell::pictureRadius, GridCell::pictureRadius);
            p.setClipPath(rounded);
            ThumbView::paint(p, area, look, tilePalette_);
        }
        placeholders_.insert(placeholderKey, new QImage(drawn),
                             std::max<qsizetype>(1, drawn.sizeInBytes() / 1024));
        placeholder = placeholders_.object(placeholderKey);
    }
    painter.drawImage(frame.topLeft(), *placeholder);
}

bool CullGridDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const MediaItem* item = model_.item(index.row());
    if (!item) return false;
    const CullSession& session = model_.session();
    const MediaGroup* group = nullptr;
    if (item->groupID)
        if (auto found = session.groups().constFind(*item->groupID); found != session.groups().cend())
            group = &*found;
    const GridCell cell{*item, group, session.selection() == item->id, session.marked().contains(item->id)};
    const QString text = cell.tooltip(tileIn(option.rect), event->pos());
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(event->globalPos(), text, view->viewport());
    return true;
}

// ---- view ----

CullGridView::CullGridView(CullGridModel& model, QWidget* parent) : QListView(parent), model_(model) {
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSpacing(0);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only when the tiles overflow; the grid keeps the bar's room free either way (CullGrid::relayout),
    // so tiles never change size as it comes and goes.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setModel(&model_);
}

void CullGridView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    // Qt delivers the second press of a double click before the double click itself; the first
    // press has already clicked, so the pair toggles a mark once.
    const bool secondOfPair = index.row() == lastPressRow_ &&
                              event->timestamp() - lastPressTime_ <=
                                  quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    lastPressTime_ = event->timestamp();
    lastPressRow_ = secondOfPair ? -1 : index.row();
    if (secondOfPair) return;
    const QUuid id = model_.id(index.row());
    CullSession& session = model_.session();
    if (event->modifiers() & Qt::ControlModifier) return session.toggleMark(id);
    session.setMarked({});
    session.setSelection(id);
}

void CullGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first click of the pair has already run its action; this only opens the loupe.
    if (event->button() != Qt::LeftButton) return event->ignore();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    model_.session().setSelection(model_.id(index.row()));
    emit openLoupe();
}

// Every tile has the same size, so a changed item never moves one: repaint the rows without the
// full relayout QListView would run for them (a whole pass over 50,000 rows for one flag).
void CullGridView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

// The base asks the window system where the pointer is on every scroll step, a round trip to the
// display server each frame, to move a hover the tiles never show; the grid has no hover to move.
void CullGridView::verticalScrollbarValueChanged(int) {}

// The grid has no drag, rubber band or item-view selection of its own.
void CullGridView::mouseMoveEvent(QMouseEvent* event) {
    event->ignore();
}
void CullGridView::mouseReleaseEvent(QMouseEvent* event) {
    event->ignore();
}

void CullGridView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    const MediaItem* item = index.isValid() ? model_.item(index.row()) : nullptr;
    if (!item) return;
    CellMenu menu(model_.session(), *item, this);
    // The menu waits in its own event loop, made on this stack: the screen must outlive it.
    const NestedLoops::Scope waiting(this);
    menu.exec(event->globalPos());
}

// ---- grid ----

int CullGrid::columnCount(double width, double thumbSize, double spacing) {
    const double n = std::floor((width - 2 * gridMargin + spacing) / (thumbSize + spacing));
    return std::max(1, int(n));
}

CullGrid::CullGrid(CullSession& session, double spacing, QWidget* parent)
    : QWidget(parent), session_(session), spacing_(spacing) {
    model_ = new CullGridModel(session_, this);
    delegate_ = new CullGridDelegate(*model_, this);
    view_ = new CullGridView(*model_, this);
    view_->setItemDelegate(delegate_);
    const int outer = int(std::max(0.0, gridMargin - spacing_ / 2));
    view_->setMargin(outer);
    // The tiles stand on the window's own colour, which the viewport fills itself: an opaque viewport
    // lets a scroll move the pixels already drawn and paint only the strip it uncovers, where a
    // see-through one had the whole view, and the window behind it, painted again on every step.
    view_->viewport()->setBackgroundRole(QPalette::Window);
    view_->viewport()->setAutoFillBackground(true);
    view_->setAutoFillBackground(false);

    emptyText_ = new QLabel(this);
    emptyText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette muted = emptyText_->palette();
    muted.setColor(QPalette::WindowText, Colors::secondary(palette()));
    emptyText_->setPalette(muted);

    banner_ = new QWidget(this);
    auto* bannerLayout = new QHBoxLayout(banner_);
    bannerLayout->setContentsMargins(int(gridMargin), int(gridMargin), int(gridMargin), 0);
    auto* strip = new CloudBanner(banner_);
    bannerLayout->addWidget(strip);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(10, 10, 10, 10);
    auto* icon = new QLabel(strip);
    const int iconSide = QFontMetrics(font()).height();
    icon->setPixmap(QPixmap::fromImage(Symbols::image(QStringLiteral("icloud.and.arrow.down"), iconSide,
                                                      devicePixelRatioF(), Colors::blue())));
    auto* words = new QLabel(PlatformWords::text(QStringLiteral(
                                 "These files are only placeholders on this Mac — the real photos are "
                                 "in iCloud. Download them to check and archive them.")),
                             strip);
    words->setWordWrap(true);
    downloadButton_ = new QPushButton(strip);
    // Like every workspace button, a click leaves the keys with the workspace's key map.
    downloadButton_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(icon);
    row->addWidget(words, 1);
    row->addWidget(downloadButton_);
    downloadButton_->setEnabled(!session_.isBusy());
    connect(downloadButton_, &QPushButton::clicked, this, [this] { session_.downloadCloudOnly(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(80);
    emptySpace_ = layout->itemAt(0)->spacerItem();
    layout->addWidget(emptyText_, 1);
    layout->addWidget(banner_);
    layout->addWidget(view_, 1);

    scroll_ = new QVariantAnimation(this);
    scroll_->setDuration(120);
    scroll_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { view_->verticalScrollBar()->setValue(value.toInt()); });

    // Made from the application's style by name, as a proxy owns the style it wraps.
    auto* barStyle = new GrooveKeepingStyle(QStyleFactory::create(QApplication::style()->name()));
    barStyle->setParent(this);
    view_->verticalScrollBar()->setStyle(barStyle);

    view_->installEventFilter(this);
    connect(view_, &CullGridView::openLoupe, this, &CullGrid::openLoupe);
    connect(delegate_, &CullGridDelegate::pictureArrived, this, [this](const QUuid& id) {
        // The rows' rectangles are in the viewport's coordinates.
        if (auto row = model_->row(id)) view_->viewport()->update(view_->visualRect(model_->index(*row)));
    });
    connect(&session_, &CullSession::thumbSizeChanged, this, &CullGrid::relayout);
    connect(&session_, &CullSession::visibleChanged, this, &CullGrid::showFilterState);
    connect(&session_, &CullSession::filterChanged, this, &CullGrid::showFilterState);
    // A download while the cull is busy (applying, another download) would be refused.
    connect(&session_, &CullSession::phaseChanged, this,
            [this] { downloadButton_->setEnabled(!session_.isBusy()); });
    // Only a new selection scrolls: a list reset (a filter, a flag that moves an item out of view)
    // leaves the rows where the user scrolled them.
    connect(&session_, &CullSession::selectionChanged, this, &CullGrid::scrollToSelection);
    connect(model_, &CullGridModel::rowsReplaced, this, &CullGrid::releaseHidden);
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, &CullGrid::releaseHidden);
    showFilterState();
    relayout();
}

bool CullGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
}

void CullGrid::relayout() {
    const int n = columnCount(view_->width(), session_.thumbSize(), spacing_);
    // The room QListView lays its rows out in; it starts a new row once a cell would reach the
    // room's right edge, so n cells must end short of it. The scroll bar's width is left out whether
    // it shows or not: tiles sized to the whole width would shrink when it came, and a grid that
    // only just overflowed would then fit, lose the bar, and widen again without end.
    const int bar =
        view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view_->verticalScrollBar());
    const int room = std::max(1, view_->maximumViewportSize().width() - bar);
    const int cell = std::max(1, (room - 1) / n);
    const QSize size(cell, cell);
    if (view_->gridSize() != size) {
        delegate_->setCellSize(size, spacing_);
        view_->setGridSize(size);
    }
    if (n == columns_ && announced_) return;
    columns_ = n;
    announced_ = true;
    emit columnsChanged(n);
}

void CullGrid::releaseHidden() {
    // Loads of tiles scrolled well away are dropped; a screen above and below is kept.
    const QRect area = view_->viewport()->rect();
    const int step = std::max(1, view_->gridSize().height());
    const QModelIndex first = view_->indexAt(QPoint(1, 1));
    const int firstRow = first.isValid() ? first.row() : 0;
    const int perScreen = columns_ * (area.height() / step + 2);
    delegate_->releaseOutside(firstRow - perScreen, firstRow + 2 * perScreen);
}

void CullGrid::showFilterState() {
    const bool empty = session_.visible().empty();
    // An empty grid has nothing to scroll: the text takes the place of the view.
    emptyText_->setVisible(empty);
    view_->setVisible(!empty);
    emptySpace_->changeSize(0, empty ? 80 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout()->invalidate();
    if (empty)
        emptyText_->setText(QStringLiteral("Nothing in “%1”.").arg(CullFilters::label(session_.filter())));
    const bool cloud = session_.filter() == CullFilter::cloudOnly && !empty;
    banner_->setVisible(cloud);
    if (cloud) downloadButton_->setText(QStringLiteral("Download %1").arg(session_.visible().size()));
}

void CullGrid::scrollToSelection() {
    const std::optional<QUuid>& selection = session_.selection();
    if (!selection) return;
    const std::optional<int> row = model_->row(*selection);
    if (!row) return;
    view_->layoutPending();
    QScrollBar* bar = view_->verticalScrollBar();
    const QRect cell = view_->visualRect(model_->index(*row));
    const int height = view_->viewport()->height();
    int delta = 0;
    if (cell.top() < 0 || cell.height() > height)
        delta = cell.top();
    else if (cell.bottom() >= height)
        delta = cell.bottom() - height + 1;
    const int target = std::clamp(bar->value() + delta, bar->minimum(), bar->maximum());
    scroll_->stop();
    if (target == bar->value()) return;
    if (!Animations::enabled() || !isVisible()) return bar->setValue(target);
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(target);
    scroll_->start();
}
