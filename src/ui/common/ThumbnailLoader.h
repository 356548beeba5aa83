// The screens' asynchronous front over the shared thumbnail cache: one load per picture (an item's
// thumbnail or a whole preview file), newest request first, answers delivered on the main thread.
#pragma once

#include "media/MediaItem.h"
#include "media/ThumbnailProvider.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

// Views ask for an item's picture at a size and say when they stop showing it. The cache itself
// would compute a key twice when asked twice, so this front keeps one load per key and hands its
// answer to every view that asked. At most a few loads run at once; of those waiting the most
// recently asked for starts first (the cells the user scrolled to last), and a waiting load that no
// view shows any more is dropped. A started load cannot be stopped: it finishes and fills the cache.
//
// Lives on the main thread and is used only there; `ready` is emitted there.
class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailLoader(ThumbnailProvider& provider, int maxInFlight = defaultInFlight(),
                             QObject* parent = nullptr);

    // The front over ThumbnailProvider::shared(), made on first use.
    static ThumbnailLoader& shared();
    static int defaultInFlight();

    // "<absolute URL>|<size>|<true or false after isCloudOnly>": a cloud-only item that becomes
    // local gets a key of its own and so loads again.
    static QString key(const MediaItem& item, qint64 size);

    // The cache's picture for this item and size, at once; never computes.
    std::optional<QImage> cached(const MediaItem& item, qint64 size) const;

    // Asks for the picture on behalf of `requester` and answers its key; `ready` brings the picture
    // (a null image when it could not be made). Asking again for a key already asked for adds the
    // requester and makes the load the newest. A destroyed requester is released by itself.
    QString request(const MediaItem& item, qint64 size, const QObject* requester);

    // A picture made ready to be drawn as it is into a frame of `pixels` device pixels: scaled
    // smoothly to fit inside it, keeping its aspect, with the frame's corners rounded by
    // `cornerRadius` device pixels cut away where the picture reaches them. Its offset() is where it
    // stands inside the frame, in device pixels; its device pixel ratio is `devicePixelRatio`.
    struct Fit {
        QSize pixels;
        qreal cornerRadius = 0;
        qreal devicePixelRatio = 1;
    };
    // key(item, size) and the fit: each frame size and ratio loads apart.
    static QString fittedKey(const MediaItem& item, qint64 size, const Fit& fit);
    // As request(), with the thumbnail at `size` fitted on a pool thread (the cache keeps the
    // thumbnail itself, not the fitted copy): a view whose painting must only copy pixels asks this.
    QString requestFitted(const MediaItem& item, qint64 size, const Fit& fit, const QObject* requester);
    // The fitting itself; a null picture or an empty frame gives a null image. Any thread.
    static QImage fitted(const QImage& picture, const Fit& fit);
    // Whole picture files (catalog previews) go through the same queue, keyed apart from thumbnails:
    // "preview|" and the file's path ("preview|" alone for no file).
    static QString previewKey(const std::optional<QUrl>& url);
    // The cache's picture of the file, at once; never reads. None for no file.
    std::optional<QImage> cachedPreview(const std::optional<QUrl>& url) const;
    // As request(), for the whole file; `ready` brings a null image for no file or a file that
    // cannot be read as a picture.
    QString requestPreview(const std::optional<QUrl>& url, const QObject* requester);

    // `requester` no longer shows `key`; a load not yet started that nobody wants is dropped.
    void release(const QString& key, const QObject* requester);

    int waiting() const { return int(pending_.size()); }
    int running() const { return running_; }

signals:
    void ready(const QString& key, const QImage& image);

private:
    struct Load {
        std::function<QFuture<QImage>()> start;
        QSet<const QObject*> requesters;
        bool started = false;
    };

    QString enqueue(const QString& key, std::function<QFuture<QImage>()> start, const QObject* requester);
    void startWaiting();
    void finished(const QString& key, const QImage& image);
    void releaseAll(const QObject* requester);

    ThumbnailProvider& provider_;
    const int maxInFlight_;
    int running_ = 0;
    QHash<QString, Load> loads_;
    std::vector<QString> pending_; // oldest first; the back starts next
    QSet<const QObject*> watched_;
};
