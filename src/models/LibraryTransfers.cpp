// The library's transfer job: verified copies of catalog items brought back into a folder, into the
// photo library, or onto another drive as recorded second copies.
#include "core/Plural.h"
#include "models/LibraryModel.h"

#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/OwnedFuture.h"
#include "core/Url.h"
#include "cull/MainThreadHop.h"
#include "library/PhotoImport.h"
#include "library/Restore.h"
#include "media/VolumeInfo.h"
#include "media/VolumeMonitor.h"
#include "models/LibraryPools.h"
#include "platform/files/RecoveryPath.h"
#include "platform/files/WorkerPool.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <set>
#include <utility>

namespace {

// The reason an item of second copies cannot go where it was sent: its target drive is not there.
QString connectDestinationMessage(const CatalogAsset& item) {
    return QStringLiteral("Connect a different destination drive for %1.").arg(item.fileName);
}

// The most issue lines the finish's message shows; the rest are counted only.
constexpr size_t shownIssues = 12;

const QString secondCopiesFolder = QStringLiteral("Brindlow Second Copies");

// What one item's step came to. A failure carries the user-facing reason.
struct StepOutcome {
    enum class Kind { copied, alreadyCopied, failed } kind = Kind::failed;
    QString reason;
    // The photos step's "Restored to Photos", once the item was restored there (its import may
    // have failed since).
    std::optional<QUrl> reportFolder;
    // Whether the transfer was stopped when the item ended: a failure then is the stop's doing.
    bool stopped = false;
};

// Thrown by a second copy's start when the target already holds the item: nothing is written.
struct AlreadyThere {};

// Makes `path` with its missing parents; an existing folder is no error. Throws FileSystemError.
void makeFolder(const QString& path) {
    errno = 0;
    if (QDir().mkpath(path)) return;
    throw FileSystemError(errno != 0 ? errno : EIO, path);
}

// Throws the RecoveryError of a target that is not the drive it was chosen as (another disk mounted
// where the drive was would receive copies recorded on the drive).
void requireTarget(const VolumeInfo& target, const CatalogAsset& item) {
    const std::optional<VolumeInfo> there = VolumeInfo::of(target.url);
    if (!there || there->uuid != target.uuid) throw RecoveryError(connectDestinationMessage(item));
}

// Makes the second copies' folder `folder`, right below the mount point of `target`, and checks
// that it lies on that drive: one detached since the last check leaves its mount point a folder of
// the disk beneath, which must receive nothing, so a folder made there goes again at once.
void makeFolderOn(const VolumeInfo& target, const QUrl& folder, const CatalogAsset& item) {
    const std::string path = QFile::encodeName(Url::path(folder)).toStdString();
    std::error_code error;
    const bool made = std::filesystem::create_directory(path, error);
    if (error) throw FileSystemError(error.value(), Url::path(folder));
    const std::optional<VolumeInfo> there = VolumeInfo::of(folder);
    if (there && there->uuid == target.uuid) return;
    if (made) std::filesystem::remove(path, error); // empty: made just now
    throw RecoveryError(connectDestinationMessage(item));
}

// Whether the catalog knows a complete copy of `item` on the drive `volumeUUID`. Without a checksum
// nothing can prove a copy complete.
bool holdsCompleteCopy(const CatalogAsset& item, const QString& volumeUUID, Catalog& catalog) {
    if (!item.sha256) return false;
    std::vector<QString> companionShas;
    for (const Catalog::CompanionRecord& companion : catalog.companions(item.id))
        companionShas.push_back(companion.sha256);
    for (const Catalog::Location& location : catalog.completeLocations(*item.sha256, companionShas))
        if (location.volumeUUID == volumeUUID) return true;
    return false;
}

// A run of consecutive items of one transfer that go into one folder, restored as one pipelined
// batch: the next item is read from its drive while the one before is read back.
struct Batch {
    enum class Kind { folder, photos, secondCopy } kind = Kind::folder;
    size_t first = 0; // the position of its first item in the transfer
    std::vector<CatalogAsset> items;
    QUrl folder;                      // where a folder restore goes
    std::optional<VolumeInfo> target; // the drive that receives second copies
};

// Restores a batch on the calling thread and tells `report` each item's outcome, in item order,
// once that item ended (verified and, for the photo library, imported; for a second copy,
// recorded), on the calling thread or the imports' own. Items the batch never started (after a
// stop) are not reported.
void restoreBatch(const Batch& batch, const std::map<QString, QUrl>& mounts, Catalog& catalog,
                  Archiver& archiver, const std::function<void(size_t position, StepOutcome)>& report) {
    const auto failedNow = [&](const std::exception_ptr& error) {
        return StepOutcome{StepOutcome::Kind::failed, errorMessage(error), std::nullopt,
                           archiver.isCancelled()};
    };

    QUrl folder = batch.folder;
    Recovery::ItemStarting starting;
    if (batch.kind == Batch::Kind::photos) {
        folder = LibraryModel::restoredToPhotosFolder();
        // Made as each item starts, so that a failure to make it is every item's own.
        starting = [&](size_t) { makeFolder(Url::path(folder)); };
    } else if (batch.kind == Batch::Kind::secondCopy) {
        const VolumeInfo& target = *batch.target;
        try {
            folder = Recovery::path(secondCopiesFolder, target.url);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            for (size_t i = 0; i < batch.items.size() && !archiver.isCancelled(); ++i)
                report(batch.first + i, failedNow(error));
            return;
        }
        // Asked as each item enters the pipeline: the drive must still be the target, and an item it
        // already holds in full is not copied again.
        starting = [&](size_t i) {
            const CatalogAsset& item = batch.items[i];
            requireTarget(target, item);
            if (holdsCompleteCopy(item, target.uuid, catalog)) throw AlreadyThere{};
            makeFolderOn(target, folder, item);
        };
    }

    const auto outcomeOf = [&](size_t i, const Recovery::Restored* restored,
                               const std::exception_ptr& failure) {
        const CatalogAsset& item = batch.items[i];
        StepOutcome outcome{StepOutcome::Kind::copied, {}, std::nullopt, false};
        try {
            if (failure) std::rethrow_exception(failure);
            if (batch.kind == Batch::Kind::photos) {
                // From here on the verified files are in the folder the notice names, whatever the
                // import does.
                outcome.reportFolder = folder;
                // Started, the import runs to its end even when the transfer is stopped meanwhile.
                Recovery::importPhotos(restored->folder, restored->files, item.captureDate);
            } else if (batch.kind == Batch::Kind::secondCopy) {
                // Only the item's own verified files are recorded, and only on the drive checked
                // before: files left by a later failure stay in the folder, unrecorded.
                const std::optional<VolumeInfo> landed = VolumeInfo::of(restored->folder);
                if (!landed || landed->uuid != batch.target->uuid)
                    throw RecoveryError(QStringLiteral("Destination drive changed during the copy."));
                catalog.recordReplica(item, *batch.target, restored->folder, restored->files);
            }
        } catch (const AlreadyThere&) {
            outcome.kind = StepOutcome::Kind::alreadyCopied;
        } catch (...) {
            const std::optional<QUrl> reportFolder = outcome.reportFolder;
            outcome = failedNow(std::current_exception());
            outcome.reportFolder = reportFolder;
        }
        return outcome;
    };
    // The photo library's imports run one after the other beside the restores, so that the next
    // items are read and written while one is imported; every outcome of the batch passes through
    // them to keep its order. Joined before the batch ends, with every import queued run.
    std::optional<WorkerPool> imports;
    if (batch.kind == Batch::Kind::photos) imports.emplace(1, "brindlow-import");
    const auto ended = [&](size_t i, const Recovery::Restored* restored, const std::exception_ptr& failure) {
        if (!imports) return report(batch.first + i, outcomeOf(i, restored, failure));
        std::optional<Recovery::Restored> kept;
        if (restored) kept = *restored;
        imports->submit([&, i, kept = std::move(kept), failure] {
            report(batch.first + i, outcomeOf(i, kept ? &*kept : nullptr, failure));
        });
    };
    // A second copy's folder is made only by `starting`, checked on the drive; every other
    // destination is made when missing.
    Recovery::restoreEach(batch.items, folder, mounts, catalog, archiver, ended, starting,
                          batch.kind == Batch::Kind::secondCopy
                              ? Recovery::DestinationFolder::mustExist
                              : Recovery::DestinationFolder::madeWhenMissing);
    imports.reset();
}

// Refreshes the drive's row and writes the catalog's backup onto it; the issue line of a failure.
std::optional<QString> backUpOnto(const VolumeInfo& drive, Catalog& catalog) {
    // The answer is not needed: a row that cannot be written shows its old sizes until next time.
    catalog.upsertVolume(drive.uuid, drive.name, drive.totalBytes, drive.freeBytes);
    const std::optional<VolumeInfo> there = VolumeInfo::of(drive.url);
    if (!there || there->uuid != drive.uuid)
        return QStringLiteral("Catalog backup: Reconnect %1 to save its updated catalog.").arg(drive.name);
    try {
        catalog.writeBackup(drive.url);
        return std::nullopt;
    } catch (...) {
        return QStringLiteral("Catalog backup: ") + errorMessage(std::current_exception());
    }
}

} // namespace

struct LibraryModel::Transfer {
    std::vector<CatalogAsset> items;
    Destination destination;
    QPointer<VolumeMonitor> volumes;
    std::shared_ptr<Archiver> archiver;
    Catalog* catalog = nullptr;
    // Held until the transfer ends, backups included: a rebuild would swap recorded copies away.
    std::optional<Catalog::Work> work;

    size_t next = 0;                       // the position of the first item not ended yet
    size_t batchEnd = 0;                   // the position after the batch in work
    std::optional<VolumeInfo> batchTarget; // the drive that receives the batch's second copies
    int copied = 0;
    int alreadyCopied = 0;
    std::vector<QString> issues;
    std::map<QString, VolumeInfo> touched; // drives that received a new second copy, by identity
    std::optional<QUrl> reportFolder;

    // Each drive's mount point by identity as the monitor lists them now; of two volumes with one
    // identity the first listed counts.
    std::map<QString, QUrl> mounts() const {
        std::map<QString, QUrl> map;
        if (volumes)
            for (const VolumeInfo& volume : volumes->volumes())
                map.emplace(volume.uuid, volume.url);
        return map;
    }

    // The drive that receives item `position`'s second copy, when it can: the chosen drive, or the
    // alternate for an item that lives on the chosen drive; mounted, and not the item's own drive.
    std::optional<VolumeInfo> targetOf(size_t position) const {
        const SecondCopy& copy = std::get<SecondCopy>(destination);
        const CatalogAsset& item = items[position];
        const std::optional<VolumeInfo> target =
            item.volumeUUID == copy.drive.uuid ? copy.alternate : std::optional<VolumeInfo>(copy.drive);
        if (!target || target->uuid == item.volumeUUID || !volumes || !volumes->mounted(target->uuid))
            return std::nullopt;
        return target;
    }

    // Counts item `position`'s outcome, in item order; a failure ended by a stop leaves no issue
    // line. Answers the job text naming the item the transfer now waits for, if that changed: after
    // a stop the last one stays.
    std::optional<QString> ended(size_t position, const StepOutcome& outcome) {
        if (outcome.reportFolder) reportFolder = outcome.reportFolder;
        switch (outcome.kind) {
        case StepOutcome::Kind::copied:
            ++copied;
            if (batchTarget) touched.insert_or_assign(batchTarget->uuid, *batchTarget);
            break;
        case StepOutcome::Kind::alreadyCopied:
            ++alreadyCopied;
            break;
        case StepOutcome::Kind::failed:
            if (!outcome.stopped)
                issues.push_back(items[position].fileName + QStringLiteral(" — ") + outcome.reason);
            break;
        }
        next = position + 1;
        if (next < batchEnd && !archiver->isCancelled()) return jobText(next);
        return std::nullopt;
    }

    QString jobText(size_t position) const {
        return QStringLiteral("%1 of %2 · %3")
            .arg(position + 1)
            .arg(items.size())
            .arg(items[position].fileName);
    }
};

QUrl LibraryModel::restoredToPhotosFolder() {
    return Url::fromPath(Url::path(Catalog::supportDirectory()) + QStringLiteral("/Restored to Photos"));
}

void LibraryModel::transfer(const std::vector<CatalogAsset>& items, const Destination& destination,
                            VolumeMonitor& volumes) {
    if (job_) return;
    auto run = std::make_shared<Transfer>();
    run->work = catalog().tryBeginWork();
    if (!run->work) {
        setMessage(QStringLiteral("The library is being rebuilt. Try again when it has finished."));
        return;
    }
    run->items = items;
    run->destination = destination;
    run->volumes = &volumes;
    run->catalog = &catalog();
    run->archiver = std::make_shared<Archiver>(*run->catalog);
    setTransferArchiver(run->archiver);
    setJob(QStringLiteral("Preparing files…"));
    // The first step runs from the event loop, so the caller sees the job start and return at once.
    QMetaObject::invokeMethod(
        this, [this, run] { transferNext(run); }, Qt::QueuedConnection);
}

// Starts the batch of items from the next one on the jobs pool, or the finish. A batch is every
// item left for a folder or the photo library; for second copies it is the run of consecutive items
// with one target (an item whose target is missing fails here, alone). Items end on the main thread
// in order (Transfer::ended), then the batch's end (transferBatchEnded) starts the next.
void LibraryModel::transferNext(const std::shared_ptr<Transfer>& run) {
    // Items without a usable target fail here, one after the other in this loop: with the drive
    // unplugged that may be every item of a run of tens of thousands. Each is named as the item in
    // work first, as every item is.
    if (std::holds_alternative<SecondCopy>(run->destination))
        while (run->next < run->items.size() && !run->archiver->isCancelled() && !run->targetOf(run->next)) {
            setJob(run->jobText(run->next));
            transferItemFailed(run, connectDestinationMessage(run->items[run->next]));
        }
    if (run->next >= run->items.size() || run->archiver->isCancelled()) return transferBackups(run);

    const size_t position = run->next;
    setJob(run->jobText(position));
    Batch batch;
    batch.first = position;
    size_t end = run->items.size();
    if (const auto* folder = std::get_if<ToFolder>(&run->destination)) {
        batch.kind = Batch::Kind::folder;
        batch.folder = folder->folder;
    } else if (std::holds_alternative<ToPhotos>(run->destination)) {
        batch.kind = Batch::Kind::photos;
    } else {
        batch.kind = Batch::Kind::secondCopy;
        batch.target = run->targetOf(position);
        // An item whose content an earlier one of the batch shares waits for that one's record, so
        // that it is found already copied rather than copied twice.
        std::set<QString> contents;
        for (end = position; end < run->items.size(); ++end) {
            const CatalogAsset& item = run->items[end];
            const std::optional<VolumeInfo> target = end == position ? batch.target : run->targetOf(end);
            if (!target || target->uuid != batch.target->uuid) break;
            if (item.sha256 && !contents.insert(*item.sha256).second) break;
        }
    }
    batch.items.assign(run->items.begin() + qsizetype(position), run->items.begin() + qsizetype(end));
    run->batchEnd = end;
    run->batchTarget = batch.target;

    const QPointer<LibraryModel> self(this);
    QThreadPool& pool = LibraryPools::jobs();
    pool.start([self, run, batch = std::move(batch), mounts = run->mounts()] {
        const auto report = [self, run](size_t position, StepOutcome outcome) {
            onMainThread(self, [run, position, outcome = std::move(outcome)](LibraryModel& model) {
                if (std::optional<QString> job = run->ended(position, outcome)) model.setJob(*job);
            });
        };
        std::optional<QString> failure;
        try {
            restoreBatch(batch, mounts, *run->catalog, *run->archiver, report);
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }
        // Posted after every item's outcome, so it arrives after them.
        onMainThread(self, [run, failure](LibraryModel& model) { model.transferBatchEnded(run, failure); });
    });
}

// The batch has ended: items it never reported (an unexpected failure of the batch) get its reason,
// then the next batch starts.
void LibraryModel::transferBatchEnded(const std::shared_ptr<Transfer>& run,
                                      const std::optional<QString>& failure) {
    if (!run->archiver->isCancelled())
        for (; run->next < run->batchEnd; ++run->next)
            run->issues.push_back(run->items[run->next].fileName + QStringLiteral(" — ") +
                                  failure.value_or(QStringLiteral("The copy ended early.")));
    run->next = std::max(run->next, run->batchEnd);
    transferNext(run);
}

void LibraryModel::transferItemFailed(const std::shared_ptr<Transfer>& run, const QString& reason) {
    run->issues.push_back(run->items[run->next].fileName + QStringLiteral(" — ") + reason);
    ++run->next;
}

// Writes a fresh catalog backup onto every drive that received a second copy, stopped or not, since
// the catalog now records copies there that the drive's own backup lacks.
void LibraryModel::transferBackups(const std::shared_ptr<Transfer>& run) {
    if (run->touched.empty()) return transferFinish(run);
    OwnedFuture::then(this,
                      QtConcurrent::run(&LibraryPools::jobs(),
                                        [run] {
                                            std::vector<QString> issues;
                                            for (const auto& [uuid, drive] : run->touched)
                                                if (std::optional<QString> issue =
                                                        backUpOnto(drive, *run->catalog))
                                                    issues.push_back(std::move(*issue));
                                            return issues;
                                        }),
                      [this, run](std::vector<QString> issues) {
                          run->issues.insert(run->issues.end(), issues.begin(), issues.end());
                          transferFinish(run);
                      });
}

void LibraryModel::transferFinish(const std::shared_ptr<Transfer>& run) {
    setJob(std::nullopt);
    setTransferArchiver(nullptr);
    QString text = run->archiver->isCancelled() ? QStringLiteral("Stopped. ") : QString();
    text += Plural::of(run->copied, QStringLiteral("%1 item copied and verified."),
                       QStringLiteral("%1 items copied and verified."))
                .arg(run->copied);
    if (run->alreadyCopied >= 1) text += QStringLiteral(" %1 already copied.").arg(run->alreadyCopied);
    if (run->reportFolder)
        text += QStringLiteral(" Verified files and sidecars are in %1.").arg(Url::path(*run->reportFolder));
    setNotice(text);
    if (!run->issues.empty()) {
        QStringList lines{
            Plural::of(qint64(run->issues.size()), QStringLiteral("%1 issue"), QStringLiteral("%1 issues"))
                .arg(run->issues.size())};
        for (size_t i = 0; i < run->issues.size() && i < shownIssues; ++i)
            lines.append(run->issues[i]);
        setMessage(lines.join(QLatin1Char('\n')));
    }
    refresh();
}
