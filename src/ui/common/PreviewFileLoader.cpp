/*
 * Queues whole-file preview reads and hands their images out by key. A request creates or joins
 * the entry for its path and moves it to the back of the pending list, from which reads start
 * while slots are free. A finished read frees its slot, drops its entry, starts the next read and
 * then emits its image. Releasing a requester removes an entry only if it has not started and
 * nobody else wants it.
 */
#include "ui/common/PreviewFileLoader.h"

#include "core/Url.h"

#include <QFutureWatcher>
#include <QThread>

#include <algorithm>

PreviewFileLoader::PreviewFileLoader(ThumbnailProvider& provider, int maxInFlight, QObject* parent)
    : QObject(parent), provider_(provider), maxInFlight_(std::max(1, maxInFlight)) {}

PreviewFileLoader& PreviewFileLoader::shared() {
    static PreviewFileLoader* instance = new PreviewFileLoader(ThumbnailProvider::shared());
    return *instance;
}

int PreviewFileLoader::defaultInFlight() {
    // Leaves one thread free but allows at least two reads: 8 threads give 7, 1 or 2 give 2.
    return std::max(2, QThread::idealThreadCount() - 1);
}

QString PreviewFileLoader::key(const std::optional<QUrl>& url) {
    return url ? Url::path(*url) : QString();
}

std::optional<QImage> PreviewFileLoader::cached(const std::optional<QUrl>& url) const {
    if (!url) return std::nullopt;
    return provider_.cached(*url, 0);
}

QString PreviewFileLoader::request(const std::optional<QUrl>& url, const QObject* requester) {
    const QString k = key(url);
    // Connected once per requester, however many keys it asks for. releaseAll() forgets the
    // address, so a later object at the same address is watched anew.
    if (requester && !watched_.contains(requester)) {
        watched_.insert(requester);
        connect(requester, &QObject::destroyed, this, [this](QObject* gone) { releaseAll(gone); });
    }
    auto found = reads_.find(k);
    if (found == reads_.end()) found = reads_.insert(k, Read{url, {}, false});
    if (requester) found->requesters.insert(requester);
    if (!found->started) {
        // Taking the key out before pushing it keeps it in the list once and makes it the next to
        // start. A started read is no longer in the list.
        pending_.erase(std::remove(pending_.begin(), pending_.end(), k), pending_.end());
        pending_.push_back(k);
        startWaiting();
    }
    return k;
}

void PreviewFileLoader::release(const QString& k, const QObject* requester) {
    const auto found = reads_.find(k);
    if (found == reads_.end()) return;
    found->requesters.remove(requester);
    if (found->started || !found->requesters.isEmpty()) return;
    pending_.erase(std::remove(pending_.begin(), pending_.end(), k), pending_.end());
    reads_.erase(found);
}

void PreviewFileLoader::releaseAll(const QObject* requester) {
    watched_.remove(requester);
    // A copy of the keys, because release() may erase entries during the loop.
    const QStringList keys = reads_.keys();
    for (const QString& k : keys)
        release(k, requester);
}

void PreviewFileLoader::startWaiting() {
    while (running_ < maxInFlight_ && !pending_.empty()) {
        const QString k = pending_.back();
        pending_.pop_back();
        Read& read = reads_[k];
        read.started = true;
        ++running_;
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, k] {
            watcher->deleteLater();
            const QFuture<QImage> future = watcher->future();
            // A future that ends without a result, such as a cancelled one, is delivered as a null
            // image.
            finished(k, future.resultCount() > 0 ? future.result() : QImage());
        });
        watcher->setFuture(provider_.preview(read.url));
    }
}

void PreviewFileLoader::finished(const QString& k, const QImage& image) {
    --running_;
    // Removed before `ready` goes out, so a request for the same key from a slot makes a new entry
    // instead of joining a read that is already over.
    reads_.remove(k);
    // Started first, so a view asking from its slot finds the next read already queued.
    startWaiting();
    emit ready(k, image);
}
