// The engine of one archive run, also used on its own for single verified copies (restores,
// repairs, transfers): it holds the catalog, the cancellation flag and the caller's two callbacks.
#pragma once

#include "archive/ArchiveOptions.h"
#include "archive/MHLReceipt.h"

#include "analysis/Faces.h"
#include "catalog/Catalog.h"
#include "media/MediaItem.h"
#include "media/VolumeInfo.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStamp.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

struct ArchiveProgress;
class ExtrasQueue;
class ItemCredits;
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
        // The mount of the drive's mount point when the target was made: a root found on another
        // mount later lies beneath a dead mount point, and nothing may be written there. A mount,
        // not a device: a btrfs subvolume has a device number of its own on the same mount.
        quint64 device = 0;
    };

    // The result of placing one file on one destination.
    struct CopyResult {
        QUrl url;       // where the copy is (for a written copy, the name actually used)
        QString sha256; // of the source, 64 lower-case hex digits
        qint64 bytes = 0;
        bool verified = false;       // read back and matched (or an identical file kept)
        bool reusedExisting = false; // an identical file stood there and was kept
        // The copy's own digest where its bytes are not the source's: it carries this run's
        // credits, written into it before it took its name (or found there from a run that did).
        std::optional<QString> storedSha;
        // The SHA-1 of the copy from the read-back that verified it, with sha1FromReadBack on;
        // empty otherwise, for a kept file and for a copy the credits changed after its read-back.
        QString sha1;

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
        // The folder beneath which the copy's folder is reached without following a link (the
        // archive root, the drive's root); empty to take the copy's folder as the system resolves it.
        QString beneath;
        // For a reuse plan whose file carries this run's credits: its digest, which is not the source's.
        std::optional<QString> storedSha;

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
    // Whether verified copies also take the SHA-1 of their read-back, which a receipt records: the
    // receipt then need not read a copy verified in this run a second time. Set by the run.
    bool sha1FromReadBack = false;
    // Whether a verified copy's partial files on a drive that is flushed whole (DriveFlush) wait for
    // a flush of the drive that began after their last write, shared with every copy written before
    // it, instead of one flush each. Set by the run, whose copies end close together.
    bool flushDrivesWhole = false;

    // ---- Items already archived ------------------------------------------------------------
    // Whether an item needs copying at all. Each answer reads the catalog, the drives and the
    // source files at the moment of the call (a source file's digest only until the engine has
    // one of that very version, see knownDigests_), throws nothing (every problem, a cancellation
    // during a read included, is a negative answer, after which the item is simply copied) and
    // runs on the caller's thread.
    // Paths the catalog records are joined onto a drive's mount point with the safe join, so a
    // recorded path that would lead off the drive counts as a missing copy.

    // Where a file item comes from, as worked out before the skip questions.
    struct ItemSource {
        std::optional<VolumeInfo> volume; // the volume holding the main file; none for photo-library items
        std::optional<QString> path;      // the main file relative to that volume's mount point
        bool isCard = false;              // the volume counts as a camera card
        std::vector<QUrl> files;          // the main file, then the companions that exist now
        // The status of each of `files` as read when it was found there, in the same order: the
        // card check's signature and same-file test take it rather than asking the card again.
        std::vector<FileVersion> versions;
    };
    // Reads the item's volume and which of its files exist. A loop device is a disk image, never a
    // card, unless `debugTreatSourceAsCard` is on (which makes any known volume a card).
    static ItemSource itemSource(const MediaItem& item, const ArchiveOptions& options);
    // The files of an item that exist now: the main file, then its companions in list order; none
    // for a photo-library item. Throws FileSystemError for a file that cannot be looked at (a card
    // that no longer answers), which is not the same as one that is gone.
    static std::vector<QUrl> sourceFiles(const MediaItem& item);
    // Whether files from `volume` count as from a camera card: an external volume (not a fixed
    // internal disk, not a disk image), or any volume with `debugTreatSourceAsCard`.
    static bool isCardSource(const VolumeInfo& volume, const ArchiveOptions& options);

    // The card change test of an item's source files: one line per file,
    // "<name>\t<size>\t<seconds>.<nanoseconds>" (no padding), a sidecar's line followed by
    // "\t<sha256>" (hashed through the page cache) or, when it cannot be read,
    // "\tunreadable-<new UUID>" so that it never matches; "<name>\tmissing" for a file whose status
    // cannot be read. Lines sorted by the code points of their composed form and joined by line
    // feeds, none at the end. Each file's status is the one read when it was found (itemSource)
    // where `source` has it, so that each file of a card is looked at once per item; otherwise it
    // is read now. Never throws.
    static QString sourceSignatureOf(const ItemSource& source);
    // Starts reading, on threads of its own, what the signatures of items[from] and the few items
    // after it will need: each file's status, and each sidecar's digest. Returns at once. A hint
    // that changes no answer: sourceSignatureOf() takes a digest read ahead only while the sidecar's
    // stamp is the one it had when read, and only shortly after; otherwise it reads the file again.
    static void readSignaturesAhead(const std::vector<MediaItem>& items, size_t from);
    static constexpr size_t kSignaturesAhead = 8;
    // Waits until every read requested ahead so far has ended (tests and benchmarks).
    static void waitForSignaturesAhead();

    // Whether `target` holds this card file from an earlier offload of it, unchanged: the catalog
    // has an offload record with exactly this signature and as many files as `source.files`, and
    // every recorded copy is there with its recorded size and is none of the item's own files.
    // No media file is hashed.
    bool passesCardCheck(const Target& target, const MediaItem& item, const ItemSource& source,
                         const QString& signature);
    // The card path: a card item (volume and path known) while skipping is on and neither receipts
    // nor removal are, and every target passes the card check (the first failure ends the test).
    bool takesCardPath(const MediaItem& item, const ItemSource& source, const QString& signature,
                       const std::vector<Target>& targets, const ArchiveOptions& options);
    // What a card item became on the target at `position`: per file, in the order of `results`
    // (one list per file, one result per target), the copy's path relative to the target's volume
    // and its size on the drive, or the copy step's byte count when that cannot be read.
    static std::vector<Catalog::OffloadedFile>
    offloadFileList(const Target& target, size_t position,
                    const std::vector<std::vector<CopyResult>>& results);

    // Whether every target already holds a recorded, present and complete copy of the item that is
    // not the item's own file. File items are matched by content (the source and its companions
    // hashed through the page cache, once per call, only after a cheap name-and-size look); photo-
    // library items by name, size, capture date and, when they have companions, library identity.
    // Copies are not read. An empty target list gives true. `mainDigest`, when given, receives the
    // main file's digest whenever the check took it (file items), so the caller need not read the
    // file again.
    bool alreadyArchived(const MediaItem& item, const std::vector<Target>& targets,
                         std::optional<QString>* mainDigest = nullptr);

    // The copies of an already archived file item, read back past the cache and checked against
    // their recorded digests, for removal of the originals.
    struct Reverified {
        std::vector<QUrl> copies;           // per target in order: the main copy, then one per companion hash
        QString sha;                        // of the main source file
        std::vector<QString> companionShas; // of each existing companion, in the item's order
    };
    // Nothing for a photo-library item, a missing main file, an unreadable source, or a target on
    // which no recorded copy reads back intact (an older row is tried when the newest is damaged).
    // Cancellable: the engine's flag is polled per chunk read, and a cancelled read is a mismatch.
    std::optional<Reverified> reverifyExisting(const MediaItem& item, const std::vector<Target>& targets);

    // ---- Mounted drives --------------------------------------------------------------------
    // Where each mounted drive is, by identity, from VolumeInfo::mounted() (a later volume of the
    // same identity wins). Listed at most once per 15 seconds: a fresh list is kept with the moment
    // it was taken and served until 15 seconds have passed (a clock that went back keeps it fresh).
    // The run's thread only. `now` stands in for the system clock in tests.
    using Clock = std::function<QDateTime()>;
    std::map<QString, QUrl> mountedVolumes(const Clock& now = {});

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
    //
    // `finish`, when given, works on each verified partial file before it takes its final name
    // (the credits go in there, so a copy under its final name is always final): it gets the plan's
    // position, the partial file's folder, its name there and the final name it is to take, and
    // answers the partial file's new digest, read back past the cache, when it changed its bytes
    // (the result's `storedSha`), or nothing. What it throws fails the call as a failed read-back
    // does.
    using PartialFinisher = std::function<std::optional<QString>(
        size_t plan, const DriveFiles::Folder& folder, const QString& partial, const QString& destination)>;
    // Called just before a verified copy replaces the file at its destination (a replace plan),
    // with the plan's position, the destination and the digest the file will hold: the caller
    // records that digest first, so that whenever the process is killed the record vouches for
    // what the drive holds. What it throws fails the call with that file not replaced.
    using BeforeReplacing =
        std::function<void(size_t plan, const QString& destination, const QString& digest)>;
    std::vector<CopyResult> copyVerified(const QUrl& source, const std::vector<TargetPlan>& plans,
                                         const std::optional<QString>& knownSha, const Progress& progress,
                                         const PartialFinisher& finish = {});
    // The same copy in two halves, so that the next file can be written while this one is read
    // back. writeCopy() is the first: the checks, the hashed read and the partial files written,
    // their flush started; it throws what those throw, and then leaves nothing behind. The second,
    // complete(), waits for the flush, reads back and places, as copyVerified; it may run on
    // another thread than the first, once. A pending copy destroyed without completing removes its
    // partial files. Two pending copies must not share a destination name.
    class PendingCopy {
    public:
        struct State;
        explicit PendingCopy(std::unique_ptr<State> state);
        PendingCopy(const PendingCopy&) = delete;
        PendingCopy& operator=(const PendingCopy&) = delete;
        ~PendingCopy();
        // With wholeOrNothing, a read-back that fails on one destination places none: a drive lost
        // while the copy was in flight leaves nothing of it on the others either.
        enum class Placing { eachInTurn, wholeOrNothing };
        // `folderFlush` says who makes the final names durable: each rename with a flush of its
        // folder, or the caller, which places several copies and flushes their folders (or drives)
        // once before relying on any of them.
        std::vector<CopyResult> complete(const PartialFinisher& finish = {},
                                         Placing placing = Placing::eachInTurn,
                                         FileOps::FolderFlush folderFlush = FileOps::FolderFlush::EachMove,
                                         const BeforeReplacing& beforeReplacing = {});
        // The first step of complete(), which may be taken ahead on another thread, so that one
        // copy's flush overlaps another's read-back: waits until the partial files are on the
        // device and closes them. Its failure (or the engine's cancellation) is kept and thrown by
        // complete(), before anything is read back or moved. Must end before complete() starts;
        // complete() takes it itself when it was not taken.
        void flush();
        // The second step of complete(), which may likewise be taken ahead, so that several copies
        // are read back at once while their placing keeps its order: flush() when it was not taken,
        // then every destination read back. What fails is kept and thrown by complete(), before
        // anything is moved. Must end before complete() starts; complete() takes it itself when it
        // was not taken.
        void readBackAhead();
        // The source's size: what the copy occupies on each drive it writes to.
        qint64 bytes() const;

    private:
        std::unique_ptr<State> state_;
    };
    std::unique_ptr<PendingCopy> writeCopy(const QUrl& source, const std::vector<TargetPlan>& plans,
                                           const std::optional<QString>& knownSha, const Progress& progress);
    // Plain destinations: an identical file already there is kept (reuse), a different one is
    // kept too and the copy takes a free name beside it; never a replace.
    std::vector<CopyResult> copyVerified(const QUrl& source, const std::vector<QUrl>& destinations,
                                         const Progress& progress);
    // The one destination `folder` + the source's file name.
    CopyResult copyVerified(const QUrl& source, const QUrl& intoFolder, const Progress& progress);

    // Whether both paths exist (links followed) and are one file: same device and inode.
    static bool sameFile(const QUrl& a, const QUrl& b);

    // The hidden name, beside the partial file `partialName`, of the file in which credits are
    // written before it replaces the partial file. Always the same for one partial name (and as
    // short as it), so the next copy to that name removes what a killed one left; it ends like a
    // partial file, so no scan takes it for media.
    static QString creditWorkName(const QString& partialName);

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
    // `credited`, when given, answers the digest file `j` would have on a drive once this run's
    // credits are in it (nothing for a file that takes none): a file at its name with that digest
    // is what a run killed before recording it left there, and is kept (reuse, with `storedSha`).
    // `reserved`, when given, holds names promised to files still on their way to a drive (paths,
    // compared without case): taken, as a file there would be, but never identical to this one.
    using CreditedDigest = std::function<std::optional<QString>(size_t j)>;
    ItemPlans planItem(const std::vector<QUrl>& files, const std::optional<QString>& base,
                       const std::vector<QUrl>& dirs, const std::vector<Target>& targets,
                       const std::optional<VolumeInfo>& srcVol, const CreditedDigest& credited = {},
                       const std::set<QString>* reserved = nullptr);
    // The form a path takes in a `reserved` set of planItem().
    static QString reservedKey(const QString& path) { return path.toCaseFolded(); }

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
    // Waits until the extras of every item recorded so far are in the catalog, or given up when
    // none came for `extrasWait`. The run's thread; the engine's end waits the same way.
    void waitForExtras();
    // With previews on, starts the extras of `items[next]` and of the items a bounded distance after
    // it ahead of their copies (ExtrasQueue::prepare), so that the extras keep pace with the copies
    // instead of following the last of them. The run's thread, before it copies `items[next]`.
    void prepareExtras(const std::vector<MediaItem>& items, size_t next, const ArchiveOptions& options);
    // With previews on, for a file item the skip path found on every target: queues the extras of
    // its rows there that have no preview yet (a run stopped between recording them and their
    // extras), as the recording step queues a new row's, made from one of its copies there. The
    // run's thread; `sha` is the main file's digest, which the skip check just took.
    void fillMissingExtras(const MediaItem& item, const QString& sha, const std::vector<Target>& targets,
                           const ArchiveOptions& options);

    // ---- run manifest ----

    // Writes the target's manifest text in UTF-8 as a new file "Brindlow Manifest <now>.csv" in its
    // archive root, whole or not at all, under a free " (n)" name when that is taken (nothing is
    // replaced), and returns where it went. A failure does not stop the drive being finished: it
    // is logged and answers an empty URL. `options` is not read. Runs on the caller's thread.
    static QUrl writeManifest(const Target& target, const ArchiveOptions& options);

    // --- Removal of originals ------------------------------------------------------------------
    // Steps of a run with removal on, called on the run's thread.

    // A photo-library item waiting for the one deletion at the end of the run.
    struct PhotoDeletion {
        QString id;       // the library's local identifier
        qint64 bytes = 0; // file size plus companion size

        friend bool operator==(const PhotoDeletion&, const PhotoDeletion&) = default;
    };

    // The version (size, modification and change times, device and inode) of each file that can be
    // read, by path: what an item's originals were when they were archived. Never throws.
    using SourceStamps = std::map<QString, FileVersion>;
    static SourceStamps stampsOf(const std::vector<QUrl>& files);

    // Removes one item's originals once its copies are good: the files of a file item go to the
    // Trash (a file on a drive into that drive's ".Trash-<uid>"), or to `removeHook` when one is
    // installed; a photo-library item is appended to `photos`. Kept instead, with `keptForSafety`
    // counted, when `copies` is empty, names a missing file or one that is an original itself
    // (device and inode; the line "<name>: kept the original — …" in `errors`), or when
    // `requireTwoCopies` finds fewer than two drives with a complete copy (no line). A file that
    // cannot be moved gives "Couldn't move <name> to Trash: <why>" and the item is not counted as
    // trashed; files moved before it stay in the Trash. Never throws for a file it cannot move.
    // `sha` absent: only `verifiedOn` counts for the two-copy rule.
    // Only an original that is still the very file in `archived` (taken before its copy was read:
    // the same inode, size and times) is removed: one written to or replaced since, or one that was
    // not there to be archived, stays with "Couldn't move <name> to Trash: it changed after it was
    // archived." and the item is not counted as trashed. An original that cannot be looked at (its
    // card or drive no longer answers) is no original gone: it stays with "Couldn't move <name> to
    // Trash: <why>" and the item is not counted as trashed.
    void removeOriginal(const MediaItem& item, const std::optional<QString>& sha,
                        const std::vector<QString>& companionShas, const std::vector<QUrl>& copies,
                        const std::set<QString>& verifiedOn, const ArchiveOptions& options,
                        std::vector<PhotoDeletion>& photos, ArchiveProgress& progress,
                        const SourceStamps& archived);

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
    // With `credits`, each verified partial file gets its credits before it takes its name (or a
    // sidecar of its own is placed first), and a file at the final name must match the credited
    // copy to be kept.
    std::vector<std::vector<CopyResult>> streamPhotos(const QString& id, const std::optional<QString>& base,
                                                      const std::vector<QUrl>& dirs, const Progress& progress,
                                                      ItemCredits* credits = nullptr);

    // --- Recording an archived item ------------------------------------------------------------

    // Turns an item's verified copies into the run's records, once every file of it is on every
    // target: one catalog asset row per target with its companions, its extras queued to follow
    // into those rows (faces only on the first target's row; waitForExtras() waits for them),
    // receipt entries with `writeMHL`, manifest lines and `bytesWritten` per target, a card offload
    // record per target for a card item, `copied` counted, and with removal on the item's originals
    // removed. `results` holds one list per file of `source.files` (main file first), one result
    // per target in target order.
    // The credits are written before this, while copying (ItemCredits): into the copies before
    // they took their names (the results' `storedSha`, recorded as each copy's own digest), and
    // into the credit sidecars `credited` lists by target, each recorded as a companion of its own
    // with a receipt entry and no manifest line. Nothing is written into a copy here.
    // Runs on the run's thread; catalog calls block on its queue, and a full queue of extras for at
    // most `extrasWait`. Throws what fails the item (FileSystemError of a size that must be read,
    // RecoveryError of a receipt entry, the catalog's BrindlowError of a row it could not write,
    // CancellationError); what was recorded before the throw stays, and `copied` is not counted.
    struct CreditSidecar {
        QUrl url;
        QString sha256; // read back past the cache
        QString sha1;   // from the same read, when the run writes receipts; empty otherwise
        // asRecorded: an earlier run's sidecar that no longer reads back as the catalog recorded
        // it, kept recorded so that a health check still finds it changed: `sha256` is the recorded
        // digest, and it gets no receipt entry.
        enum class Kept { asRead, asRecorded };
        Kept kept = Kept::asRead;
    };
    using CreditSidecars = std::map<size_t, CreditSidecar>; // by target position
    void recordArchivedItem(const MediaItem& item, const ArchiveOptions& options,
                            std::vector<Target>& targets, ArchiveProgress& progress,
                            std::vector<PhotoDeletion>& photos, const ItemSource& source,
                            const QString& signature, const std::vector<std::vector<CopyResult>>& results,
                            const SourceStamps& archived, const CreditSidecars& credited);

    // ---- The archive run ----------------------------------------------------------------------

    using RunProgress = std::function<void(const ArchiveProgress&)>;
    // Archives `items` to the drives of `options`, reporting on the caller's thread, and returns the
    // final record. Never throws: failures end up in the record's errors, failed and cancelled.
    // Holds the catalog's Work for the whole run (a rebuild under way is waited for first, and one
    // asked for meanwhile is refused). A drive gets the catalog's backup and index page only while
    // the catalog still holds every row the run recorded; otherwise it keeps its earlier ones and
    // the run says why in its errors.
    ArchiveProgress run(const std::vector<MediaItem>& items, const ArchiveOptions& options,
                        const RunProgress& progress);
    // What became of the rows this engine recorded, as the catalog holds them now.
    struct RowsLost {
        // Rows no longer held as recorded on drives still in the library: a rebuild or another
        // program swapped them away.
        qint64 count = 0;
        // Drives of recorded rows that the user removed from the library meanwhile, rows and all.
        std::set<QString> removedDrives;
    };
    // A few waits on the catalog's queue; the run's thread.
    RowsLost rowsLost() const;

    // Whether `target` can take `bytes` more: against `debugCapacity` when given, else against the
    // drive's free space read now (unknown free space passes), keeping 64 MiB spare.
    static bool hasRoom(const Target& target, qint64 bytes, std::optional<qint64> debugCapacity);
    // Lists the target's drive in `drivesUsed`, once per drive identity.
    static void addDrive(const Target& target, ArchiveProgress& progress);

    // An item's working values between its copy and its recording.
    struct CopiedItem {
        const MediaItem& item;
        QString displayName;
        ItemSource source;
        QString signature;
        std::vector<std::vector<CopyResult>> results; // per file, one result per target
        SourceStamps stamps;                          // the source files as they were before the copy
    };
    // Called on the run's thread after each item's copies are recorded (the catalog rows written,
    // `copied` counted), in item order: lets a caller follow a run item by item. A few later items
    // may already be written and placed by then; they are recorded after it.
    std::function<void(const MediaItem&)> itemRecorded;
    // For following the pipeline: called on the run's thread once an item's files are written (or
    // its writing failed), and on a verifier's thread before an item's files are read back (once
    // their flush ended, while the next item's flush may go on and a later one be written). Several
    // verifiers read items back at once: the hook may run on several threads at a time.
    std::function<void(const MediaItem&)> itemWritten;
    std::function<void(const MediaItem&)> verifyingItem;
    // Called on the run's thread after each chunk of an item's files is written on every drive,
    // with the item's bytes written so far: lets a caller act while an item is half written.
    std::function<void(const MediaItem&, qint64 written)> itemChunkWritten;
    // Called on the run's thread as it takes up an item, before anything of it is read.
    std::function<void(const MediaItem&)> itemStarting;
    // Called on the verifier's thread once an item's copies all have their final names, before the
    // item is recorded; and on the thread placing a copy just before it replaces a file on a drive
    // (an edited sidecar), once the catalog notes the new digest. Lets a caller stop there.
    std::function<void(const MediaItem&)> itemPlaced;
    std::function<void(const QUrl& file)> replacingFile;
    // Called each time the skip test reads a source file whole for its digest, on the thread that
    // reads it (several at once): lets a caller see what deciding the skip costs.
    std::function<void(const QUrl&)> sourceHashed;

    // Drops what the skip test kept of the item's source files (see knownDigests_): the run calls
    // it once the item's turn has decided whether it is already archived.
    void forgetSourceDigests(const MediaItem& item);

private:
    // The digests of source files, read together through the page cache, or the one this engine
    // read before while the file is still the version it was; nothing for a file that cannot be
    // read, or when the engine is cancelled during the read.
    std::optional<QString> sourceDigest(const QUrl& url);
    std::vector<std::optional<QString>> sourceDigests(const std::vector<QUrl>& files);

    Catalog& catalog_;
    mutable std::mutex lock_;
    bool cancelled_ = false; // guarded by lock_
    // Mount points by drive identity, with the moment they were read; written only by the run's
    // own thread.
    std::optional<std::pair<QDateTime, std::map<QString, QUrl>>> mountedCache_;
    // How many drives the catalog had forgotten when this engine recorded its first row; the run's
    // thread only.
    std::optional<quint64> removalsBeforeFirstRow_;
    // Every asset row this engine recorded, newest per drive and path; the run's thread only.
    std::map<std::pair<QString, QString>, qint64> recordedRows_;
    // The catalog's card offload records by card and destination identity, read once for all the
    // card checks of a card and read again once the catalog's offload generation moves on; the
    // run's thread only.
    std::map<std::pair<QString, QString>, Catalog::CardOffloads> cardOffloads_;
    // The digests the skip test read, by source path, each with the version (stamp, change time,
    // device and inode) its file had before and after the read, until the run forgets them: one
    // file asked about again (on each drive by the look at the start, then in its turn, then by the
    // read-back before removal) is read once while it stays that version. Equal versions are the
    // test the removal of an original trusts too. Any thread, under digestsLock_.
    struct KnownDigest {
        FileVersion version;
        QString sha256;
    };
    std::mutex digestsLock_;
    std::map<QString, KnownDigest> knownDigests_;
    // The extras of recorded items still being made, off the copies' path; made with the first item
    // that needs them. Last, so it is waited for while the rest of the engine is still there.
    std::shared_ptr<ExtrasQueue> extras_;
};
