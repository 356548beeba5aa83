/*
 * Answers image requests from a least-recently-used cache and fills misses on the global thread
 * pool. A request builds its key and tries lookup(); on a miss it calls a source function or, for
 * a preview, reads the file itself, and a non-null result goes to store(), which also evicts. One
 * mutex guards both the cache and sources_, and it is released while a picture is being made.
 */
#include "media/ThumbnailProvider.h"

#include "core/Url.h"
#include "platform/files/RegularFile.h"

#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

std::mutex sharedMutex;
ThumbnailProvider::Sources sharedSources;

// With the limit at 512, sizes 72 and 360 decode fast, 1200 and 2600 in full.
Decode decodeFor(qint64 size) {
    return size <= ThumbnailProvider::fastSizeLimit ? Decode::fast : Decode::full;
}

} // namespace

ThumbnailProvider::ThumbnailProvider(Sources sources, qint64 countLimit, qint64 costLimit)
    : sources_(std::move(sources)), countLimit_(countLimit), costLimit_(costLimit) {}

ThumbnailProvider& ThumbnailProvider::shared() {
    static ThumbnailProvider instance([] {
        std::lock_guard lock(sharedMutex);
        return sharedSources;
    }());
    return instance;
}

void ThumbnailProvider::installShared(Sources sources) {
    {
        std::lock_guard lock(sharedMutex);
        sharedSources = sources;
    }
    // An instance that already exists copied its sources when it was built, so they are replaced
    // on it as well. sharedMutex must be released by now, because shared() locks it when it builds
    // the instance.
    ThumbnailProvider& instance = shared();
    std::lock_guard lock(instance.mutex_);
    instance.sources_ = std::move(sources);
}

QString ThumbnailProvider::key(qint64 size, const QUrl& url) {
    return QString::number(size) + QLatin1Char('|') + Url::string(url);
}

std::optional<QImage> ThumbnailProvider::cached(const QUrl& url, qint64 size) const {
    return lookup(key(size, url));
}

std::optional<QImage> ThumbnailProvider::cached(const MediaItem& item, qint64 size) const {
    return lookup(key(size, item.url));
}

QFuture<QImage> ThumbnailProvider::image(const MediaItem& item, qint64 size) {
    // The task uses this after the call has returned, so the provider must outlive its pending
    // futures.
    return QtConcurrent::run(QThreadPool::globalInstance(), [this, item, size]() -> QImage {
        const QString k = key(size, item.url);
        if (auto hit = lookup(k)) return *hit;
        // Tested after the cache, so a cloud-only item with a stored image still gets it.
        if (item.isCloudOnly && !item.isFromPhotos()) return {};
        // Copies the function under the lock and calls it afterwards, so a slow decode does not
        // hold up other lookups.
        const auto make = [this] {
            std::lock_guard lock(mutex_);
            return sources_.itemImage;
        }();
        return make ? remember(k, make(item, size, decodeFor(size))) : QImage();
    });
}

QFuture<QImage> ThumbnailProvider::image(const QUrl& url, qint64 size, bool isVideo) {
    return QtConcurrent::run(QThreadPool::globalInstance(), [this, url, size, isVideo]() -> QImage {
        const QString k = key(size, url);
        if (auto hit = lookup(k)) return *hit;
        std::unique_lock lock(mutex_);
        const Sources sources = sources_;
        lock.unlock();
        if (isVideo) return sources.videoFrame ? remember(k, sources.videoFrame(url, size)) : QImage();
        return sources.fileThumbnail ? remember(k, sources.fileThumbnail(url, size, decodeFor(size)))
                                     : QImage();
    });
}

QFuture<QImage> ThumbnailProvider::preview(const std::optional<QUrl>& url) {
    return QtConcurrent::run(QThreadPool::globalInstance(), [this, url]() -> QImage {
        if (!url) return {};
        const QString k = key(0, *url);
        if (auto hit = lookup(k)) return *hit;
        if (!isRegularFile(Url::path(*url))) return {};
        QImageReader reader(Url::path(*url));
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (!image.isNull()) store(k, image, previewCost);
        return image;
    });
}

qint64 ThumbnailProvider::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<qint64>(entries_.size());
}

qint64 ThumbnailProvider::totalCost() const {
    std::lock_guard lock(mutex_);
    return cost_;
}

std::optional<QImage> ThumbnailProvider::lookup(const QString& k) const {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(k);
    if (found == index_.end()) return std::nullopt;
    // Splicing moves the node without invalidating iterators, so index_ needs no update.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->image;
}

QImage ThumbnailProvider::remember(const QString& k, const QImage& image) {
    // Counts four bytes per pixel whatever the image format: 360 by 240 costs 345,600.
    if (!image.isNull()) store(k, image, static_cast<qint64>(image.width()) * image.height() * 4);
    return image;
}

void ThumbnailProvider::store(const QString& k, const QImage& image, qint64 cost) {
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(k); found != index_.end()) {
        cost_ -= found->second->cost;
        entries_.erase(found->second);
        index_.erase(found);
    }
    entries_.push_front(Entry{k, image, cost});
    index_[k] = entries_.begin();
    cost_ += cost;
    // The new entry sits in front and goes last, yet one that alone exceeds costLimit_ is evicted
    // too. With the default limits, 1310 previews fit (628,800,000 of 629,145,600) and the next
    // pushes out the oldest.
    while (!entries_.empty() && (static_cast<qint64>(entries_.size()) > countLimit_ || cost_ > costLimit_)) {
        cost_ -= entries_.back().cost;
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
}
