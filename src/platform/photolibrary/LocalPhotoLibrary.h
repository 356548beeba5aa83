// Room platform/photolibrary: the local photo library (its database, files, requests and changes)
// and the decoding of its items. It may use core, files, sqlite and codecs.
//
// The photo library on Linux: a folder holding "Library.sqlite" and the imported files, with the
// assets, resources, albums and Recently Deleted that a system photo library would offer.
#pragma once

#include "core/SerialQueue.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Sqlite {
class Connection;
}

// Linux has no system photo library, so this is one: a real folder the user can point the program at
// (default "~/Pictures/Photos Library", or the environment variable BRINDLOW_PHOTOS_LIBRARY). It keeps
// the numbering system libraries use for authorisation, media types, subtypes, resource types and
// album kinds, so the program's rules can read those numbers as they are.

// Whether the program may read and change the library.
enum class PhotoAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

namespace PhotoMediaType {
inline constexpr int unknown = 0;
inline constexpr int image = 1;
inline constexpr int video = 2;
inline constexpr int audio = 3;
} // namespace PhotoMediaType

// Bits of PhotoAsset::mediaSubtypes.
namespace PhotoSubtype {
inline constexpr qint64 panorama = 1;
inline constexpr qint64 hdr = 2;
inline constexpr qint64 screenshot = 4;
inline constexpr qint64 live = 8;
} // namespace PhotoSubtype

namespace PhotoResourceType {
inline constexpr int photo = 1;
inline constexpr int video = 2;
inline constexpr int audio = 3;
inline constexpr int alternatePhoto = 4; // for example the RAW file of a RAW+JPEG pair
inline constexpr int fullSizePhoto = 5;  // a rendered edit
inline constexpr int fullSizeVideo = 6;
inline constexpr int adjustmentData = 7;
inline constexpr int adjustmentBasePhoto = 8;
inline constexpr int pairedVideo = 9; // the motion part of a Live Photo
} // namespace PhotoResourceType

namespace PhotoCollectionType {
inline constexpr int album = 1;
inline constexpr int smartAlbum = 2;
} // namespace PhotoCollectionType

namespace PhotoCollectionSubtype {
inline constexpr qint64 albumRegular = 2;
inline constexpr qint64 smartAlbumVideos = 202;
inline constexpr qint64 smartAlbumFavourites = 203;
inline constexpr qint64 smartAlbumBursts = 207;
inline constexpr qint64 smartAlbumUserLibrary = 209;
inline constexpr qint64 smartAlbumSelfPortraits = 210;
inline constexpr qint64 smartAlbumScreenshots = 211;
inline constexpr qint64 smartAlbumLivePhotos = 213;
inline constexpr qint64 smartAlbumRAW = 217;
inline constexpr qint64 any = std::numeric_limits<qint64>::max();
} // namespace PhotoCollectionSubtype

struct PhotoAsset {
    QString localIdentifier;
    int mediaType = PhotoMediaType::unknown;
    qint64 mediaSubtypes = 0;
    std::optional<QDateTime> creationDate;
    std::optional<QDateTime> modificationDate;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
    double duration = 0; // seconds; 0 for stills
    std::optional<QString> burstIdentifier;
    bool representsBurst = false; // the frame a burst shows when its other frames are folded away
    bool favourite = false;
    bool hidden = false;
    bool cloudOnly = false; // its files are kept only in a cloud store, not in the library folder
    std::optional<QDateTime> deletionDate; // set while the asset waits in Recently Deleted

    friend bool operator==(const PhotoAsset&, const PhotoAsset&) = default;
};

// One file of an asset. Two resources are the same object when their rowID is equal.
struct PhotoResource {
    qint64 rowID = 0;
    QString assetIdentifier;
    int type = PhotoResourceType::photo;
    QString uniformTypeIdentifier; // the file's content type (a shared-mime-info name, "image/jpeg")
    QString originalFilename;      // the name it was imported under; text only, never a path here
    std::optional<qint64> fileSize;

    friend bool operator==(const PhotoResource&, const PhotoResource&) = default;
};

struct PhotoCollection {
    QString localIdentifier;
    std::optional<QString> localizedTitle;
    int type = PhotoCollectionType::album;
    qint64 subtype = PhotoCollectionSubtype::albumRegular;

    friend bool operator==(const PhotoCollection&, const PhotoCollection&) = default;
};

// What a fetch selects and in which order. Fields, never predicate text, so nothing a caller passes
// can change the query.
struct PhotoFetchOptions {
    enum class Sort { none, creationDateAscending, creationDateDescending };
    Sort sort = Sort::none;
    std::optional<int> mediaType;           // only assets of this type
    std::optional<QDateTime> createdBefore; // only assets created before this; undated ones never match
    bool includeAllBurstAssets = false;     // else a burst shows only its representative frame
    bool includeHiddenAssets = false;
};

struct PhotoResourceRequestOptions {
    bool networkAccessAllowed = false; // files are all local here, so it changes nothing
};

// How an image request delivers: fast gives the final picture only; the others may give a small
// degraded one first (see requestImage()). The numbers of these enums are the platform's.
enum class PhotoImageDeliveryMode { opportunistic = 0, highQuality = 1, fast = 2 };
enum class PhotoImageResizeMode { none = 0, fast = 1, exact = 2 };
// The library keeps no edits, so every version is the imported picture.
enum class PhotoImageVersion { current = 0, unadjusted = 1, original = 2 };
// How a picture meets the target size of an image request.
enum class PhotoContentMode { aspectFit = 0, aspectFill = 1 };

struct PhotoImageRequestOptions {
    PhotoImageDeliveryMode deliveryMode = PhotoImageDeliveryMode::opportunistic;
    PhotoImageResizeMode resizeMode = PhotoImageResizeMode::fast;
    bool networkAccessAllowed = false; // files are all local here
    bool synchronous = false;          // deliver on the caller's thread before returning
    PhotoImageVersion version = PhotoImageVersion::current;
};

struct PhotoImageInfo {
    bool degraded = false;    // a small stand-in; the final picture follows
    std::exception_ptr error; // why no picture came
};

// One resource of a new asset: a file copied into the library (the original is left alone).
struct PhotoResourceCreation {
    int type = PhotoResourceType::photo;
    QString path;
    QString originalFilename; // empty: the file's own name
};

// A new asset made from files. What the library cannot tell from the files is given here.
struct PhotoAssetCreation {
    std::optional<QDateTime> creationDate;
    std::vector<PhotoResourceCreation> resources;
    bool favourite = false;
    bool hidden = false;
    bool selfPortrait = false;
    qint64 extraSubtypes = 0; // screenshot, panorama…; Live Photo follows from the resources
    std::optional<QString> burstIdentifier;
    bool representsBurst = false;
};

// The changes of one performChanges() block, applied together or not at all.
class PhotoChangeRequest {
public:
    // The local identifier the new asset will have (its placeholder's).
    QString createAsset(PhotoAssetCreation creation);
    // To Recently Deleted; identifiers without an asset are ignored.
    void deleteAssets(const std::vector<QString>& ids);
    // Back from Recently Deleted.
    void recoverAssets(const std::vector<QString>& ids);
    // A new user album; its local identifier.
    QString createAlbum(const QString& title);
    void addAssets(const std::vector<QString>& assetIDs, const QString& albumID);

    struct Membership {
        QString album;
        std::vector<QString> assets;
    };

private:
    friend class LocalPhotoLibrary;
    struct NewAsset {
        QString identifier;
        PhotoAssetCreation creation;
    };
    struct NewAlbum {
        QString identifier;
        QString title;
    };
    std::vector<NewAsset> creations_;
    std::vector<QString> deletions_;
    std::vector<QString> recoveries_;
    std::vector<NewAlbum> albums_;
    std::vector<Membership> memberships_;
};

class LocalPhotoLibrary {
public:
    // Codes of the library's own errors, in the domain "PhotoLibrary".
    enum ErrorCode : int {
        notAuthorised = 1,
        unsupportedResources = 2,
        noSuchAlbum = 3,
        databaseFailed = 4,
        noPicture = 5,
        outsideLibrary = 6
    };

    static constexpr int recentlyDeletedDays = 30;
    // The bytes one data request hands over at a time.
    static constexpr qint64 chunkSize = 1024 * 1024;

    // BRINDLOW_PHOTOS_LIBRARY when set, else "~/Pictures/Photos Library".
    static QString defaultPath();
    // Whether the entry `name` of the open folder `parentFd` (AT_FDCWD and a path will do) is laid
    // out as a library folder: a regular file "Library.sqlite" that begins as an SQLite database,
    // beside an "originals" folder, neither of them a link. Its files belong to the library alone, so
    // folder scans leave such a folder out. False when either cannot be read. Any thread.
    static bool hasLibraryLayout(int parentFd, const char* name);
    // The same for the folder at `path`.
    static bool hasLibraryLayout(const QString& path);
    // The library at defaultPath(), opened on first use and again when the path changes.
    static std::shared_ptr<LocalPhotoLibrary> shared();

    // Opens nothing yet: reads of a library that does not exist find nothing, and the first change
    // creates the folder and its database. The destructor lets queued requests finish; it must not
    // run on the library's own thread (inside a handler), and no handler may wait for the library.
    explicit LocalPhotoLibrary(QString folder);
    ~LocalPhotoLibrary();
    LocalPhotoLibrary(const LocalPhotoLibrary&) = delete;
    LocalPhotoLibrary& operator=(const LocalPhotoLibrary&) = delete;

    const QString& folder() const { return folder_; }

    // ---- access ----
    // The program's standing with this library, kept in the user's settings per library folder and
    // read once per library object.
    PhotoAuthorization authorizationStatus() const;
    // Records the user's decision (settings window, tests).
    void setAuthorizationStatus(PhotoAuthorization status);
    // Asks the user when nothing was decided yet. Installed by the application; runs on the library's
    // thread, so a prompt that shows a window must hand itself to the main thread and wait.
    using AuthorizationPrompt = std::function<PhotoAuthorization(const QString& folder)>;
    static void setAuthorizationPrompt(AuthorizationPrompt prompt);
    // Answers on the library's thread: at once when decided before, else after the prompt (without
    // one, nothing is decided and the answer stays notDetermined).
    void requestAuthorization(std::function<void(PhotoAuthorization)> handler);

    // ---- reads: synchronous, any thread; empty unless authorised ----
    // Smart albums of one subtype, or every user album (album, any) in the order they were made.
    std::vector<PhotoCollection> fetchCollections(int type, qint64 subtype) const;
    std::optional<PhotoCollection> fetchCollection(const QString& localIdentifier) const;
    std::vector<PhotoAsset> fetchAssets(const PhotoFetchOptions& options = {}) const;
    std::vector<PhotoAsset> fetchAssets(const PhotoCollection& collection,
                                        const PhotoFetchOptions& options = {}) const;
    // In the order given; identifiers without a live asset are left out.
    std::vector<PhotoAsset> fetchAssetsWithIdentifiers(const std::vector<QString>& ids) const;
    // In import order.
    std::vector<PhotoResource> resources(const PhotoAsset& asset) const;
    // Assets waiting in Recently Deleted, most recently deleted first.
    std::vector<PhotoAsset> recentlyDeleted() const;

    // Whether one new asset may have resources of these types: one photo with at most one alternate
    // photo and one paired video, or one video alone, in any order.
    static bool supportsResourceTypes(const std::vector<int>& types);

    // ---- requests: run on the library's own thread, one after another ----
    // The database is a file any program can write, so every file path it stores is resolved with
    // Recovery::path: one that would lead out of the library folder (absolute, climbing with "..", or
    // through a link that points out) is never opened, copied or removed. Requests for such a file
    // fail; purges and the clean-up of leftovers pass it over with a warning.
    using DataHandler = std::function<void(QByteArrayView chunk)>;
    using Completion = std::function<void(std::exception_ptr error)>;
    // Hands the resource's bytes to `data` in chunks of at most chunkSize, then calls `completion`
    // once (with the error when the file cannot be read), all on the library's thread.
    void requestData(const PhotoResource& resource, const PhotoResourceRequestOptions& options,
                     DataHandler data, Completion completion);
    // Copies the resource's bytes to a new file at `path` (fails when something is there already).
    void writeData(const PhotoResource& resource, const QString& path,
                   const PhotoResourceRequestOptions& options, Completion completion);

    // A picture of the asset fitted into `targetSize`, or covering it with aspect fill.
    // An invalid size, maximumSize, means the full size. The handler may be called twice: first with
    // a small degraded picture, when one is cheap to make and smaller than the result, then with the
    // final one (null, with the error in the info, when nothing could be decoded). Fast delivery gives
    // only one picture.
    static inline const QSize maximumSize{-1, -1};
    using ImageHandler = std::function<void(const QImage& image, const PhotoImageInfo& info)>;
    void requestImage(const PhotoAsset& asset, QSize targetSize, PhotoContentMode contentMode,
                      const PhotoImageRequestOptions& options, ImageHandler handler);

    // Runs `changes` on the library's thread, then applies everything it asked for in one database
    // transaction: files are copied in and flushed first, so a crash at any point leaves either the
    // whole change or none of it (copies of an unfinished change are removed on the next open).
    // Deletions ask the installed confirmation first; declining completes with false and no error.
    // Any other failure completes with false and the error; nothing is changed then.
    void performChanges(std::function<void(PhotoChangeRequest&)> changes,
                        std::function<void(bool success, std::exception_ptr error)> completion);
    // Asked with the number of assets before deleting them; runs on the library's thread.
    using DeletionConfirmation = std::function<bool(int count)>;
    static void setDeletionConfirmation(DeletionConfirmation confirm);

    // Removes for good what has been in Recently Deleted for more than 30 days before `now`. Runs on
    // every open and after every change; callable with another clock for tests.
    void purgeExpired(const QDateTime& now = QDateTime::currentDateTimeUtc());

    // Runs `work` on the library's thread after everything queued before it. Work, or a handler, that
    // throws is reported on the standard error stream; the requests queued after it still run.
    void enqueue(std::function<void()> work);

    struct Private;

private:
    struct Reader {
        std::unique_lock<std::mutex> lock;
        Sqlite::Connection* db = nullptr; // null when not authorised or the library does not exist yet
    };
    Reader reader() const;
    // Applies a change request on the library's thread; false when the user declined a deletion.
    bool apply(PhotoChangeRequest& request);
    // purgeExpired() once it holds the writer lock and the database.
    void purgeExpiredLocked(const QDateTime& now);

    QString folder_;
    std::unique_ptr<Private> d_;
    // Declared last, so it is destroyed first: the work still queued runs while everything it uses
    // is there. Work that throws is reported and the queue goes on.
    SerialQueue queue_;
};
