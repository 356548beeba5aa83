// The screens' asynchronous front over the shared cache's whole-file previews: one read per file,
// newest request first, answers delivered on the main thread.
#pragma once

#include "media/ThumbnailProvider.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// Catalog previews (faces, grid cells, the detail picture) are small files read whole. A grid of
// 3000 results asks for many at once, so like the thumbnail front this keeps one read per file,
// starts the most recently asked for first, drops a waiting read nobody shows any more, and runs at
// most a few at a time so the newest really is the next to start. A started read cannot be
// stopped: it finishes and fills the cache.
//
// Lives on the main thread and is used only there; `ready` is emitted there.
class PreviewFileLoader : public QObject {
    Q_OBJECT
public:
    explicit PreviewFileLoader(ThumbnailProvider& provider, int maxInFlight = defaultInFlight(),
                               QObject* parent = nullptr);

    // The front over ThumbnailProvider::shared(), made on first use.
    static PreviewFileLoader& shared();
    static int defaultInFlight();

    // The file's path: the key of its read and of the view that shows it ("" for no file).
    static QString key(const std::optional<QUrl>& url);

    // The cache's picture of the file, at once; never reads. None for no file.
    std::optional<QImage> cached(const std::optional<QUrl>& url) const;

    // Asks for the file's picture on behalf of `requester` and answers its key; `ready` brings the
    // picture (a null image when there is no file or it cannot be read as a picture). Asking again
    // for a key already asked for adds the requester and makes the read the newest. A destroyed
    // requester is released by itself. No file: answered through `ready` like any other.
    QString request(const std::optional<QUrl>& url, const QObject* requester);
    // `requester` no longer shows `key`; a read not yet started that nobody wants is dropped.
    void release(const QString& key, const QObject* requester);

    int waiting() const { return int(pending_.size()); }
    int running() const { return running_; }

signals:
    void ready(const QString& key, const QImage& image);

private:
    struct Read {
        std::optional<QUrl> url;
        QSet<const QObject*> requesters;
        bool started = false;
    };

    void startWaiting();
    void finished(const QString& key, const QImage& image);
    void releaseAll(const QObject* requester);

    ThumbnailProvider& provider_;
    const int maxInFlight_;
    int running_ = 0;
    QHash<QString, Read> reads_;
    std::vector<QString> pending_; // oldest first; the back starts next
    QSet<const QObject*> watched_;
};
