/*
 * Queues image loads so that only a limited number run at once and the newest request starts
 * first. Each request function builds a key and a start function for enqueue; startWaiting
 * launches loads while there is room, and finished frees the place and emits ready with the key.
 * Requests with the same key share one load, and release drops a load that nobody wants as long as
 * it has not started. The queue state has no lock, so these calls belong on the loader's own
 * thread.
 */
#include "ui/common/ThumbnailLoader.h"

#include "core/Url.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

ThumbnailLoader::ThumbnailLoader(ThumbnailProvider& provider, int maxInFlight, QObject* parent)
    : QObject(parent), provider_(provider), maxInFlight_(std::max(1, maxInFlight)) {}

ThumbnailLoader& ThumbnailLoader::shared() {
    // Allocated and never deleted, so no destructor runs at program exit while loads may still be
    // under way.
    static ThumbnailLoader* instance = new ThumbnailLoader(ThumbnailProvider::shared());
    return *instance;
}

int ThumbnailLoader::defaultInFlight() {
    // Not more than the pool runs at once, so the newest request really is the next to start.
    return std::max(2, QThread::idealThreadCount() - 1);
}

QString ThumbnailLoader::key(const MediaItem& item, qint64 size) {
    return Url::string(item.url) + u'|' + QString::number(size) + u'|' +
           (item.isCloudOnly ? QStringLiteral("true") : QStringLiteral("false"));
}

std::optional<QImage> ThumbnailLoader::cached(const MediaItem& item, qint64 size) const {
    return provider_.cached(item, size);
}

QString ThumbnailLoader::previewKey(const std::optional<QUrl>& url) {
    return QStringLiteral("preview|") + (url ? Url::path(*url) : QString());
}

std::optional<QImage> ThumbnailLoader::cachedPreview(const std::optional<QUrl>& url) const {
    if (!url) return std::nullopt;
    return provider_.cached(*url, 0);
}

QString ThumbnailLoader::request(const MediaItem& item, qint64 size, const QObject* requester) {
    // The item is captured by value because the start function may wait in the queue long after
    // the caller's item is gone.
    return enqueue(
        key(item, size), [this, item, size] { return provider_.image(item, size); }, requester);
}

QString ThumbnailLoader::fittedKey(const MediaItem& item, qint64 size, const Fit& fit) {
    // Whole numbers only: a grid asks for this key on every paint of every tile.
    return key(item, size) + u'|' + QString::number(fit.pixels.width()) + u'x' +
           QString::number(fit.pixels.height()) + u'|' + QString::number(qRound64(fit.cornerRadius * 64)) +
           u'|' + QString::number(qRound64(fit.devicePixelRatio * 64));
}

QString ThumbnailLoader::requestFitted(const MediaItem& item, qint64 size, const Fit& fit,
                                       const QObject* requester) {
    return enqueue(
        fittedKey(item, size, fit),
        [this, item, size, fit] {
            return provider_.image(item, size)
                .then(QThreadPool::globalInstance(),
                      [fit](const QImage& picture) { return fitted(picture, fit); });
        },
        requester);
}

QImage ThumbnailLoader::fitted(const QImage& picture, const Fit& fit) {
    if (picture.isNull() || fit.pixels.isEmpty()) return {};
    QImage out = picture.scaled(fit.pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Centred; a half pixel left over goes to the right and below, as painting at the rounded centre
    // would place it.
    const QPoint offset((fit.pixels.width() - out.width() + 1) / 2,
                        (fit.pixels.height() - out.height() + 1) / 2);
    if (fit.cornerRadius > 0) {
        // Everything of the picture outside the frame's rounded outline, in the picture's own pixels.
        QPainterPath outside;
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(QRectF(out.rect()));
        // The frame's outline is shifted into picture coordinates. With the odd-even rule, the
        // part covered by both shapes stays unfilled, so only picture pixels beyond the rounded
        // corners are erased. A picture 38 pixels below the frame's top keeps square corners at a
        // radius of 12.
        outside.addRoundedRect(QRectF(QPointF(-offset), QSizeF(fit.pixels)), fit.cornerRadius,
                               fit.cornerRadius);
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.fillPath(outside, Qt::black);
    }
    out.setOffset(offset);
    out.setDevicePixelRatio(fit.devicePixelRatio);
    return out;
}

QString ThumbnailLoader::requestPreview(const std::optional<QUrl>& url, const QObject* requester) {
    return enqueue(
        previewKey(url), [this, url] { return provider_.preview(url); }, requester);
}

QString ThumbnailLoader::enqueue(const QString& k, std::function<QFuture<QImage>()> start,
                                 const QObject* requester) {
    // One connection per requester is enough, since releaseAll goes through all of its loads.
    if (requester && !watched_.contains(requester)) {
        watched_.insert(requester);
        connect(requester, &QObject::destroyed, this, [this](QObject* gone) { releaseAll(gone); });
    }
    auto found = loads_.find(k);
    if (found == loads_.end()) {
        // The start function is stored only for a new key; a later request joins the existing load
        // and its own is discarded.
        found = loads_.insert(k, Load{std::move(start), {}, false});
    }
    if (requester) found->requesters.insert(requester);
    if (!found->started) {
        // Asking again moves a waiting key to the back, which is the end startWaiting takes from.
        pending_.erase(std::remove(pending_.begin(), pending_.end(), k), pending_.end());
        pending_.push_back(k);
        startWaiting();
    }
    return k;
}

void ThumbnailLoader::release(const QString& k, const QObject* requester) {
    const auto found = loads_.find(k);
    if (found == loads_.end()) return;
    found->requesters.remove(requester);
    // A started load runs to its end and still emits ready, even if every requester has let go.
    if (found->started || !found->requesters.isEmpty()) return;
    pending_.erase(std::remove(pending_.begin(), pending_.end(), k), pending_.end());
    loads_.erase(found);
}

void ThumbnailLoader::releaseAll(const QObject* requester) {
    // The object is being destroyed and serves only as an address here. Forgetting it lets a new
    // object at the same address be connected afresh.
    watched_.remove(requester);
    // The keys are copied because release erases from loads_ during the loop.
    const QStringList keys = loads_.keys();
    for (const QString& k : keys)
        release(k, requester);
}

void ThumbnailLoader::startWaiting() {
    while (running_ < maxInFlight_ && !pending_.empty()) {
        // With a limit of 2 and requests A, B, C, D in that order, A and B start at once, and D
        // goes before C when a place is free.
        const QString k = pending_.back();
        pending_.pop_back();
        Load& load = loads_[k];
        load.started = true;
        ++running_;
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, k] {
            watcher->deleteLater();
            const QFuture<QImage> future = watcher->future();
            // A cancelled or failed future holds no result, and asking for one could throw; a null
            // image is passed on instead.
            finished(k, future.resultCount() > 0 ? future.result() : QImage());
        });
        // Set only after the connection is made, so that the finished signal of an already
        // completed future is not missed.
        watcher->setFuture(load.start());
    }
}

void ThumbnailLoader::finished(const QString& k, const QImage& image) {
    --running_;
    // Removed before ready is emitted, so a slot that asks for the same key gets a new load
    // instead of joining the finished one.
    loads_.remove(k);
    // Started first, so a view asking from its slot finds the next load already queued.
    startWaiting();
    emit ready(k, image);
}
