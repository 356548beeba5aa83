// The state and steps of one archive run, owned by Archiver::run() on the run's thread: the targets,
// the progress record with its throttled reports, the drives filled earlier and the photo-library
// deletion batch. The run's thread plans and writes each item, while the copy pipeline's verifiers
// read back the items written before it and place them in item order; the run's thread then records
// them in that order. Only an item in flight is shared with the verifiers, and only while it is in
// the pipeline.
#pragma once

#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "archive/CopyPipeline.h"

#include "media/MediaItem.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class ArchiveRun {
public:
    using Report = std::function<void(const ArchiveProgress&)>;
    using Clock = std::chrono::steady_clock;

    // Reports reach the callback at most this often, forced ones apart.
    static constexpr std::chrono::milliseconds reportInterval{150};
    // Items written and not yet recorded, and how many of them are read back at once. Enough for
    // the writer to go on while a flush of the drives, shared with the items after it, ends.
    static constexpr size_t itemsInFlight = 8;
    static constexpr size_t readBacksAtOnce = 3;
    // On drives flushed whole, how many items (or bytes) share one flush, and how long the first of
    // them waits for the others at most.
    static constexpr CopyPipeline::Gathering gatheredFlushes{4, Q_INT64_C(128) * 1024 * 1024,
                                                             std::chrono::milliseconds(500)};

    ArchiveRun(Archiver& engine, const std::vector<MediaItem>& items, ArchiveOptions options, Report report);
    // The run reads the caller's list in place: it must outlive the run.
    ArchiveRun(Archiver& engine, std::vector<MediaItem>&& items, ArchiveOptions options,
               Report report) = delete;
    ~ArchiveRun();

    // ---- Preparation and the item loop ----

    // Prepares the targets; false when the run cannot start (the record is then final). When the
    // whole set does not fit on a drive, looks at which items it already holds (see bytesToWrite),
    // reporting the item it looks at; the engine's Stop ends that look.
    bool prepare();
    // Ends a run stopped before it began (while it waited for the catalog): cancelled and final,
    // with one forced report, and nothing done on any drive. Returns the final record.
    ArchiveProgress stopBeforeStart();
    // Treats every item in order until the last, a cancellation or a refused further drive; returns
    // with no item in flight.
    void copyItems();

    // ---- Finishing drives and ending the run ----

    // The folder that receives a target's catalog backup: the drive's top level on an archive target
    // (external, writable, not a disk image), else the target's archive root.
    static QUrl backupFolder(const Archiver::Target& target);
    // Writes the target's manifest, its receipt (when it holds entries) and a catalog backup; no
    // backup while the catalog lacks rows the run recorded (`lost`, as `Archiver::rowsLost` finds
    // them once the extras are in), nor on a drive the user removed from the library meanwhile.
    // Never throws: a receipt or backup failure, or the backup left out, becomes a line in `errors`.
    // False when the drive had gone from its mount point: nothing was written, and a line says so.
    bool finishTarget(Archiver::Target& target, const Archiver::RowsLost& lost);
    // Target 0 lacks room: finishes it, waits for the next drive and installs it as target 0. False
    // when none comes: the run is then marked cancelled and its loop must end.
    bool handOver(qint64 remainingBytes);
    // Finishes every current target, refreshes the backups on drives filled earlier, deletes the
    // queued photo-library items, writes the index pages and sets the final phase. Returns the
    // final record.
    ArchiveProgress end();

    // ---- The run's state ----

    // Sends a copy of the record, at most once per reportInterval unless forced; refreshes the rate.
    void report(bool force);
    // Counts bytes read by a copy step and reports under the throttle.
    void addBytes(qint64 bytes);
    // Makes a target for `root` on `volume`: a fresh receipt and a manifest holding its header, and
    // the device the root is on now, so that a later dead mount point is noticed.
    static Archiver::Target makeTarget(const QUrl& root, const VolumeInfo& volume);
    // Whether the target's root still lies on the device its drive had when the target was made.
    static bool onItsDrive(const Archiver::Target& target);

    ArchiveProgress progress;
    std::vector<Archiver::Target> targets;       // 0: current destination; 1: second drive
    std::map<QString, QUrl> fullDrives;          // filled and exchanged, by drive identity
    std::vector<Archiver::PhotoDeletion> photos; // queued for the one deletion at the end
    qint64 renameCounter = 1;

private:
    struct InFlight;

    // Ends a run that cannot start: the message in `errors`, phase "Stopped", a forced report.
    bool fail(const QString& message);
    // Starts one item: treated at once (card path, skip path, photo-library item; every item in
    // flight settled first), or planned and written and handed to the verifier. What fails it is
    // settled in its turn.
    void startItem(const MediaItem& item);
    // The pipelined part of startItem(): plans the item, reserves its names and writes its files.
    void writeItem(InFlight& flight);
    // Waits for the oldest item in flight and records it, or counts its failure; a cancellation
    // stops the run, and every item after it is dropped unrecorded (its partial files removed).
    void settleOldest();
    // Takes the oldest item still in the pipeline back once its verification and placing ended,
    // leaving it to be recorded in its turn.
    void takeBackOldest();
    // Records, in order, the oldest items whose copies were placed and whose names a flush of
    // their drives already covers; waits for neither.
    void recordWhatIsReady();
    // Settles every item in flight.
    void settleAll();
    // Whether an item in flight could change what the catalog or the drives say about the item
    // `next` is to carry (an item of the same size whose bytes may be the same): it is settled first.
    bool dependsOnItemsInFlight(InFlight& next) const;
    // The bytes of the items in flight.
    qint64 bytesInFlight() const;
    // Adds the line of an item's failure to the errors: error 3 for the first target whose drive
    // went away, whatever the copy reported; the one line for a source that can no longer be
    // reached, once for all its items; else the item's name and the error's own description.
    void addFailure(const MediaItem& item, const std::exception_ptr& error);
    // Has the run's copies share flushes of whole drives when every target's drive allows it: the
    // item's data then waits for one begun after its writes, its names for one begun after its
    // placing (on the run's thread, before it is recorded). Asked again when a drive is exchanged.
    void flushDrivesTogether();
    // The bytes of the items from `itemsDone` on.
    qint64 remainingBytes() const;
    // The bytes the run will write onto `target`: every item's, less those of the items the card
    // path or the skip path will find already there. Reads the card's records, and the digests of
    // the catalog's candidates, which the engine keeps for the item loop; worth asking only when
    // the whole set does not fit. Nothing once the engine is stopped, which it asks before each item.
    std::optional<qint64> bytesToWrite(const Archiver::Target& target);
    // Lists the target's drive in `drivesUsed` and remembers its device and page folder for the
    // index pages.
    void takeUp(const Archiver::Target& target);

    Archiver& engine_;
    const std::vector<MediaItem>& items_;
    ArchiveOptions options_;
    Report callback_;
    Clock::time_point copyStart_ = Clock::now();
    std::optional<Clock::time_point> lastReport_;      // none: the next report always passes
    std::map<QString, quint64> devices_;               // of each drive taken up, by identity
    std::map<QString, std::vector<QUrl>> pageFolders_; // where each drive's index pages go, by identity
    std::deque<std::unique_ptr<InFlight>> inFlight_;   // written, in item order, not settled yet
    std::set<QString> reserved_;                       // names promised to items in flight
    bool stopped_ = false;                             // a cancellation was settled: nothing more is treated
    // Declared last: it goes first, waiting for any verification still running on an item above.
    // Several items are read back at once: one uncached reader leaves the drive idle between its
    // requests.
    std::unique_ptr<CopyPipeline> pipeline_ =
        std::make_unique<CopyPipeline>(itemsInFlight, CopyPipeline::defaultBytes, readBacksAtOnce);
};
