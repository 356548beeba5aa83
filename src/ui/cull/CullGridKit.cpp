/*
 * Supplies the colours, fonts and symbols that grid tiles are painted with, and loads thumbnails
 * in the background. Fonts and symbols are kept in static tables keyed by everything that shapes
 * the result, so repeated paints reuse them. A thumbnail request tries the provider's cache first,
 * then joins a queue that pump() drains into a limited number of running loads. A finished load
 * announces its key and pumps again, so the queue keeps moving without another request. The tables
 * and sets have no locks, so calls belong on one thread.
 */
#include "ui/cull/CullGridKit.h"

#include "media/ThumbnailProvider.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QThread>

namespace CullGridKit {

QColor named(Named colour) {
    switch (colour) {
    case Named::red:
        return QColor(255, 59, 48);
    case Named::orange:
        return QColor(255, 149, 0);
    case Named::yellow:
        return QColor(255, 204, 0);
    case Named::green:
        return QColor(52, 199, 89);
    case Named::blue:
        return QColor(0, 122, 255);
    case Named::purple:
        return QColor(175, 82, 222);
    case Named::pink:
        return QColor(255, 45, 85);
    }
    // Reached only by a value outside the enumerators; the colour is then invalid. Without a
    // default case, compilers can warn when a new enumerator lacks its colour.
    return {};
}

// Reads the palette on every call, so a theme change shows at the next paint.
QColor accent() {
    return QApplication::palette().color(QPalette::Highlight);
}

QColor secondary() {
    QColor c = QApplication::palette().color(QPalette::WindowText);
    // Translucent text colour rather than a fixed grey, so it blends with whatever lies behind it
    // in light and dark themes.
    c.setAlphaF(0.55);
    return c;
}

QColor groupKind(GroupKind kind) {
    switch (kind) {
    case GroupKind::exactDuplicate:
        return named(Named::red);
    case GroupKind::burst:
        return named(Named::purple);
    case GroupKind::similar:
        return named(Named::blue);
    case GroupKind::resized:
        return named(Named::pink);
    case GroupKind::sameImage:
        return named(Named::orange);
    }
    return {};
}

namespace {

// Tiles ask for their fonts many times per paint; resolve each once per application font.
QFont scaled(double factor, QFont::Weight weight) {
    static QHash<QString, QFont> fonts;
    const QFont base = QApplication::font();
    // The base font is part of the key, so changing the application font yields new entries
    // instead of stale sizes.
    const QString key = QStringLiteral("%1|%2|%3").arg(base.key()).arg(factor).arg(int(weight));
    if (auto found = fonts.constFind(key); found != fonts.cend()) return *found;
    QFont font = base;
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    fonts.insert(key, font);
    return font;
}

// Stand-in glyphs until the symbol table lands.
QString glyph(const QString& name) {
    static const QHash<QString, QString> table{
        {"externaldrive.fill.badge.checkmark", QStringLiteral("\u26C1")},
        {"crown.fill", QStringLiteral("\u265B")},
        {"checkmark.circle.fill", QStringLiteral("\u2714")},
        {"checkmark.circle", QStringLiteral("\u2713")},
        {"xmark", QStringLiteral("\u2715")},
        {"xmark.circle", QStringLiteral("\u2715")},
        {"video.fill", QStringLiteral("\u25B6")},
        {"video", QStringLiteral("\u25B7")},
        {"livephoto", QStringLiteral("\u25CE")},
        {"icloud", QStringLiteral("\u2601")},
        {"icloud.and.arrow.down", QStringLiteral("\u2601")},
        {"eye.slash.fill", QStringLiteral("\u25E1")},
        {"eye.slash", QStringLiteral("\u25E1")},
        {"aqi.medium", QStringLiteral("\u2592")},
        {"sun.max.trianglebadge.exclamationmark", QStringLiteral("\u2600")},
        {"sun.max", QStringLiteral("\u2600")},
        {"video.badge.exclamationmark", QStringLiteral("\u26A0")},
        {"tray.full.fill", QStringLiteral("\u2B13")},
        {"tray.full", QStringLiteral("\u2B13")},
        {"doc.on.doc.fill", QStringLiteral("\u2750")},
        {"doc.on.doc", QStringLiteral("\u2750")},
        {"square.grid.3x3", QStringLiteral("\u229E")},
        {"square.stack.3d.up", QStringLiteral("\u29C9")},
        {"arrow.down.right.and.arrow.up.left", QStringLiteral("\u2921")},
        {"rectangle.dashed", QStringLiteral("\u2B1A")},
        {"externaldrive.fill", QStringLiteral("\u26C1")},
        {"externaldrive.badge.checkmark", QStringLiteral("\u26C1")},
        {"circle.dashed", QStringLiteral("\u25CC")},
        {"photo", QStringLiteral("\u25A7")},
    };
    // An unknown name draws a hollow square, so a missing entry is visible on screen.
    return table.value(name, QStringLiteral("\u25A1"));
}

bool animations = true;

} // namespace

// With a 13-point application font this gives 11 points, and other sizes scale in proportion.
QFont caption2(QFont::Weight weight) {
    return scaled(11.0 / 13.0, weight);
}

QFont callout(QFont::Weight weight) {
    return scaled(12.0 / 13.0, weight);
}

QFont tabularDigits(const QFont& base) {
    QFont font = base;
    font.setFamily(QStringLiteral("DejaVu Sans"));
    return font;
}

QPixmap symbol(const QString& name, int pixels, const QColor& colour, qreal pixelRatio,
               const QColor& second) {
    static QHash<QString, QPixmap> cache;
    // No second colour is keyed as 0. The pixel ratio is included because the same symbol needs
    // different bitmaps on screens of different density.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(name)
                            .arg(pixels)
                            .arg(colour.rgba())
                            .arg(pixelRatio)
                            .arg(second.isValid() ? second.rgba() : 0);
    if (auto found = cache.find(key); found != cache.end()) return *found;
    // The bitmap is sized in device pixels while drawing stays in logical ones: 16 pixels at ratio
    // 2 makes a 32 by 32 bitmap, still painted through a 16 by 16 rectangle.
    QPixmap pixmap(QSize(pixels, pixels) * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(true);
    p.setFont(font);
    p.setPen(second.isValid() ? second : colour);
    p.drawText(QRectF(0, 0, pixels, pixels), Qt::AlignCenter, glyph(name));
    // Painting must end before the pixmap is shared with the cache, since copying one that is
    // still being painted forces a deep copy.
    p.end();
    cache.insert(key, pixmap);
    return pixmap;
}

QString groupedInteger(qint64 value) {
    return QLocale().toString(value);
}

QString platformWords(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("this Mac"), QStringLiteral("this computer"));
    out.replace(QStringLiteral("Show in Finder"), QStringLiteral("Show in File Manager"));
    return out;
}

bool animationsEnabled() {
    return animations;
}

void setAnimationsEnabled(bool enabled) {
    animations = enabled;
}

void reveal(const std::vector<QUrl>& files) {
    // An empty list does nothing; otherwise the first file alone is passed on.
    if (!files.empty()) Workspace::reveal(files.front().toLocalFile());
}

ThumbFront& ThumbFront::shared() {
    // Created on first use and not destroyed at exit, so no static destructor runs after the
    // application object is gone.
    static ThumbFront* front = new ThumbFront;
    return *front;
}

QString ThumbFront::key(const MediaItem& item, qint64 size) {
    // The suffix keeps cloud-only and local states of one file apart: a load that failed while the
    // item was cloud-only does not block a new one once the file is local.
    return ThumbnailProvider::key(size, item.url) + (item.isCloudOnly ? QStringLiteral("|cloud") : QString());
}

std::optional<QImage> ThumbFront::image(const MediaItem& item, qint64 size) {
    // The cache is asked before the failed set, so a picture that has become available by another
    // route is still returned.
    if (auto hit = ThumbnailProvider::shared().cached(item, size)) return hit;
    const QString k = key(item, size);
    // A failed key is not retried, and a running one will announce itself, so neither is queued
    // again.
    if (failed_.contains(k) || running_.contains(k)) return std::nullopt;
    if (queued_.contains(k)) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (it->key == k) {
                // The request is taken out before erase() destroys its slot. Both erase() and
                // push_front() invalidate deque iterators, so the loop must stop right after.
                Request moved = std::move(*it);
                queue_.erase(it);
                queue_.push_front(std::move(moved));
                break;
            }
    } else {
        queue_.push_front({k, item, size});
        // This set mirrors the keys in the queue and lets the test above skip a linear search;
        // every push and pop must update both.
        queued_.insert(k);
        // Requests of cells scrolled away long ago go first.
        while (queue_.size() > 256) {
            // The 257th request drops the one at the back, never the new one at the front. A
            // dropped request emits no ready(); because its key leaves the set, the item can be
            // queued again when next asked for.
            queued_.remove(queue_.back().key);
            queue_.pop_back();
        }
    }
    pump();
    return std::nullopt;
}

void ThumbFront::pump() {
    // Leave processors to the main thread, which paints while pictures decode.
    const int limit = std::max(2, QThread::idealThreadCount() - 2);
    while (running_.size() < limit && !queue_.empty()) {
        Request request = std::move(queue_.front());
        queue_.pop_front();
        queued_.remove(request.key);
        // The key moves from queued to running before the load starts, so a repeated request finds
        // it in one of the two sets.
        running_.insert(request.key);
        auto* watcher = new QFutureWatcher<QImage>(this);
        // Connected before setFuture(), so a load that finishes at once is not missed.
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key = request.key] {
            watcher->deleteLater();
            // Both sets are updated before ready() goes out: a receiver that asks again from its
            // slot is not turned away as still running, and failed() already gives the right
            // answer. The watcher's deletion is deferred, so its result can still be read here.
            running_.remove(key);
            if (watcher->result().isNull()) failed_.insert(key);
            emit ready(key);
            pump();
        });
        watcher->setFuture(ThumbnailProvider::shared().image(request.item, request.size));
    }
}

} // namespace CullGridKit
