// The library's transfer job: verified copies of catalog items brought back into a folder, into the
// photo library, or onto another drive as recorded second copies.
#include "models/LibraryModel.h"

#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/OwnedFuture.h"
#include "core/Url.h"
#include "library/PhotoImport.h"
#include "library/Restore.h"
#include "media/VolumeInfo.h"
#include "media/VolumeMonitor.h"
#include "models/LibraryPools.h"
#include "platform/files/RecoveryPath.h"

#include <QDir>
#include <QPointer>
#include <QtConcurrent>

#include <cerrno>
#include <exception>
#include <utility>

namespace {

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
};

StepOutcome failed(const std::exception_ptr& error) {
    return StepOutcome{StepOutcome::Kind::failed, errorMessage(error), std::nullopt};
}

// Makes `path` with its missing parents; an existing folder is no error. Throws FileSystemError.
void makeFolder(const QString& path) {
    errno = 0;
    if (QDir().mkpath(path)) return;
    throw FileSystemError(errno != 0 ? errno : EIO, path);
}

StepOutcome restoreInto(const CatalogAsset& item, const QUrl& folder, const std::map<QString, QUrl>& mounts,
                        Catalog& catalog, Archiver& archiver) {
    try {
        Recovery::restore(item, folder, mounts, catalog, archiver);
        return StepOutcome{StepOutcome::Kind::copied, {}, std::nullopt};
    } catch (...) {
        return failed(std::current_exception());
    }
}

StepOutcome restoreForPhotos(const CatalogAsset& item, const std::map<QString, QUrl>& mounts,
                             Catalog& catalog, Archiver& archiver) {
    StepOutcome outcome;
    try {
        const QUrl folder = LibraryModel::restoredToPhotosFolder();
        makeFolder(Url::path(folder));
        const Recovery::Restored restored = Recovery::restore(item, folder, mounts, catalog, archiver);
        // From here on the verified files are in the folder the notice names, whatever the import does.
        outcome.reportFolder = folder;
        // Started, the import runs to its end even when the transfer is stopped meanwhile.
        Recovery::importPhotos(restored.folder, restored.files, item.captureDate);
        outcome.kind = StepOutcome::Kind::copied;
    } catch (...) {
        outcome.kind = StepOutcome::Kind::failed;
        outcome.reason = errorMessage(std::current_exception());
    }
    return outcome;
}

// Copies `item` into "Brindlow Second Copies" on `target` and records it there, unless the catalog
// already knows a complete copy on that drive. Files restored before a later failure (the drive
// changed under the copy, the catalog refused the record) stay in the folder, unrecorded.
StepOutcome secondCopy(const CatalogAsset& item, const VolumeInfo& target,
                       const std::map<QString, QUrl>& mounts, Catalog& catalog, Archiver& archiver) {
    try {
        // Another disk mounted where the drive was would receive copies recorded on the drive.
        const std::optional<VolumeInfo> there = VolumeInfo::of(target.url);
        if (!there || there->uuid != target.uuid)
            throw RecoveryError(
                QStringLiteral("Connect a different destination drive for %1.").arg(item.fileName));

        const QUrl folder = Recovery::path(secondCopiesFolder, target.url);
        std::vector<QString> companionShas;
        for (const Catalog::CompanionRecord& companion : catalog.companions(item.id))
            companionShas.push_back(companion.sha256);
        // Without a checksum nothing can prove a copy complete, so the item is copied.
        if (item.sha256)
            for (const Catalog::Location& location : catalog.completeLocations(*item.sha256, companionShas))
                if (location.volumeUUID == target.uuid)
                    return StepOutcome{StepOutcome::Kind::alreadyCopied, {}, std::nullopt};

        makeFolder(Url::path(folder));
        const Recovery::Restored restored = Recovery::restore(item, folder, mounts, catalog, archiver);
        const std::optional<VolumeInfo> landed = VolumeInfo::of(restored.folder);
        if (!landed || landed->uuid != target.uuid)
            throw RecoveryError(QStringLiteral("Destination drive changed during the copy."));
        catalog.recordReplica(item, target, restored.folder, restored.files);
        return StepOutcome{StepOutcome::Kind::copied, {}, std::nullopt};
    } catch (...) {
        return failed(std::current_exception());
    }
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

    size_t next = 0; // the position of the item the next step takes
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
};

QUrl LibraryModel::restoredToPhotosFolder() {
    return Url::fromPath(Url::path(Catalog::supportDirectory()) + QStringLiteral("/Restored to Photos"));
}

void LibraryModel::transfer(const std::vector<CatalogAsset>& items, const Destination& destination,
                            VolumeMonitor& volumes) {
    if (job_) return;
    auto run = std::make_shared<Transfer>();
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

// Starts the next item's step on the jobs pool, or the finish; the step's continuation comes back
// here, so exactly one item is in work and the items go strictly in order.
void LibraryModel::transferNext(const std::shared_ptr<Transfer>& run) {
    if (run->next >= run->items.size() || run->archiver->isCancelled()) return transferBackups(run);

    const size_t position = run->next;
    const CatalogAsset& item = run->items[position];
    const std::map<QString, QUrl> mounts = run->mounts();
    setJob(QStringLiteral("%1 of %2 · %3").arg(position + 1).arg(run->items.size()).arg(item.fileName));

    std::function<StepOutcome()> step;
    std::optional<VolumeInfo> target;
    if (const auto* folder = std::get_if<ToFolder>(&run->destination)) {
        step = [item, to = folder->folder, mounts, run] {
            return restoreInto(item, to, mounts, *run->catalog, *run->archiver);
        };
    } else if (std::holds_alternative<ToPhotos>(run->destination)) {
        step = [item, mounts, run] { return restoreForPhotos(item, mounts, *run->catalog, *run->archiver); };
    } else {
        const SecondCopy& copy = std::get<SecondCopy>(run->destination);
        target = item.volumeUUID == copy.drive.uuid ? copy.alternate : std::optional<VolumeInfo>(copy.drive);
        // No target, the item's own drive as the target, or the target not mounted: nowhere to copy.
        if (!target || target->uuid == item.volumeUUID || !run->volumes ||
            !run->volumes->mounted(target->uuid))
            return transferItemFailed(
                run, QStringLiteral("Connect a different destination drive for %1.").arg(item.fileName));
        step = [item, to = *target, mounts, run] {
            return secondCopy(item, to, mounts, *run->catalog, *run->archiver);
        };
    }

    OwnedFuture::then(this, QtConcurrent::run(&LibraryPools::jobs(), std::move(step)),
                      [this, run, target](StepOutcome outcome) {
                          if (outcome.reportFolder) run->reportFolder = outcome.reportFolder;
                          switch (outcome.kind) {
                          case StepOutcome::Kind::copied:
                              ++run->copied;
                              if (target) run->touched.insert_or_assign(target->uuid, *target);
                              break;
                          case StepOutcome::Kind::alreadyCopied:
                              ++run->alreadyCopied;
                              break;
                          case StepOutcome::Kind::failed:
                              return transferItemFailed(run, outcome.reason);
                          }
                          ++run->next;
                          transferNext(run);
                      });
}

void LibraryModel::transferItemFailed(const std::shared_ptr<Transfer>& run, const QString& reason) {
    // A stop ends the item in work with an error of its own making: no issue, and no next item.
    if (run->archiver->isCancelled()) return transferBackups(run);
    run->issues.push_back(run->items[run->next].fileName + QStringLiteral(" — ") + reason);
    ++run->next;
    transferNext(run);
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
    text += QStringLiteral("%1 items copied and verified.").arg(run->copied);
    if (run->alreadyCopied >= 1) text += QStringLiteral(" %1 already copied.").arg(run->alreadyCopied);
    if (run->reportFolder)
        text += QStringLiteral(" Verified files and sidecars are in %1.").arg(Url::path(*run->reportFolder));
    setNotice(text);
    if (!run->issues.empty()) {
        QStringList lines{QStringLiteral("%1 issues").arg(run->issues.size())};
        for (size_t i = 0; i < run->issues.size() && i < shownIssues; ++i)
            lines.append(run->issues[i]);
        setMessage(lines.join(QLatin1Char('\n')));
    }
    refresh();
}
