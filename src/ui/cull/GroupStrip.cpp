/*
 * Shows the members of one group as a row of clickable picture tiles under a coloured dot and a
 * heading, with a button or an explanation below. Data comes in through setGroup, which stores the
 * group, asks the session for its members, lets rebuildTiles bring the tiles in line with them and
 * then refreshes each tile. Control goes out through the session: a tile's click sets the
 * selection, the button calls keepBestRejectRest. After either, the strip relies on being handed
 * the new state through setGroup.
 */
#include "ui/cull/GroupStrip.h"

#include "cull/CullSession.h"
#include "ui/common/Colors.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"
#include "ui/cull/ItemTexts.h"
#include "ui/cull/RoundedThumb.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

constexpr qreal boxRadius = 8;
constexpr qreal tileRadius = 5;
// A reject's picture opacity in the strip; the grid's cells fade rejects further, to 0.35.
constexpr qreal dimmed = 0.45;
constexpr int dotSide = 8;
// Equal to GridCell::thumbnailPixels, so strip and grid ask for pictures of one size.
constexpr qint64 tilePixels = 360;

// The strip's fill: the secondary colour at 0.07 over the window.
QColor boxFill(const QPalette& palette) {
    return Colors::withOpacity(Colors::secondary(palette), 0.07);
}

// Flattens a translucent colour onto a solid one, channel by channel: over * a + under * (1 - a).
// With a = 0.07, a channel of 0 over a channel of 1 gives 0.93. The alpha of `under` is ignored
// and the result is opaque, so `under` has to be solid.
QColor composited(const QColor& over, const QColor& under) {
    const qreal a = over.alphaF();
    return QColor::fromRgbF(float(over.redF() * a + under.redF() * (1 - a)),
                            float(over.greenF() * a + under.greenF() * (1 - a)),
                            float(over.blueF() * a + under.blueF() * (1 - a)));
}

class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(dotSide, dotSide); }
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor colour_;
};

} // namespace

// ---- tile ----

GroupStripTile::GroupStripTile(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    thumb_ = new RoundedThumb(tileRadius, this);
    thumb_->setFixedSize(GroupStrip::tileSide, GroupStrip::tileSide);
    // Lets presses and releases fall through to the tile, whose own handlers turn them into
    // clicked().
    thumb_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(thumb_, 0, Qt::AlignHCenter);
    sharpness_ = new QLabel(this);
    sharpness_->setObjectName(QStringLiteral("sharpness"));
    sharpness_->setAlignment(Qt::AlignHCenter);
    SheetParts::style(sharpness_, TextStyle::caption2, Colors::secondary());
    sharpness_->setFont(TextStyles::monospacedDigits(TextStyles::font(TextStyle::caption2)));
    column->addWidget(sharpness_, 0, Qt::AlignHCenter);
    setCursor(Qt::PointingHandCursor);
}

// Sets every property on each call, also those that do not apply to this member, because setGroup
// reuses tiles and nothing may linger from before.
void GroupStripTile::setMember(const MediaItem& member, const MediaGroup& group, bool current) {
    id_ = member.id;
    setObjectName(QStringLiteral("tile-") + member.id.toString(QUuid::WithoutBraces));
    thumb_->setItem(member, tilePixels, ThumbView::ContentMode::fill);
    // Stays invalid for an unflagged member that is not current. Being current wins over the flag,
    // so a current reject has the accent border and only its dimming shows the rejection.
    QColor border;
    if (current)
        border = Colors::accent(palette());
    else if (member.flag == CullFlag::reject)
        border = Colors::reject();
    else if (member.flag == CullFlag::pick)
        border = Colors::pick();
    thumb_->setBorder(border, 2);
    thumb_->setCrowned(group.bestID == member.id);
    thumb_->setPictureOpacity(member.flag == CullFlag::reject ? dimmed : 1);
    const std::optional<double> sharpness = ItemTexts::finite(member.sharpness);
    sharpness_->setText(sharpness ? QString::asprintf("%.0f", *sharpness) : QStringLiteral("–"));
}

QString GroupStripTile::sharpnessText() const {
    return sharpness_->text();
}

// Accepting the left press keeps it from passing on to the parent widgets.
void GroupStripTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
}

// Only a left button let go inside the tile counts, so dragging off the tile before the release
// cancels the click.
void GroupStripTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return QWidget::mouseReleaseEvent(event);
    // Emitted last, as the slot changes the selection, which can lead back into setGroup and
    // retire this very tile.
    emit clicked(id_);
}

// ---- strip ----

GroupStrip::GroupStrip(CullSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    dot_ = new Dot(this);
    dot_->setObjectName(QStringLiteral("dot"));
    header->addWidget(dot_, 0, Qt::AlignVCenter);
    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("header"));
    QFont headerFont = TextStyles::font(TextStyle::subheadline);
    headerFont.setWeight(QFont::DemiBold);
    header_->setFont(headerFont);
    header->addWidget(header_);
    header->addStretch(1);
    column->addLayout(header);

    scroller_ = new QScrollArea(this);
    scroller_->setObjectName(QStringLiteral("tiles"));
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setWidgetResizable(false);
    scroller_->viewport()->setAutoFillBackground(false);
    scroller_->viewport()->installEventFilter(this);
    row_ = new QWidget;
    row_->setAutoFillBackground(false);
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(6);
    // Holds the row at the full width of its tiles; with setWidgetResizable(false) the scroll area
    // does not squeeze it, so what does not fit is reached by scrolling.
    rowLayout_->setSizeConstraint(QLayout::SetFixedSize);
    scroller_->setWidget(row_);
    // The 3 repeats the column spacing inside GroupStripTile. The two have to change together, or
    // the sharpness line is cut off or gets a gap below it.
    const int tileHeight = tileSide + 3 + QFontMetrics(TextStyles::font(TextStyle::caption2)).height();
    scroller_->setFixedHeight(tileHeight);
    column->addWidget(scroller_);

    keepBest_ = new QPushButton(Symbols::icon(QStringLiteral("crown"), Colors::primary()), QString(), this);
    keepBest_->setObjectName(QStringLiteral("keepBest"));
    keepBest_->setFocusPolicy(Qt::NoFocus);
    keepBest_->setToolTip(PlatformWords::text(QStringLiteral("⌘B or B")));
    column->addWidget(keepBest_);
    // Reads group_ at the time of the click, so this one connection serves whichever group
    // setGroup stored last.
    connect(keepBest_, &QPushButton::clicked, this, [this] { session_.keepBestRejectRest(group_.id); });

    sameImage_ =
        new QLabel(QStringLiteral("The pictures are identical, but each has its own Live Photo video, "
                                  "RAW partner or edit file. Brindlow never auto-rejects these — "
                                  "choose yourself."),
                   this);
    sameImage_->setObjectName(QStringLiteral("sameImage"));
    sameImage_->setWordWrap(true);
    SheetParts::style(sameImage_, TextStyle::caption, Colors::secondary());
    column->addWidget(sameImage_);
}

void GroupStrip::setGroup(const MediaGroup& group, const MediaItem& current) {
    // Stored before anything else, as rebuildTiles reads group_ for the new tiles.
    group_ = group;
    const std::vector<MediaItem> members = session_.members(group);
    static_cast<Dot*>(dot_)->setColour(Colors::group(group.kind));
    header_->setText(QStringLiteral("%1 · %2 shots").arg(GroupKinds::label(group.kind)).arg(members.size()));

    // Has to run before the loop: it leaves one tile per member in the same order, which is what
    // lets tiles_[i] be paired with members[i].
    rebuildTiles(members);
    GroupStripTile* currentTile = nullptr;
    for (size_t i = 0; i < members.size(); ++i) {
        const bool isCurrent = members[i].id == current.id;
        tiles_[i]->setMember(members[i], group, isCurrent);
        if (isCurrent) currentTile = tiles_[i];
    }
    if (currentTile) scroller_->ensureWidgetVisible(currentTile, 0, 0);

    keepBest_->setVisible(group.bestID.has_value());
    // Cast to a signed type before subtracting: an empty member list gives -1, which max lifts to
    // 0, where an unsigned size would wrap to a huge number. Five members read "reject other 4".
    keepBest_->setText(QStringLiteral("Keep best, reject other %1")
                           .arg(std::max<qsizetype>(0, qsizetype(members.size()) - 1)));
    sameImage_->setVisible(!group.bestID.has_value());
}

QString GroupStrip::headerText() const {
    return header_->text();
}

// Compares the ids in order, so the same members in another order also get new tiles. A changed
// flag or sharpness does not count here; setGroup passes it to the kept tiles.
void GroupStrip::rebuildTiles(const std::vector<MediaItem>& members) {
    bool same = members.size() == tiles_.size();
    for (size_t i = 0; same && i < members.size(); ++i)
        same = tiles_[i]->id() == members[i].id;
    if (same) return;
    // Later, not now: the click that led here may still be on its way out of a tile.
    for (GroupStripTile* tile : tiles_) {
        rowLayout_->removeWidget(tile);
        // The tile remains a child of row_ until the deferred deletion runs, so it is hidden to
        // stay out of the picture.
        tile->hide();
        tile->deleteLater();
    }
    tiles_.clear();
    // The solid colour seen around a tile: the translucent box that paintEvent draws, flattened
    // onto the window colour.
    const QColor surround = composited(boxFill(palette()), palette().color(QPalette::Window));
    for (const MediaItem& member : members) {
        auto* tile = new GroupStripTile(row_);
        tile->thumb()->setSurround(surround);
        // No tile is current yet; the loop in setGroup follows directly and marks the right one.
        tile->setMember(member, group_, false);
        connect(tile, &GroupStripTile::clicked, this, [this](const QUuid& id) {
            if (session_.selection() != id) session_.setSelection(id);
        });
        rowLayout_->addWidget(tile);
        tiles_.push_back(tile);
    }
    row_->adjustSize();
}

void GroupStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(boxFill(palette()));
    painter.drawRoundedRect(QRectF(rect()), boxRadius, boxRadius);
}

// The row has no scroll bar to drag, so an ordinary wheel turn scrolls it sideways.
bool GroupStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched != scroller_->viewport() || event->type() != QEvent::Wheel)
        return QWidget::eventFilter(watched, event);
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint delta = wheel->angleDelta();
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    QScrollBar* bar = scroller_->horizontalScrollBar();
    // With every tile in view there is nothing to scroll, so the turn is left to the normal
    // handling.
    if (bar->maximum() == 0) return false;
    // A common wheel notch has an angleDelta of 120, so it moves the row by 60 pixels, towards the
    // start when positive. The bar itself clamps the value at both ends.
    bar->setValue(bar->value() - step / 2);
    return true;
}
