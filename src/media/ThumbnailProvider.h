// The one in-memory cache of display images (thumbnails of items, previews of files) for the program.
#pragma once

#include "media/Decode.h"
#include "media/MediaItem.h"

#include <QFuture>
#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

// Hands out item thumbnails at the sizes the screens ask for (72, 360, 1200, 2600 pixels) and small
// previews of image files, computing a miss on the global thread pool and keeping the result for the
// next request. Holds no files; nothing is ever invalidated, entries only leave by eviction (least
// recently used first) when the cache goes over 4000 entries or 600 MiB of pixels. A failed picture
// is not cached, so the next request tries again. Two simultaneous misses of one key both compute;
// the later store wins. All members are safe on any thread.
//
// The pictures come from image access, which lives above this layer: the application installs it
// with installShared() at start-up (ImageAnalyzer::thumbnailSources()).
class ThumbnailProvider {
public:
    // What makes pictures. Decode::fast allows an embedded preview; each answers a null image on
    // failure and runs on a pool thread.
    struct Sources {
        std::function<QImage(const MediaItem& item, qint64 maxPixel, Decode decode)> itemImage;
        std::function<QImage(const QUrl& url, qint64 maxPixel, Decode decode)> fileThumbnail;
        std::function<QImage(const QUrl& url, qint64 maxPixel)> videoFrame;
    };

    static constexpr qint64 defaultCountLimit = 4000;
    static constexpr qint64 defaultCostLimit = 600LL * 1024 * 1024;
    static constexpr qint64 previewCost = 480000;
    // Sizes up to this are asked for with Decode::fast, so they may come from a file's embedded preview.
    static constexpr qint64 fastSizeLimit = 512;

    explicit ThumbnailProvider(Sources sources, qint64 countLimit = defaultCountLimit,
                               qint64 costLimit = defaultCostLimit);

    // The shared instance, made on first use with the installed sources (none yet: every miss
    // answers a null image and stores nothing).
    static ThumbnailProvider& shared();
    static void installShared(Sources sources);

    // "<size>|<absolute URL>"; previews use the size 0.
    static QString key(qint64 size, const QUrl& url);

    // Cached images only; never compute. Run on the caller's thread.
    std::optional<QImage> cached(const QUrl& url, qint64 size) const;
    std::optional<QImage> cached(const MediaItem& item, qint64 size) const;

    // The item at `size`; a cloud-only file (not a library item) answers a null image at once and is
    // never downloaded for a thumbnail.
    QFuture<QImage> image(const MediaItem& item, qint64 size);
    // A file at `size`: a video's default frame, else a thumbnail of the picture.
    QFuture<QImage> image(const QUrl& url, qint64 size, bool isVideo);
    // The whole image file, at a fixed cost; an absent URL or unreadable file gives a null image.
    QFuture<QImage> preview(const std::optional<QUrl>& url);

    qint64 count() const;
    qint64 totalCost() const;

private:
    struct Entry {
        QString key;
        QImage image;
        qint64 cost;
    };

    std::optional<QImage> lookup(const QString& key) const;
    void store(const QString& key, const QImage& image, qint64 cost);
    QImage remember(const QString& key, const QImage& image);

    Sources sources_;
    const qint64 countLimit_;
    const qint64 costLimit_;
    mutable std::mutex mutex_;
    // Most recently used first; the map points into the list.
    mutable std::list<Entry> entries_;
    std::unordered_map<QString, std::list<Entry>::iterator> index_;
    qint64 cost_ = 0;
};
