// The engine of one archive run, also used on its own for single verified copies (restores,
// repairs, transfers): it holds the catalog, the cancellation flag and the caller's two callbacks.
#pragma once

#include "archive/MHLReceipt.h"

#include "analysis/Faces.h"
#include "media/VolumeInfo.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class Catalog;
struct ArchiveOptions;
struct ArchiveProgress;
struct MediaItem;

class Archiver {
public:
    // One destination drive of a run.
    struct Target {
        Target(QUrl root, VolumeInfo volume) : root(std::move(root)), volume(std::move(volume)) {}

        QUrl root; // the archive root on this drive
        VolumeInfo volume;
        qint64 bytesWritten = 0; // in this run
        MHLReceipt receipt;      // empty, started when the target is made
        QString manifest;        // the run starts it with the manifest's header line
    };

    // The result of placing one file on one destination.
    struct CopyResult {
        QUrl url;       // where the copy is (for a written copy, the name actually used)
        QString sha256; // of the source, 64 lower-case hex digits
        qint64 bytes = 0;
        bool verified = false;       // read back and matched (or an identical file kept)
        bool reusedExisting = false; // an identical file stood there and was kept

        friend bool operator==(const CopyResult&, const CopyResult&) = default;
    };

    // Where one file goes on one target and what to do there.
    struct TargetPlan {
        enum class Action {
            write,  // nothing stands there: write the file; an existing file is never overwritten
            reuse,  // an identical file stands there: keep it
            replace // an older version of the same sidecar stands there: swap it once verified
        };
        QUrl url;
        Action action = Action::write;

        friend bool operator==(const TargetPlan&, const TargetPlan&) = default;
    };

    // An item's catalog extras.
    struct Extras {
        std::optional<QString> thumb; // preview file name in the previews folder
        std::vector<QString> labels;
        QString text;
        std::vector<Faces::Found> faces;

        friend bool operator==(const Extras&, const Extras&) = default;
    };

    // Bytes read so far for the file being copied; called on the copying thread.
    using Progress = std::function<void(qint64 bytes)>;
    // Spanning: the bytes still to archive (current item included) and the full drive's name; the
    // archive root on the next drive, or nothing to stop the run. May block until the user answers.
    using NextDriveRequest = std::function<std::optional<QUrl>(qint64 bytesLeft, const QString& fullDrive)>;
    // Receives an item's original files that still exist, in place of moving them to the Trash.
    using RemoveHook = std::function<void(const std::vector<QUrl>& originals)>;

    // The catalog must outlive the engine.
    explicit Archiver(Catalog& catalog);
    Archiver(const Archiver&) = delete;
    Archiver& operator=(const Archiver&) = delete;

    Catalog& catalog() const { return catalog_; }

    // Sets the cancellation flag; any thread, any time, also during a run. It is never cleared:
    // a cancelled engine stays cancelled, and new work needs a new engine.
    void cancel();
    bool isCancelled() const;

    // Installed before a run and read each time they are needed, on the run's thread.
    NextDriveRequest requestNextDrive;
    RemoveHook removeHook;

    // Verified copies. Each source is read once through the page cache, every chunk hashed and
    // written to "<destination>.brindlow-partial" beside every destination; each partial file is
    // flushed to the device (a failed fsync or close fails the copy), read back past the cache and
    // hashed again, and only one that matched takes its final name: a write plan never replaces a
    // file (a name taken meanwhile gives the next free " (n)" name), a replace plan swaps the old
    // file in one step. Dates: the modification date is copied; Linux has no settable creation
    // date. Runs on the caller's thread; stops with CancellationError when the flag is set.
    //
    // What a failure leaves: error 41, or unreadable source attributes, touch nothing. Every other
    // failure (error 3 for a partial that cannot be created, error 42, a read, write, flush or
    // close failure, a read-back failure, a failed move or swap, a cancellation) removes every
    // partial file of the call still there; destinations already moved into place stay, with
    // their dates. A read-back that differs is no error: that copy's result says verified false,
    // its partial file is removed and the other destinations go on. Only a process killed
    // mid-copy can leave a partial file, and the next copy to that name removes it.
    //
    // Errors: BrindlowError 3 "Can't write to <folder>", 41 (a destination is the source), 42 (the
    // source differs from `knownSha`), FileSystemError for the rest, CancellationError.

    // One result per plan, in plan order. With `knownSha` the source must still have that digest
    // (error 42 otherwise); with only reuse plans and a known digest nothing is read at all.
    std::vector<CopyResult> copyVerified(const QUrl& source, const std::vector<TargetPlan>& plans,
                                         const std::optional<QString>& knownSha, const Progress& progress);
    // Plain destinations: an identical file already there is kept (reuse), a different one is
    // kept too and the copy takes a free name beside it; never a replace.
    std::vector<CopyResult> copyVerified(const QUrl& source, const std::vector<QUrl>& destinations,
                                         const Progress& progress);
    // The one destination `folder` + the source's file name.
    CopyResult copyVerified(const QUrl& source, const QUrl& intoFolder, const Progress& progress);

    // Whether both paths exist (links followed) and are one file: same device and inode.
    static bool sameFile(const QUrl& a, const QUrl& b);

    // Writes previews and thumbnails as JPEG at the program's one quality; false when it could not
    // (see JpegWriter::write). Any thread.
    static bool writeJPEG(const QImage& image, const QUrl& url);

    // --- Removal of originals ------------------------------------------------------------------
    // Steps of a run with removal on, called on the run's thread.

    // A photo-library item waiting for the one deletion at the end of the run.
    struct PhotoDeletion {
        QString id;       // the library's local identifier
        qint64 bytes = 0; // file size plus companion size

        friend bool operator==(const PhotoDeletion&, const PhotoDeletion&) = default;
    };

    // Removes one item's originals once its copies are good: the files of a file item go to the
    // Trash (a file on a drive into that drive's ".Trash-<uid>"), or to `removeHook` when one is
    // installed; a photo-library item is appended to `photos`. Kept instead, with `keptForSafety`
    // counted, when `copies` is empty, names a missing file or one that is an original itself
    // (device and inode; the line "<name>: kept the original — …" in `errors`), or when
    // `requireTwoCopies` finds fewer than two drives with a complete copy (no line). A file that
    // cannot be moved gives "Couldn't move <name> to Trash: <why>" and the item is not counted as
    // trashed; files moved before it stay in the Trash. Never throws for a file it cannot move.
    // `sha` absent: only `verifiedOn` counts for the two-copy rule.
    void removeOriginal(const MediaItem& item, const std::optional<QString>& sha,
                        const std::vector<QString>& companionShas, const std::vector<QUrl>& copies,
                        const std::set<QString>& verifiedOn, const ArchiveOptions& options,
                        std::vector<PhotoDeletion>& photos, ArchiveProgress& progress);

    // Mount points by drive identity of the volumes mounted now, listed at most once per 15 s:
    // a list younger than that (or dated after `now`) is answered again.
    std::map<QString, QUrl> mountedVolumes();
    std::map<QString, QUrl> mountedVolumes(const QDateTime& now);

    // The end of a run: deletes the queued photo-library items in one request of the library on a
    // background task and waits for it without a time limit. Sets the phase "Removing archived
    // photos from Photos" and calls `report` once first; then counts `removedFromPhotos` and
    // `freedBytes`, or on failure adds the line "Photos didn't remove the archived items (<why>). …"
    // and changes nothing else. An empty queue does nothing at all.
    void deleteQueuedPhotos(const std::vector<PhotoDeletion>& queue, ArchiveProgress& progress,
                            const std::function<void(const ArchiveProgress&)>& report);

    // --- Photo-library items onto drives ------------------------------------------------------

    // Streams every archived resource of the library item `id` into each of `dirs` (folders that
    // exist) at once, then reads each partial file back past the cache and gives it its final name
    // only when it matches what was streamed. Names: the resource's own, or `base` + "." + its
    // extension. An identical file at the final name is kept (reusedExisting); a different one,
    // even one that appears just before the move, is never replaced: the copy takes the next free
    // " (n)" name. A read-back that differs gives verified false and removes that partial.
    // `progress` runs on the caller's thread every 0.2 s while streaming and once after, with the
    // bytes since its last call. One list per resource, one result per folder in folder order.
    // Throws the stream's error (BrindlowError 20, 21, 22, FileSystemError), CancellationError
    // when the engine is cancelled, or FileSystemError from a read-back or the move; partial files
    // not handled yet then stay, and the scanner ignores them.
    std::vector<std::vector<CopyResult>> streamPhotos(const QString& id, const std::optional<QString>& base,
                                                      const std::vector<QUrl>& dirs,
                                                      const Progress& progress);

private:
    Catalog& catalog_;
    mutable std::mutex lock_;
    bool cancelled_ = false; // guarded by lock_
    // Mount points by drive identity, with the moment they were read; written only by the run's
    // own thread.
    std::optional<std::pair<QDateTime, std::map<QString, QUrl>>> mountedCache_;
};
