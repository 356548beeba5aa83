// The program's gateway to the photo library: access, albums, scopes, fetching assets as media
// items, streaming their files to drives, pictures of them, and deleting them.
#pragma once

#include "core/Json.h"
#include "media/MediaItem.h"
#include "platform/photolibrary/LocalPhotoLibrary.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

// Stateless: every operation works on the shared library (LocalPhotoLibrary::shared()). All are
// synchronous and may run on any thread but the library's own (from inside a library handler they
// would wait for themselves); fetches, counts and streams can take long, so callers keep them off
// the main thread.
namespace PhotosSource {

inline const QString scheme = QStringLiteral("photos-asset");

// Codes of the errors stream() and deleteAssets() throw, in the domain "Brindlow".
enum ErrorCode : int {
    assetGone = 20,        // no asset has the identifier
    unwritableFolder = 21, // a partial file cannot be created there
    transferFailed = 22,   // the transfer failed or was cancelled
    notDeleted = 23,       // the library declined without an error of its own
};

// Which part of the library a cull covers.
struct Scope {
    std::optional<QString> albumID;   // absent: the whole library
    std::optional<QString> albumName; // for display only
    std::optional<qint64> olderThanMonths;
    bool includePhotos = true;
    bool includeVideos = true;

    // "Photos Library" or the album's name, then " · older than N months", " · photos only",
    // " · videos only" as they apply.
    QString title() const;
    // photos|<album or all>|<months or 0>|<true|false>|<true|false>; names the saved cull.
    QString key() const;

    friend bool operator==(const Scope&, const Scope&) = default;

    Json toJson() const;
    // Throws DecodingError when "includePhotos" or "includeVideos" is missing or mistyped.
    static Scope fromJson(const Json& json);
};

size_t qHash(const Scope& scope, size_t seed = 0);

struct Album {
    QString id;
    QString title;
    qint64 count = 0;

    friend bool operator==(const Album&, const Album&) = default;
};

size_t qHash(const Album& album, size_t seed = 0);

// One resource streamed into its partial files.
struct Streamed {
    QString originalName; // the destination name the caller's `names` gave
    QString sha256;
    qint64 bytes = 0;
    std::vector<QUrl> partials; // one per destination folder, in folder order

    friend bool operator==(const Streamed&, const Streamed&) = default;
};

// Appended to the destination name while a file is being written.
inline const QString partialSuffix = QStringLiteral(".brindlow-partial");

// photos-asset://asset?id=<identifier>; never names a file.
QUrl url(const QString& localIdentifier);
// The identifier of such a URL; absent for other schemes or without an "id" query item.
std::optional<QString> id(const QUrl& url);

PhotoAuthorization status();
// Blocks until the library answers (at once when access was decided before); true when authorised
// or limited.
bool authorize();

// Smart albums (favourites, screenshots, videos, selfies, bursts, Live Photos, RAW) then user
// albums, each with at least one asset.
std::vector<Album> albums();

PhotoFetchOptions fetchOptions(const Scope& scope);
// The scope's assets in fetch order: its album's, or the whole library's when it names none or
// the album is gone.
std::vector<PhotoAsset> fetchAssets(const Scope& scope);
qint64 count(const Scope& scope);
// The scope's items, oldest first. `progress` gets (done, total) every 200 assets and at the end;
// `isCancelled` is asked before every asset and makes the result empty.
std::vector<MediaItem> fetch(const Scope& scope, const std::function<void(qint64, qint64)>& progress,
                             const std::function<bool()>& isCancelled);
// Never fails: unreadable resources give zero sizes and the name "Photo".
MediaItem item(const PhotoAsset& asset);
std::optional<PhotoAsset> asset(const QString& localIdentifier);

std::optional<PhotoResource> primaryResource(const std::vector<PhotoResource>& resources,
                                             const PhotoAsset& asset);
// Photo, alternate photo, paired video, video and audio, in their order; renders and adjustments go.
std::vector<PhotoResource> archiveResources(const std::vector<PhotoResource>& resources);

// Streams every archived resource of the asset into "<folder>/<name>.brindlow-partial" in each of
// `into` (folders that exist), hashing as the bytes arrive and flushing each file at its end; the
// caller verifies and renames. `names` maps a resource's original file name to its destination
// name and runs on the caller's thread; `progress` (chunk sizes) and `isCancelled` run on the
// library's thread. Blocks until done. Fails with BrindlowError assetGone, unwritableFolder (a
// partial cannot be created, or the name is not a single plain file name), transferFailed (the
// transfer failed or was cancelled; that resource's partials are removed), or a FileSystemError.
std::vector<Streamed> stream(const QString& id, const std::function<QString(const QString&)>& names,
                             const std::vector<QUrl>& into, const std::function<void(qint64)>& progress,
                             const std::function<bool()>& isCancelled);

// The asset's picture as first imported, fitted into maxPixel × maxPixel (0: full size). Blocks
// until the final picture arrives; degraded stand-ins are skipped. Absent when there is none.
std::optional<QImage> image(const QString& id, qint64 maxPixel);

// Moves the assets to the library's Recently Deleted (kept 30 days) in one change. An empty list
// returns at once. Fails with the library's error, or BrindlowError notDeleted when the user declined.
void deleteAssets(const std::vector<QString>& ids);

} // namespace PhotosSource
