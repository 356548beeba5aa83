// The engine of one archive run, also used on its own for single verified copies (restores,
// repairs, transfers): it holds the catalog, the cancellation flag and the caller's two callbacks.
#pragma once

#include "archive/ArchiveOptions.h"
#include "archive/MHLReceipt.h"

#include "analysis/Faces.h"
#include "media/MediaItem.h"
#include "media/VolumeInfo.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class Catalog;
struct ArchiveOptions;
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

    // ---- where an item's files go on each drive ----

    // The folder for `item` relative to an archive root, "/" between levels; empty for the root
    // itself. Dates are the capture date, else the file date, in the local time zone; month names
    // follow the default QLocale. Pure: reads nothing on disk, never fails.
    static QString folderPath(const MediaItem& item, ArchiveLayout layout);
    static QString folder(const MediaItem& item, ArchiveLayout layout) { return folderPath(item, layout); }

    // Per file of an item, one plan per drive; and per file the source digest where planning read it.
    struct ItemPlans {
        std::vector<std::vector<TargetPlan>> perFile;
        std::vector<std::optional<QString>> shas;
    };
    // Decides for every file (`files`: main file first, then the companions that exist) on every
    // drive (`dirs[i]`, already created, on `targets[i]`) whether to write, reuse an identical file
    // or replace an edited sidecar, all under one stem: `base`, else the main file's stem. A clash a
    // file may not resolve moves the whole set on that drive to the first free "<stem> (n)".
    // Replace needs an unchanged main file and the catalog's record that the old sidecar came from
    // this very file on `srcVol`. Writes nothing. Files on the drives are hashed past the page cache,
    // each source at most once through it, and only when a size matches. Runs on the caller's
    // thread; the catalog call blocks on its queue. Throws BrindlowError 41 when a destination is a
    // source file itself, the FileSystemError of a file that cannot be hashed, CancellationError.
    ItemPlans planItem(const std::vector<QUrl>& files, const std::optional<QString>& base,
                       const std::vector<QUrl>& dirs, const std::vector<Target>& targets,
                       const std::optional<VolumeInfo>& srcVol);

    // Writes previews and thumbnails as JPEG at the program's one quality; false when it could not
    // (see JpegWriter::write). Any thread.
    static bool writeJPEG(const QImage& image, const QUrl& url);

    // ---- Catalog extras: an item's preview, labels, text and faces ----

    enum class ReadText { No, Yes };
    enum class FindFaces { No, Yes };
    // How long the run waits for an item's extras before recording it without them.
    static constexpr std::chrono::milliseconds extrasWait{std::chrono::seconds(60)};

    // Decodes the item's picture (a frame for a video) and writes its 400-pixel preview "<key>.jpg"
    // into the catalog's previews folder, replacing one of that name; a photo also gets labels (its
    // own from the cull, else classified), text and faces (with their thumbnails under "Faces")
    // as asked; every item then gets the labels "live photo", "screenshot" and its junk kind where
    // they apply. No picture gives the empty record and writes nothing. Never throws: what cannot
    // be computed stays empty. Blocks while decoding and the vision requests run: call it on a
    // background thread; several may run at once.
    static Extras extras(const MediaItem& item, const QString& key, const Catalog& catalog, ReadText readText,
                         FindFaces findFaces);
    // The run's blocking form: the empty record at once when previews are off; else extras() on the
    // global thread pool, as `options` say, waited for at most `wait`. A record later than that is
    // dropped (its preview and face files may still be written): the task owns the box it delivers
    // into, so it never writes into a finished caller. Never throws.
    static Extras extrasSync(const MediaItem& item, const QString& key, const Catalog& catalog,
                             const ArchiveOptions& options, std::chrono::milliseconds wait = extrasWait);

private:
    Catalog& catalog_;
    mutable std::mutex lock_;
    bool cancelled_ = false; // guarded by lock_
    // Mount points by drive identity, with the moment they were read; written only by the run's
    // own thread.
    std::optional<std::pair<QDateTime, std::map<QString, QUrl>>> mountedCache_;
};
