#include "ui/cull/GridCell.h"

#include "ui/common/Colors.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QCache>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <mutex>
#include <optional>

namespace {

using Kind = GridCell::Element::Kind;

constexpr qreal tileRadius = 8;
constexpr qreal pictureInset = 3;
constexpr qreal badgeInset = 6;
constexpr qreal topBadgePixels = 14;
constexpr qreal crossPixels = 34;

QFont caption2(QFont::Weight weight) {
    QFont font = TextStyles::font(TextStyle::caption2);
    font.setWeight(weight);
    return font;
}
QFont groupBadgeFont() {
    return caption2(QFont::DemiBold);
}
QFont stripFont(QFont::Weight weight = QFont::Normal) {
    return caption2(weight);
}

// The position of `id` among the members, from 1; 1 when it is not among them.
qsizetype positionIn(const MediaGroup& group, const QUuid& id) {
    const auto found = std::find(group.memberIDs.begin(), group.memberIDs.end(), id);
    return found == group.memberIDs.end() ? 1 : (found - group.memberIDs.begin()) + 1;
}

QString joined(const std::vector<QString>& names) {
    QStringList list;
    for (const QString& name : names)
        list << name;
    return list.join(QStringLiteral(", "));
}

// A row of elements laid left to right from `x`, centred on `midY`; widths come from each
// element's text or symbol size.
struct RowPiece {
    Kind kind;
    qreal width;
    qreal height;
    QString text;
    QString symbol;
    QString tooltip;
};

void place(std::vector<GridCell::Element>& out, const std::vector<RowPiece>& pieces, qreal x, qreal midY,
           qreal spacing) {
    for (const RowPiece& piece : pieces) {
        out.push_back({piece.kind, QRectF(x, midY - piece.height / 2, piece.width, piece.height), piece.text,
                       piece.symbol, piece.tooltip});
        x += piece.width + spacing;
    }
}

qreal rowWidth(const std::vector<RowPiece>& pieces, qreal spacing) {
    qreal width = 0;
    for (const RowPiece& piece : pieces)
        width += piece.width;
    return pieces.empty() ? 0 : width + spacing * qreal(pieces.size() - 1);
}

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// Colour of a strip or badge element.
QColor colourOf(Kind kind) {
    switch (kind) {
    case Kind::stars:
    case Kind::bestPick:
        return Colors::yellow();
    case Kind::eyesClosed:
    case Kind::blurry:
    case Kind::exposure:
    case Kind::accidentalClip:
    case Kind::junk:
        return Colors::orange();
    case Kind::duplicate:
        return Colors::red();
    default:
        return Qt::white;
    }
}

// The second colour of the two-colour symbols (white first, green second).
QColor secondColourOf(Kind kind) {
    if (kind == Kind::archived || kind == Kind::keeper) return Colors::green();
    return {};
}

// The tile's three fonts with their measures, made once per application font: building the fonts
// and measuring their texts on every paint was most of the layout's time. Kept per thread, as fonts
// are not to be shared between threads.
struct Fonts {
    QFont base; // the application font these were made from
    QFont strip = stripFont();
    QFont bold = stripFont(QFont::Bold);
    QFont group = groupBadgeFont();
    QFontMetricsF stripMetrics{strip};
    QFontMetricsF boldMetrics{bold};
    QFontMetricsF groupMetrics{group};
    // The widths of the few texts tiles show ("RAW", stars, "×2", "Burst 2/5", clock times).
    mutable QHash<QString, qreal> widths[3];

    qreal width(const QFontMetricsF& metrics, const QString& text) const {
        QHash<QString, qreal>& kept = widths[&metrics == &stripMetrics  ? 0
                                             : &metrics == &boldMetrics ? 1
                                                                        : 2];
        if (const auto found = kept.constFind(text); found != kept.cend()) return *found;
        if (kept.size() > 4096) kept.clear();
        return *kept.insert(text, metrics.horizontalAdvance(text));
    }
};

const Fonts& fonts() {
    thread_local std::optional<Fonts> made;
    const QFont base = QGuiApplication::font();
    if (!made || made->base != base) {
        made.reset();
        made.emplace();
        made->base = base;
    }
    return *made;
}

const QFont& fontOf(Kind kind) {
    switch (kind) {
    case Kind::groupBadge:
        return fonts().group;
    case Kind::copyCount:
    case Kind::raw:
        return fonts().bold;
    default:
        return fonts().strip;
    }
}

qreal ratioOf(const QPainter& painter) {
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// A length for a cache key, to a 64th of a point: keys are made on every paint of every tile, and
// formatting decimals for them was a visible share of a frame.
QString fixed(qreal length) {
    return QString::number(qRound64(length * 64));
}

// A shape every tile of one size draws alike (an anti-aliased rounded outline, a gradient, a halo),
// drawn once into a picture of `size` points at `ratio` and then only copied: filling those shapes
// costs far more than copying their pixels. `key` names everything the drawing depends on besides
// the size and the ratio. Bounded by bytes; shared under a lock, so any thread may paint cells.
QImage shape(const QString& key, const QSizeF& size, qreal ratio,
             const std::function<void(QPainter&)>& draw) {
    static std::mutex mutex;
    static QCache<QString, QImage> drawn(8 * 1024); // in KiB
    const QString fullKey =
        key + u'|' + fixed(size.width()) + u'x' + fixed(size.height()) + u'|' + fixed(ratio);
    {
        std::lock_guard lock(mutex);
        if (const QImage* found = drawn.object(fullKey)) return *found;
    }
    QImage picture(std::max(1, int(std::ceil(size.width() * ratio))),
                   std::max(1, int(std::ceil(size.height() * ratio))), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    picture.setDevicePixelRatio(ratio);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    std::lock_guard lock(mutex);
    drawn.insert(fullKey, new QImage(picture), std::max<qsizetype>(1, picture.sizeInBytes() / 1024));
    return picture;
}

void drawSymbol(QPainter& painter, const GridCell::Element& e, bool shadow) {
    if (shadow) {
        // A soft dark halo so white badges read on a bright picture: the symbol in black, a point
        // off on each side, drawn once into a picture a point larger all round.
        const qreal side = std::min(e.rect.width(), e.rect.height());
        const qreal ratio = ratioOf(painter);
        const QImage halo =
            shape(QStringLiteral("halo|") + e.symbol, QSizeF(side + 2, side + 2), ratio, [&](QPainter& p) {
                p.setOpacity(0.45);
                for (const QPointF offset : {QPointF(0, 1), QPointF(2, 1), QPointF(1, 0), QPointF(1, 2)})
                    Symbols::paint(p, QRectF(offset, QSizeF(side, side)), e.symbol,
                                   withAlpha(Qt::black, 0.33));
            });
        painter.drawImage(QRectF(e.rect.center().x() - side / 2 - 1, e.rect.center().y() - side / 2 - 1,
                                 side + 2, side + 2),
                          halo);
    }
    const QColor second = secondColourOf(e.kind);
    Symbols::paint(painter, e.rect, e.symbol, colourOf(e.kind),
                   second.isValid() ? std::optional<QColor>(second) : std::nullopt);
}

} // namespace

QString GridCell::duration(double seconds) {
    if (!std::isfinite(seconds)) return {};
    const qint64 s = qint64(std::round(seconds)); // std::round rounds halves away from zero
    if (s < 3600) return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

QRectF GridCell::tile(const QRectF& cell) {
    const qreal side = std::min(cell.width(), cell.height());
    return QRectF(cell.center().x() - side / 2, cell.center().y() - side / 2, side, side);
}

QRectF GridCell::pictureFrame(const QRectF& tile) {
    return tile.adjusted(pictureInset, pictureInset, -pictureInset, -pictureInset);
}

std::vector<GridCell::Element> GridCell::layout(const QRectF& tile) const {
    std::vector<Element> out;

    if (group) {
        const QString text = QStringLiteral("%1 %2/%3")
                                 .arg(GroupKinds::shortLabel(group->kind))
                                 .arg(positionIn(*group, item.id))
                                 .arg(group->memberIDs.size());
        const QFontMetricsF& fm = fonts().groupMetrics;
        const QRectF capsule(tile.left() + badgeInset, tile.top() + badgeInset, fonts().width(fm, text) + 10,
                             fm.height() + 4);
        out.push_back({Kind::groupBadge, capsule, text, {}, {}});
    }

    // Top-right row, laid from its right end.
    {
        std::vector<RowPiece> pieces;
        const QFontMetricsF& bold = fonts().boldMetrics;
        if (!item.archivedOn.empty()) {
            pieces.push_back({Kind::archived,
                              topBadgePixels,
                              topBadgePixels,
                              {},
                              QStringLiteral("externaldrive.fill.badge.checkmark"),
                              QStringLiteral("Already on: ") + joined(item.archivedOn)});
            if (item.archivedOn.size() >= 2) {
                const QString text = QStringLiteral("×%1").arg(item.archivedOn.size());
                pieces.push_back({Kind::copyCount, fonts().width(bold, text), bold.height(), text, {}, {}});
            }
        }
        if (item.isBestInGroup && group)
            pieces.push_back({Kind::bestPick,
                              topBadgePixels,
                              topBadgePixels,
                              {},
                              QStringLiteral("crown.fill"),
                              QStringLiteral("Best frame in this group")});
        if (item.flag == CullFlag::pick)
            pieces.push_back({Kind::keeper,
                              topBadgePixels,
                              topBadgePixels,
                              {},
                              QStringLiteral("checkmark.circle.fill"),
                              {}});
        const qreal spacing = 3;
        const qreal rowHeight = std::max(topBadgePixels, bold.height());
        place(out, pieces, tile.right() - badgeInset - rowWidth(pieces, spacing),
              tile.top() + badgeInset + rowHeight / 2, spacing);
    }

    // Bottom strip: left group from the left, right group from the right.
    {
        const QFontMetricsF& fm = fonts().stripMetrics;
        const QFontMetricsF& bold = fonts().boldMetrics;
        const qreal symbol = std::round(fm.height());
        const qreal midY = tile.bottom() - 4 - fm.height() / 2;
        std::vector<RowPiece> left;
        std::vector<RowPiece> right;
        const auto symbolPiece = [symbol](Kind kind, const char* name, QString tooltip = {}) {
            return RowPiece{kind, symbol, symbol, {}, QString::fromLatin1(name), std::move(tooltip)};
        };
        if (item.kind == MediaKind::video) {
            left.push_back(symbolPiece(Kind::video, "video.fill"));
            const QString text = item.duration ? duration(*item.duration) : QString();
            if (!text.isEmpty())
                left.push_back({Kind::video, fonts().width(fm, text), fm.height(), text, {}, {}});
        }
        if (item.kind == MediaKind::raw) {
            const QString text = QStringLiteral("RAW");
            left.push_back({Kind::raw, fonts().width(bold, text), bold.height(), text, {}, {}});
        }
        if (item.isLivePhoto()) left.push_back(symbolPiece(Kind::livePhoto, "livephoto"));
        if (item.issues.contains(MediaIssues::cloudOnly))
            left.push_back(
                symbolPiece(Kind::cloudOnly, "icloud", QStringLiteral("Only in iCloud — not downloaded")));

        if (item.rating >= 1) {
            const QString stars(int(std::min<qint64>(item.rating, 5)), QChar(0x2605));
            right.push_back({Kind::stars, fonts().width(fm, stars), fm.height(), stars, {}, {}});
        }
        const MediaIssues issues = item.issues;
        if (issues.contains(MediaIssues::eyesClosed))
            right.push_back(symbolPiece(Kind::eyesClosed, "eye.slash.fill", QStringLiteral("Eyes closed")));
        if (issues.contains(MediaIssues::blurry) || issues.contains(MediaIssues::softerThanBest))
            right.push_back(symbolPiece(Kind::blurry, "aqi.medium",
                                        QStringLiteral("Blurry / softer than the best frame")));
        if (issues.contains(MediaIssues::dark) || issues.contains(MediaIssues::overexposed))
            right.push_back(symbolPiece(Kind::exposure, "sun.max.trianglebadge.exclamationmark"));
        if (issues.contains(MediaIssues::accidentalClip))
            right.push_back(symbolPiece(Kind::accidentalClip, "video.badge.exclamationmark"));
        if (issues.contains(MediaIssues::junk))
            right.push_back(
                symbolPiece(Kind::junk, "tray.full.fill", item.junkKind.value_or(QStringLiteral("Junk"))));
        if (issues.contains(MediaIssues::exactDuplicate) || issues.contains(MediaIssues::resizedCopy))
            right.push_back(symbolPiece(Kind::duplicate, "doc.on.doc.fill"));

        const qreal spacing = 4;
        place(out, left, tile.left() + 7, midY, spacing);
        place(out, right, tile.right() - 7 - rowWidth(right, spacing), midY, spacing);
    }
    return out;
}

QString GridCell::tooltip(const QRectF& tile, const QPointF& point) const {
    for (const Element& e : layout(tile))
        if (!e.tooltip.isEmpty() && e.rect.contains(point)) return e.tooltip;
    return {};
}

GridCell::Border GridCell::border() const {
    if (marked) return {Colors::orange(), 3};
    if (selected) return {Colors::accent(), 3};
    if (item.flag == CullFlag::pick) return {Colors::green(), 2};
    if (item.flag == CullFlag::reject) return {Colors::red(), 2};
    return {};
}

qreal GridCell::pictureOpacity() const {
    return item.flag == CullFlag::reject ? 0.35 : 1.0;
}

void GridCell::paint(QPainter& painter, const QRectF& tile,
                     const std::function<void(QPainter&, const QRectF&)>& picture) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Every picture below is copied at its own size, where smoothing changes nothing; but with the
    // hint on (as a view's painter has it) the raster engine leaves its plain copy for a per-span
    // fill that hands each picture to worker threads and waits for them.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

    // The selection's glow, beneath the tile: rings fading outwards over 6 points.
    if (selected) {
        painter.setBrush(Qt::NoBrush);
        for (int ring = 1; ring <= 6; ++ring) {
            const qreal fade = 1.0 - ring / 7.0;
            painter.setPen(QPen(withAlpha(Colors::accent(), 0.5 * fade * fade), 1.0));
            const qreal out = ring - 0.5;
            painter.drawRoundedRect(tile.adjusted(-out, -out, out, out), tileRadius + out, tileRadius + out);
        }
    }

    const qreal ratio = ratioOf(painter);
    const QImage backing = shape(QStringLiteral("backing"), tile.size(), ratio, [&tile](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::black, 0.85));
        p.drawRoundedRect(QRectF(QPointF(0, 0), tile.size()), tileRadius, tileRadius);
    });
    painter.drawImage(tile.topLeft(), backing);

    const QRectF frame = pictureFrame(tile);
    if (picture) {
        painter.save();
        painter.setOpacity(pictureOpacity());
        picture(painter, frame);
        painter.restore();
    }

    const std::vector<Element> elements = layout(tile);

    // The bottom strip's shade, following the tile's rounded bottom.
    // Its top lies between pixels; the picture starts on the pixel above, so copying it lands every
    // pixel where drawing the band there would.
    const qreal stripHeight = fonts().stripMetrics.height() + 8;
    const qreal stripTop = tile.bottom() - stripHeight;
    const qreal above = stripTop - std::floor(stripTop * ratio) / ratio;
    const QString stripKey = QStringLiteral("strip|") + fixed(above);
    const QImage shade = shape(stripKey, QSizeF(tile.width(), stripHeight + above), ratio, [&](QPainter& p) {
        const QRectF strip(0, above, tile.width(), stripHeight);
        // Square on top, rounded like the tile below.
        const qreal r = std::min(tileRadius, strip.height());
        QPainterPath band;
        band.moveTo(strip.topLeft());
        band.lineTo(strip.topRight());
        band.lineTo(strip.right(), strip.bottom() - r);
        band.arcTo(QRectF(strip.right() - 2 * r, strip.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
        band.lineTo(strip.left() + r, strip.bottom());
        band.arcTo(QRectF(strip.left(), strip.bottom() - 2 * r, 2 * r, 2 * r), -90, -90);
        band.closeSubpath();
        QLinearGradient gradient(strip.topLeft(), strip.bottomLeft());
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(1, withAlpha(Qt::black, 0.65));
        p.fillPath(band, gradient);
    });
    painter.drawImage(QPointF(tile.left(), stripTop - above), shade);

    for (const Element& e : elements) {
        const bool topRow = e.kind == Kind::archived || e.kind == Kind::copyCount ||
                            e.kind == Kind::bestPick || e.kind == Kind::keeper;
        if (e.kind == Kind::groupBadge) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(Colors::group(group->kind), 0.9));
            painter.drawRoundedRect(e.rect, e.rect.height() / 2, e.rect.height() / 2);
            painter.setFont(fontOf(e.kind));
            painter.setPen(Qt::white);
            painter.drawText(e.rect, Qt::AlignCenter, e.text);
        } else if (!e.symbol.isEmpty()) {
            drawSymbol(painter, e, topRow);
        } else {
            painter.setFont(fontOf(e.kind));
            if (topRow) {
                painter.setPen(withAlpha(Qt::black, 0.33));
                painter.drawText(e.rect.translated(0, 1), Qt::AlignCenter, e.text);
            }
            painter.setPen(colourOf(e.kind));
            painter.drawText(e.rect, Qt::AlignCenter, e.text);
        }
    }

    if (item.flag == CullFlag::reject) {
        const QRectF cross(tile.center().x() - crossPixels / 2, tile.center().y() - crossPixels / 2,
                           crossPixels, crossPixels);
        painter.save();
        painter.setOpacity(0.9);
        Symbols::paint(painter, cross, QStringLiteral("xmark"), Colors::red());
        painter.restore();
    }

    if (const Border b = border(); b.colour.isValid()) {
        const QString key =
            QStringLiteral("border|") + QString::number(b.colour.rgba()) + u'|' + fixed(b.width);
        const QImage ring = shape(key, tile.size(), ratio, [&](QPainter& p) {
            const qreal half = b.width / 2;
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(b.colour, b.width));
            p.drawRoundedRect(QRectF(QPointF(0, 0), tile.size()).adjusted(half, half, -half, -half),
                              tileRadius - half, tileRadius - half);
        });
        painter.drawImage(tile.topLeft(), ring);
    }
    painter.restore();
}
