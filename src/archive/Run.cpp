// The archive run: preparing the drives, then for every item the card path, the skip path or
// verified copies on every drive, with progress reports at most every 0.15 s.
#include "archive/ArchiveErrors.h"
#include "archive/ArchiveRun.h"
#include "archive/DriveIndexWriter.h"
#include "archive/ItemCredits.h"

#include "archive/Manifest.h"
#include "archive/NameTemplate.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ByteFormat.h"
#include "media/CloudFiles.h"
#include "media/ContentHasher.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/DriveFlush.h"
#include "platform/files/FileReader.h"
#include "platform/files/Folders.h"
#include "platform/files/ReadSoon.h"

#include <QFile>

#include <algorithm>
#include <set>

namespace {

// Reserve kept free on a drive while spanning, for the file system's own bookkeeping.
constexpr qint64 roomSpare = Q_INT64_C(64) * 1024 * 1024;
// A main file of this size or more cannot be stored on FAT32.
constexpr qint64 fat32Limit = Q_INT64_C(4294967295);
// How long a cloud placeholder may take to arrive.
constexpr double downloadTimeout = 600;

BrindlowError notVerified() {
    return BrindlowError(2, QStringLiteral("Verify failed — a copy on the drive doesn't match the original. "
                                           "Original kept."));
}

BrindlowError tooBigForFAT32(const VolumeInfo& volume) {
    return BrindlowError(40, QStringLiteral("Too big for ") + volume.name +
                                 QStringLiteral(" (FAT32 can't hold files over 4 GB). Reformat that drive as "
                                                "exFAT or APFS."));
}

BrindlowError originalGone() {
    return BrindlowError(43, QStringLiteral("The original file is no longer there."));
}

qint64 itemBytes(const MediaItem& item) {
    return item.fileSize + item.companionSize;
}

// The bytes of `file` at its start and at its end (as much of each as `window` allows); empty when
// it cannot be read.
QByteArray headAndTail(const QUrl& file, qint64 window) {
    QFile reading(Url::path(file));
    if (!reading.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = reading.read(window);
    const qint64 size = reading.size();
    if (size > window && reading.seek(std::max(window, size - window))) bytes += reading.read(window);
    return bytes;
}

} // namespace

ArchiveRun::ArchiveRun(Archiver& engine, const std::vector<MediaItem>& items, ArchiveOptions options,
                       Report report)
    : engine_(engine), items_(items), options_(std::move(options)), callback_(std::move(report)) {
    engine_.sha1FromReadBack = options_.writeMHL;
    progress.itemsTotal = static_cast<int>(items.size());
    progress.errors << options_.sourceErrors;
    for (const MediaItem& item : items)
        progress.bytesTotal += itemBytes(item);
}

Archiver::Target ArchiveRun::makeTarget(const QUrl& root, const VolumeInfo& volume) {
    Archiver::Target target(root, volume);
    target.manifest = Manifest::header();
    target.device = Folders::mountOfNearest(Url::path(volume.url)).value_or(0);
    return target;
}

void ArchiveRun::report(bool force) {
    const Clock::time_point now = Clock::now();
    if (!force && lastReport_ && now - *lastReport_ <= reportInterval) return;
    const double seconds = std::chrono::duration<double>(now - copyStart_).count();
    if (seconds > 0.5) progress.bytesPerSecond = static_cast<double>(progress.bytesDone) / seconds;
    lastReport_ = now;
    if (callback_) callback_(progress);
}

void ArchiveRun::addBytes(qint64 bytes) {
    progress.bytesDone += bytes;
    report(false);
}

bool ArchiveRun::onItsDrive(const Archiver::Target& target) {
    return Folders::mountOfNearest(Url::path(target.root)) == std::optional<quint64>(target.device);
}

void ArchiveRun::takeUp(const Archiver::Target& target) {
    Archiver::addDrive(target, progress);
    devices_.emplace(target.volume.uuid, target.device);
    std::vector<QUrl>& folders = pageFolders_[target.volume.uuid];
    const QUrl folder = DriveIndexWriter::pageFolder(target.volume, target.root);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

bool ArchiveRun::fail(const QString& message) {
    progress.errors << message;
    progress.finished = true;
    progress.refused = true;
    progress.phase = QStringLiteral("Stopped");
    if (callback_) callback_(progress);
    return false;
}

ArchiveProgress ArchiveRun::stopBeforeStart() {
    progress.cancelled = true;
    progress.finished = true;
    progress.phase = QStringLiteral("Stopped");
    report(true);
    return progress;
}

bool ArchiveRun::prepare() {
    std::optional<VolumeInfo> destination = VolumeInfo::of(options_.destinationRoot);
    if (!destination) return fail(QStringLiteral("Can't read the destination drive."));
    if (options_.debugDestinationUUID) destination->uuid = *options_.debugDestinationUUID;
    targets.push_back(makeTarget(options_.destinationRoot, *destination));

    if (options_.mirrorRoot) {
        const std::optional<VolumeInfo> mirror = VolumeInfo::of(*options_.mirrorRoot);
        if (!mirror) return fail(QStringLiteral("Can't read the second drive."));
        if (mirror->uuid == destination->uuid && !options_.debugCapacity)
            return fail(QStringLiteral("The second copy has to go on a different drive."));
        targets.push_back(makeTarget(*options_.mirrorRoot, *mirror));
    }

    const auto withMargin = [](qint64 bytes) {
        return static_cast<qint64>(static_cast<double>(bytes) * 1.01);
    };
    for (Archiver::Target& target : targets) {
        const VolumeInfo& volume = target.volume;
        engine_.catalog().upsertVolume(volume.uuid, volume.name, volume.totalBytes, volume.freeBytes);
        const bool checked = !(options_.allowSpanning && target.root == options_.destinationRoot);
        const auto lacks = [&](qint64 needed) {
            return checked && volume.freeBytes >= 1 && volume.freeBytes < withMargin(needed);
        };
        // A rerun onto a drive that holds part of the set writes only the rest. Stopped during the
        // look, the run ends at its first item: what it would need no longer matters.
        std::optional<qint64> needed = progress.bytesTotal;
        if (lacks(*needed)) needed = bytesToWrite(target);
        if (needed && lacks(*needed))
            return fail(QStringLiteral("Not enough space on ") + volume.name + QStringLiteral(": needs ") +
                        ByteFormat::string(*needed) + QStringLiteral(", has ") +
                        ByteFormat::string(volume.freeBytes) +
                        QStringLiteral(". Turn on “Continue onto another drive” or free some space."));
        try {
            Folders::create(Url::path(target.root));
        } catch (const AppError& error) {
            return fail(QStringLiteral("Can't create ") + Url::path(target.root) + QStringLiteral(": ") +
                        error.message());
        }
        // A folder that is already there is "made" even on a drive that can no longer be written
        // (remounted read-only, a folder picked on a read-only mount): every item would fail alone.
        if (const std::optional<FileSystemError> refusal = Folders::refusalOfNewFiles(Url::path(target.root)))
            return fail(QStringLiteral("Can't write to ") + Url::path(target.root) + QStringLiteral(": ") +
                        refusal->systemText());
        takeUp(target);
    }

    flushDrivesTogether();
    progress.phase = QStringLiteral("Copying");
    copyStart_ = Clock::now();
    lastReport_.reset();
    return true;
}

std::optional<qint64> ArchiveRun::bytesToWrite(const Archiver::Target& target) {
    // Only the skip path leaves an item unwritten whatever its plan. With receipts every item is
    // planned again, and a copy is reused only where it lies at its planned name: the whole set counts.
    if (!options_.skipAlreadyArchived || options_.writeMHL) return progress.bytesTotal;
    const std::vector<Archiver::Target> only{target};
    qint64 bytes = 0;
    for (const MediaItem& item : items_) {
        if (engine_.isCancelled()) {
            progress.currentFile.clear();
            return std::nullopt;
        }
        // A card rerun or a large set takes a while: the item looked at shows while it does.
        progress.currentFile = item.fileName();
        report(false);
        bool onDrive = false;
        try {
            // The same two questions the item's turn asks, each for this drive alone: the card's
            // records first, which read no media file, then the catalog with the files' digests,
            // which the engine keeps for the other drive and for the item's turn.
            const Archiver::ItemSource source = Archiver::itemSource(item, options_);
            onDrive =
                engine_.takesCardPath(item, source, Archiver::sourceSignatureOf(source), only, options_) ||
                engine_.alreadyArchived(item, only);
        } catch (const AppError&) {
            // Unreadable now: counted, and its own turn says what is wrong with it.
        }
        if (!onDrive) bytes += itemBytes(item);
    }
    progress.currentFile.clear();
    return bytes;
}

void ArchiveRun::flushDrivesTogether() {
    engine_.flushDrivesWhole =
        std::all_of(targets.begin(), targets.end(), [](const Archiver::Target& target) {
            return DriveFlush::coversWhole(Url::path(target.root));
        });
    // Copies on such drives wait for a few more to share their flush: each flush holds the drive
    // up while it lasts, and costs much the same for one photo as for several.
    pipeline_->gatherFlushes(engine_.flushDrivesWhole ? gatheredFlushes : CopyPipeline::Gathering{});
}

qint64 ArchiveRun::remainingBytes() const {
    qint64 bytes = 0;
    for (size_t i = static_cast<size_t>(progress.itemsDone); i < items_.size(); ++i)
        bytes += itemBytes(items_[i]);
    return bytes;
}

// An item between its writing and its recording. The run's thread fills it and hands it to the
// verifier, which completes its copies; the run's thread takes it back only after that ended.
struct ArchiveRun::InFlight {
    explicit InFlight(const MediaItem& item) : copied{item, item.fileName(), {}, {}, {}, {}} {}

    Archiver::CopiedItem copied;
    std::unique_ptr<ItemCredits> credits;
    std::vector<std::unique_ptr<Archiver::PendingCopy>> pending; // per file, main file first
    Archiver::CreditSidecars creditSidecars; // where each drive's credits went beside the copies
    std::exception_ptr failure;              // what failed the item, on either side
    std::vector<QString> reserved;
    std::vector<VolumeInfo> volumes; // of the targets the item is written to, in target order
    std::vector<QString> roots;      // their archive roots, in the same order
    std::vector<quint64> mounts;     // the mounts holding them when the run took them up
    qint64 bytes = 0;
    // With the drives flushed whole: when the item's files took their names on each target, so
    // that it is recorded only once a flush of every drive that began after that has ended.
    std::vector<DriveFlush::Mark> placedMarks;
    // Taken back from the pipeline, verified and placed, and waiting for its turn to be recorded.
    bool takenBack = false;

    // Whether the names of the item's copies are on its drives (or need no flush of theirs). Only
    // once the verifier ended with the item.
    bool namesFlushed() const {
        return std::all_of(placedMarks.begin(), placedMarks.end(),
                           [](const DriveFlush::Mark& mark) { return DriveFlush::covered(mark); });
    }

    // Whether this item's main file and `other`'s, of the same size, may hold the same bytes: false
    // only when their first or last bytes differ, which a camera's files almost always do (their
    // headers hold the moment of the shot). A file that cannot be read may be anything, and so may a
    // cloud placeholder, which is not read here: reading it would fetch it without the download's
    // time limit and cancellation. Each file's ends are read once, however many items it meets.
    bool mayHoldTheBytesOf(InFlight& other) {
        if (CloudFiles::isPlaceholder(copied.item.url) || CloudFiles::isPlaceholder(other.copied.item.url))
            return true;
        const QByteArray& first = ends();
        return first.isEmpty() || first == other.ends();
    }

    // The first and last bytes of the main file, read when first asked for; empty when unreadable.
    const QByteArray& ends() {
        if (!ends_) ends_ = headAndTail(copied.item.url, 64 * 1024);
        return *ends_;
    }
    std::optional<QByteArray> ends_;

    // On the flusher, while the item before it is read back: its files' writes waited for on the
    // device. A failure is kept by each file and thrown when the verifier completes it.
    void flush() {
        if (failure || !credits) return;
        for (const std::unique_ptr<Archiver::PendingCopy>& copy : pending)
            copy->flush();
    }

    // On a verifier, beside the read-backs of the items around it: the item's files read back.
    void verify() {
        if (failure || !credits) return; // failed, or a photo-library item already on the drives
        try {
            for (const std::unique_ptr<Archiver::PendingCopy>& copy : pending)
                copy->readBackAhead();
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // A sidecar edited at its source replaces its copy on a drive, where the catalog records the
    // copy's digest and the health check holds the file to it. The new digest is noted in the rows
    // before the swap, so a process killed on either side of it leaves a file the catalog vouches
    // for; recording the item then writes its rows anew.
    Archiver::BeforeReplacing replacing(const Archiver& engine) const {
        return [this, &engine](size_t t, const QString& destination, const QString& digest) {
            ItemCredits::noteReplacing(engine.catalog(), volumes.at(t), destination, digest);
            if (engine.replacingFile) engine.replacingFile(Url::fromPath(destination));
        };
    }

    // On the same verifier once every item before it was placed: its files placed in order, each
    // with its credits. A cancellation meanwhile places nothing more, so what a cancelled run leaves
    // under final names is what it records: the items before the first one it stopped.
    void place(const Archiver& engine) {
        if (!failure && credits) {
            try {
                if (engine.isCancelled()) throw CancellationError();
                // A drive pulled since the copies were read back: a copy placed there now, through
                // the folder held open, would stand under its name without a record.
                for (size_t t = 0; t < roots.size(); ++t)
                    if (Folders::mountOfNearest(roots[t]) != std::optional<quint64>(mounts.at(t)))
                        throw ArchiveErrors::cannotWriteTo(roots[t]);
                // On drives flushed whole, the names are made durable when the item is recorded,
                // by a flush shared with the copies written meanwhile.
                const FileOps::FolderFlush folderFlush =
                    engine.flushDrivesWhole ? FileOps::FolderFlush::ByCaller : FileOps::FolderFlush::EachMove;
                for (size_t k = 0; k < pending.size(); ++k)
                    copied.results.push_back(pending[k]->complete(
                        credits->finisher(k), Archiver::PendingCopy::Placing::wholeOrNothing, folderFlush,
                        replacing(engine)));
                if (engine.flushDrivesWhole)
                    for (const QString& root : roots)
                        placedMarks.push_back(DriveFlush::mark(root));
                credits->amend(copied.results);
                creditSidecars = credits->sidecars();
                if (engine.itemPlaced) engine.itemPlaced(copied.item);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // The partial files left by a failure go now, on the verifier, not when the run takes it back.
        pending.clear();
    }
};

ArchiveRun::~ArchiveRun() {
    // Whatever is still in the pipeline (only after a failure of the run itself) stops at once.
    if (!inFlight_.empty()) engine_.cancel();
    pipeline_.reset();
}

void ArchiveRun::copyItems() {
    for (size_t i = 0; i < items_.size(); ++i) {
        const MediaItem& item = items_[i];
        engine_.prepareExtras(items_, i, options_);
        // The next item's first chunks come from the source's device while this one is written, so
        // the drives are not left idle while its copy waits for its first read.
        if (i + 1 < items_.size() && !items_[i + 1].isFromPhotos())
            for (const QUrl& file : items_[i + 1].allFiles())
                ReadSoon::start(Url::path(file), 2 * ContentHasher::chunk);
        // The next items' signatures (a card's sidecars above all) are read while this one is decided.
        Archiver::readSignaturesAhead(items_, i + 1);
        if (engine_.isCancelled()) {
            settleAll();
            progress.cancelled = true;
            return;
        }
        progress.currentFile = item.fileName();
        report(false);
        if (options_.allowSpanning) {
            // Items in flight are already on the drive (or counted against its capacity).
            const qint64 pending = options_.debugCapacity ? bytesInFlight() : 0;
            if (!Archiver::hasRoom(targets.at(0), itemBytes(item) + pending, options_.debugCapacity)) {
                // The full drive is finished only once what is on its way to it has ended.
                settleAll();
                if (stopped_) return;
                if (!Archiver::hasRoom(targets.at(0), itemBytes(item), options_.debugCapacity) &&
                    !handOver(remainingBytes()))
                    return;
            }
        }
        startItem(item);
        if (stopped_) return;
        recordWhatIsReady();
        if (stopped_) return;
    }
    settleAll();
}

qint64 ArchiveRun::bytesInFlight() const {
    qint64 bytes = 0;
    for (const auto& flight : inFlight_)
        bytes += flight->bytes;
    return bytes;
}

bool ArchiveRun::dependsOnItemsInFlight(InFlight& next) const {
    const MediaItem& item = next.copied.item;
    return std::any_of(inFlight_.begin(), inFlight_.end(), [&](const auto& flight) {
        const MediaItem& earlier = flight->copied.item;
        if (earlier.fileSize != item.fileSize) return false;
        // Photo-library items are told apart by name, size and date, not by their bytes.
        if (earlier.isFromPhotos() || item.isFromPhotos()) return true;
        // Only an earlier copy of the same bytes can make this one already archived: items of one
        // size that differ (a camera's RAW files often share one) keep the pipeline full.
        return flight->mayHoldTheBytesOf(next);
    });
}

void ArchiveRun::settleAll() {
    while (!inFlight_.empty())
        settleOldest();
}

void ArchiveRun::takeBackOldest() {
    // Those taken back come first: the first one that is not is the pipeline's oldest.
    const auto oldest = std::find_if(inFlight_.begin(), inFlight_.end(),
                                     [](const auto& flight) { return !flight->takenBack; });
    if (oldest == inFlight_.end()) return;
    pipeline_->takeOldest(); // the verification catches its own failures
    (*oldest)->takenBack = true;
    // Its copies stand under their names now: a later item sees them on the drive.
    for (const QString& name : (*oldest)->reserved)
        reserved_.erase(name);
}

void ArchiveRun::recordWhatIsReady() {
    // What the verifier has finished is recorded now, so progress keeps up with it; an item whose
    // names wait for a flush of its drive waits for the one the next items' copies take, rather
    // than holding up the writing with one of its own.
    while (!inFlight_.empty() && !stopped_ &&
           (inFlight_.front()->takenBack || pipeline_->oldestEnded()) && inFlight_.front()->namesFlushed())
        settleOldest();
}

void ArchiveRun::settleOldest() {
    if (!inFlight_.front()->takenBack) takeBackOldest();
    std::unique_ptr<InFlight> flight = std::move(inFlight_.front());
    inFlight_.pop_front();
    if (stopped_) return; // after a cancellation nothing is recorded: later items go unrecorded
    const MediaItem& item = flight->copied.item;
    try {
        if (flight->failure) std::rethrow_exception(flight->failure);
        const std::vector<std::vector<Archiver::CopyResult>>& results = flight->copied.results;
        const bool allVerified = std::all_of(results.begin(), results.end(), [](const auto& perTarget) {
            return std::all_of(perTarget.begin(), perTarget.end(),
                               [](const Archiver::CopyResult& result) { return result.verified; });
        });
        if (results.empty() || !allVerified) throw notVerified();
        // A drive gone before the item's turn takes its copies with it: nothing is recorded on a
        // drive the run can no longer finish.
        for (const Archiver::Target& target : targets)
            if (!onItsDrive(target)) throw ArchiveErrors::cannotWriteTo(Url::path(target.root));
        // The copies' names are on the drives before the catalog (or a removal) relies on them.
        for (size_t t = 0; t < flight->placedMarks.size(); ++t)
            DriveFlush::covering(flight->roots.at(t), flight->placedMarks[t]);
        const Archiver::CopiedItem& copied = flight->copied;
        engine_.recordArchivedItem(item, options_, targets, progress, photos, copied.source, copied.signature,
                                   copied.results, copied.stamps, flight->creditSidecars);
        if (flight->credits)
            for (const QString& problem : flight->credits->problems())
                progress.errors << item.fileName() + QStringLiteral(": ") + problem;
        if (engine_.itemRecorded) engine_.itemRecorded(item);
    } catch (const CancellationError&) {
        progress.cancelled = true;
        stopped_ = true;
        return;
    } catch (...) {
        ++progress.failed;
        addFailure(item, std::current_exception());
        for (Archiver::Target& target : targets)
            target.manifest += Manifest::failedLine(item);
    }
    ++progress.itemsDone;
    report(false);
}

void ArchiveRun::addFailure(const MediaItem& item, const std::exception_ptr& error) {
    // A drive detached during the item makes its files vanish under the copy, which then fails
    // with "no such file" for a partial file the user never saw: the lost drive is the reason.
    for (const Archiver::Target& target : targets)
        if (!onItsDrive(target)) {
            progress.errors << item.fileName() + QStringLiteral(": ") +
                                   ArchiveErrors::cannotWriteTo(Url::path(target.root)).message();
            return;
        }
    // A pulled card fails every item after it the same way: one line says so for all of them.
    if (const std::optional<QString> path = ArchiveErrors::unreachablePath(error)) {
        ArchiveErrors::noteUnreachable(progress.errors, *path);
        return;
    }
    progress.errors << item.fileName() + QStringLiteral(": ") + errorMessage(error);
}

void ArchiveRun::startItem(const MediaItem& item) {
    auto flight = std::make_unique<InFlight>(item);
    flight->bytes = itemBytes(item);
    // Room in the pipeline first: the oldest items are taken back once verified, and recorded as
    // soon as a flush of their drives covers their names. Waiting for that flush here would leave
    // the drives without writes meanwhile.
    while (!pipeline_->takes(flight->bytes) && !stopped_) {
        takeBackOldest();
        recordWhatIsReady();
    }
    if (stopped_) return;
    // An earlier item of the same size may be this very file: its record decides what this one needs.
    if (dependsOnItemsInFlight(*flight)) settleAll();
    if (stopped_) return;

    bool treated = false; // done at once: counted, recorded or skipped in its turn
    if (engine_.itemStarting) engine_.itemStarting(item);
    try {
        Archiver::ItemSource& source = flight->copied.source;
        source = Archiver::itemSource(item, options_);
        flight->copied.signature = Archiver::sourceSignatureOf(source);
        const QString& signature = flight->copied.signature;
        std::optional<QString> mainDigest; // taken by the skip check, for the extras it fills in

        if (engine_.takesCardPath(item, source, signature, targets, options_)) {
            settleAll();
            if (stopped_) return;
            ++progress.skippedFromCard;
            ++progress.skipped;
            progress.bytesDone += itemBytes(item);
            treated = true;
        } else if (options_.skipAlreadyArchived && !options_.writeMHL &&
                   engine_.alreadyArchived(item, targets, &mainDigest)) {
            settleAll();
            if (stopped_) return;
            treated = true;
            if (!options_.deleteOriginalsAfterVerify) {
                if (mainDigest) engine_.fillMissingExtras(item, *mainDigest, targets, options_);
                ++progress.skipped;
                progress.bytesDone += itemBytes(item);
                for (Archiver::Target& target : targets)
                    target.manifest += Manifest::skippedLine(item);
            } else {
                const Archiver::SourceStamps stamps = Archiver::stampsOf(Archiver::sourceFiles(item));
                if (const auto existing = engine_.reverifyExisting(item, targets)) {
                    engine_.fillMissingExtras(item, existing->sha, targets, options_);
                    ++progress.skipped;
                    progress.bytesDone += itemBytes(item);
                    for (Archiver::Target& target : targets)
                        target.manifest += Manifest::reverifiedLine(item, existing->sha);
                    std::set<QString> drives;
                    for (const Archiver::Target& target : targets)
                        drives.insert(target.volume.uuid);
                    engine_.removeOriginal(item, existing->sha, existing->companionShas, existing->copies,
                                           drives, options_, photos, progress, stamps);
                } else {
                    // Copies that no longer read back are no copies: the item is archived anew.
                    treated = false;
                }
            }
        }
        if (!treated && item.photosID) {
            // The library streams onto the drives in one step of its own: nothing to overlap with.
            settleAll();
            if (stopped_) return;
            writeItem(*flight);
        } else if (!treated) {
            writeItem(*flight);
        }
    } catch (...) {
        flight->failure = std::current_exception();
        treated = false; // a failure is settled in the item's turn, like any other
    }
    // Decided: the digests the look at the start may have kept for it are not asked for again.
    engine_.forgetSourceDigests(item);
    if (treated) {
        ++progress.itemsDone;
        report(false);
        return;
    }
    if (engine_.itemWritten) engine_.itemWritten(item);
    InFlight* raw = flight.get();
    pipeline_->add(
        flight->bytes, [raw] { raw->flush(); },
        [this, raw] {
            if (engine_.verifyingItem && !raw->failure) engine_.verifyingItem(raw->copied.item);
            raw->verify();
        },
        [this, raw] { raw->place(engine_); });
    inFlight_.push_back(std::move(flight));
}

void ArchiveRun::writeItem(InFlight& flight) {
    const MediaItem& item = flight.copied.item;
    const Archiver::ItemSource& source = flight.copied.source;
    const QString folder = Archiver::folderPath(item, options_.layout);
    std::optional<QString> base;
    if (!options_.renameTemplate.isEmpty())
        base = NameTemplate::render(options_.renameTemplate, item, options_.projectName, renameCounter++);

    std::vector<QUrl> dirs;
    for (const Archiver::Target& target : targets) {
        // A drive unmounted lazily leaves its mount point a plain folder on the computer's disk;
        // copies made there would be recorded as on the drive.
        const QString root = Url::path(target.root);
        if (!onItsDrive(target)) throw ArchiveErrors::cannotWriteTo(root);
        QString path = root;
        if (!folder.isEmpty()) path += QLatin1Char('/') + folder;
        // Made beneath the archive root without following a link, so a link planted on the drive
        // at a dated folder's name cannot send the copies elsewhere.
        Folders::create(root); // the folder the user chose, as the system resolves it
        DriveFiles::openFolder(root, path, DriveFiles::CreateMissing::Yes);
        dirs.push_back(Url::fromPath(path));
    }

    for (const Archiver::Target& target : targets)
        if (target.volume.isFAT32() && item.fileSize >= fat32Limit) throw tooBigForFAT32(target.volume);

    qint64 written = 0;
    const auto bytesRead = [this, &item, &written](qint64 bytes) {
        addBytes(bytes);
        written += bytes;
        if (engine_.itemChunkWritten) engine_.itemChunkWritten(item, written);
    };
    Archiver::CopiedItem& copied = flight.copied;
    if (item.photosID) {
        // Credits go into each verified partial file before it takes its name.
        ItemCredits credits(options_, {});
        copied.results = engine_.streamPhotos(*item.photosID, base, dirs, bytesRead, &credits);
        flight.creditSidecars = credits.sidecars();
        return;
    }
    if (source.files.empty() || source.files.front() != item.url) throw originalGone();
    const auto cancelled = [this] { return engine_.isCancelled(); };
    for (const QUrl& file : source.files)
        CloudFiles::ensureDownloaded(file, downloadTimeout, cancelled);
    copied.stamps = Archiver::stampsOf(source.files);
    for (const Archiver::Target& target : targets) {
        flight.volumes.push_back(target.volume);
        flight.roots.push_back(Url::path(target.root));
        flight.mounts.push_back(target.device);
    }
    flight.credits =
        std::make_unique<ItemCredits>(options_, source.files, &engine_.catalog(), flight.volumes);
    ItemCredits& credits = *flight.credits;
    Archiver::CreditedDigest creditedDigest;
    if (credits.active()) creditedDigest = [&credits](size_t j) { return credits.creditedDigest(j); };
    const Archiver::ItemPlans plans =
        engine_.planItem(source.files, base, dirs, targets, source.volume, creditedDigest, &reserved_);
    credits.plan(plans);
    // The names are the item's from now until it is settled: no later item plans onto them.
    for (const std::vector<Archiver::TargetPlan>& perTarget : plans.perFile)
        for (const Archiver::TargetPlan& plan : perTarget) {
            const QString key = Archiver::reservedKey(Url::path(plan.url));
            if (reserved_.insert(key).second) flight.reserved.push_back(key);
        }
    for (size_t k = 0; k < source.files.size(); ++k)
        flight.pending.push_back(
            engine_.writeCopy(source.files[k], plans.perFile.at(k), plans.shas.at(k), bytesRead));
}

ArchiveProgress Archiver::run(const std::vector<MediaItem>& items, const ArchiveOptions& options,
                              const RunProgress& progress) {
    // The chunk buffers of the sources, the read-backs and the reads behind the writes come and go
    // with every file: kept for the run, each is mapped once, not once or twice per file.
    const FileReader::KeptBuffers keptBuffers;
    // Until the last backup is written: a rebuild meanwhile would swap the recorded rows away. One
    // under way is waited for, which may take minutes: Stop ends that wait, and the run with it.
    const std::optional<Catalog::Work> work = catalog_.beginWork([this] { return isCancelled(); });
    ArchiveRun run(*this, items, options, progress);
    if (!work) return run.stopBeforeStart();
    if (!run.prepare()) return run.progress;
    run.copyItems();
    return run.end();
}

bool Archiver::hasRoom(const Target& target, qint64 bytes, std::optional<qint64> debugCapacity) {
    if (debugCapacity) return *debugCapacity >= target.bytesWritten + bytes;
    const std::optional<VolumeInfo> now = VolumeInfo::of(target.root);
    const qint64 free = now ? now->freeBytes : target.volume.freeBytes;
    if (free == 0) return true;
    return bytes + roomSpare < free;
}

void Archiver::addDrive(const Target& target, ArchiveProgress& progress) {
    const VolumeInfo& volume = target.volume;
    const bool listed = std::any_of(progress.drivesUsed.begin(), progress.drivesUsed.end(),
                                    [&](const DriveRef& drive) { return drive.uuid == volume.uuid; });
    if (listed) return;
    progress.drivesUsed.push_back({volume.uuid, volume.name, volume.url, volume.isExternal()});
}
