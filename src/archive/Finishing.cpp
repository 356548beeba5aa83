// Finishing drives: when the destination fills and the run moves to a further drive, and at the end
// of the run, each drive receives its manifest, its receipt and a catalog backup, so that it
// describes itself without the computer that wrote it.
#include "archive/ArchiveRun.h"

#include "archive/DriveIndexWriter.h"
#include "archive/Manifest.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/Folders.h"

#include <QtGlobal>

#include <optional>
#include <set>

namespace {

QString currentError() {
    return errorMessage(std::current_exception());
}

// Why a drive keeps its earlier backup: the catalog lost rows the run recorded on drives it still
// lists, so a backup now would hold less than the drives do.
QString lostRowsLine(const QString& drive, qint64 lost) {
    return QStringLiteral("Catalog backup on %1: the library no longer holds %2 of the items this run "
                          "recorded (it was rebuilt or changed by another program meanwhile), so the "
                          "drive keeps its earlier backup.")
        .arg(drive)
        .arg(lost);
}

// Why a drive the user removed from the library during the run keeps its earlier backup: a backup
// of the library now would not list what the drive holds.
QString removedDriveLine(const QString& drive) {
    return QStringLiteral("Catalog backup on %1: the drive was removed from the library during this run, "
                          "so it keeps its earlier backup.")
        .arg(drive);
}

// The line that says why the drive `uuid` gets no backup now, or none when it may have one.
std::optional<QString> backupWithheld(const Archiver::RowsLost& lost, const QString& uuid,
                                      const QString& name) {
    if (lost.removedDrives.contains(uuid)) return removedDriveLine(name);
    if (lost.count > 0) return lostRowsLine(name, lost.count);
    return std::nullopt;
}

} // namespace

Archiver::RowsLost Archiver::rowsLost() const {
    RowsLost lost;
    if (recordedRows_.empty()) return lost;
    // A drive the user forgot took its rows along on purpose: the library without them is the one
    // the user wants backed up on the other drives.
    lost.removedDrives = catalog_.volumesRemovedSince(removalsBeforeFirstRow_.value_or(0));
    std::vector<Catalog::RecordedRow> rows;
    rows.reserve(recordedRows_.size());
    std::set<QString> recordedOn;
    for (const auto& [where, id] : recordedRows_) {
        recordedOn.insert(where.first);
        if (!lost.removedDrives.contains(where.first)) rows.push_back({id, where.first, where.second});
    }
    std::erase_if(lost.removedDrives, [&](const QString& uuid) { return !recordedOn.contains(uuid); });
    lost.count = catalog_.rowsMissing(rows);
    return lost;
}

QUrl ArchiveRun::backupFolder(const Archiver::Target& target) {
    // A folder or a disk image is no drive of its own: a backup at the top of the volume would
    // land on the computer's disk or inside someone else's image, so it stays with the archive.
    return target.volume.isArchiveTarget() ? target.volume.url : target.root;
}

bool ArchiveRun::finishTarget(Archiver::Target& target, const Archiver::RowsLost& lost) {
    // The backup and the index page carry the previews and labels of what the drive holds.
    engine_.waitForExtras();
    // A drive unmounted under the run leaves a plain folder on the computer's disk at its mount
    // point; a manifest or backup written there would describe a drive that does not hold it.
    if (!onItsDrive(target)) {
        progress.errors << target.volume.name +
                               QStringLiteral(": the drive was disconnected before it could be "
                                              "finished.");
        return false;
    }
    Archiver::writeManifest(target, options_);
    try {
        target.receipt.write(target.root);
    } catch (...) {
        progress.errors << QStringLiteral("Verification receipt: ") + currentError();
    }
    // A catalog that lost the run's rows would replace the drive's backup with less than the
    // drive holds.
    if (const std::optional<QString> withheld =
            backupWithheld(lost, target.volume.uuid, target.volume.name)) {
        progress.errors << *withheld;
        return true;
    }
    try {
        engine_.catalog().writeBackup(backupFolder(target));
    } catch (...) {
        progress.errors << QStringLiteral("Catalog backup on ") + target.volume.name + QStringLiteral(": ") +
                               currentError();
    }
    return true;
}

bool ArchiveRun::handOver(qint64 remainingBytes) {
    Archiver::Target& full = targets.at(0);
    engine_.waitForExtras();
    finishTarget(full, engine_.rowsLost());
    if (full.volume.isArchiveTarget()) fullDrives[full.volume.uuid] = full.volume.url;

    progress.phase = QStringLiteral("Waiting for the next drive");
    report(true);

    std::optional<QUrl> next;
    if (engine_.requestNextDrive) next = engine_.requestNextDrive(remainingBytes, full.volume.name);
    const std::optional<VolumeInfo> volume = next ? VolumeInfo::of(*next) : std::nullopt;
    if (!volume) {
        progress.cancelled = true;
        return false;
    }
    try {
        Folders::create(Url::path(*next));
    } catch (...) {
        // The copy into it reports what is wrong with the folder, item by item.
    }
    engine_.catalog().upsertVolume(volume->uuid, volume->name, volume->totalBytes, volume->freeBytes);
    targets[0] = makeTarget(*next, *volume);
    takeUp(targets[0]);
    flushDrivesTogether();
    progress.phase = QStringLiteral("Copying");
    return true;
}

ArchiveProgress ArchiveRun::end() {
    // Asked once for every drive: nothing the run does from here on removes a row.
    engine_.waitForExtras();
    const Archiver::RowsLost lost = engine_.rowsLost();
    std::set<QString> gone; // current drives no longer there to be finished
    for (Archiver::Target& target : targets)
        if (!finishTarget(target, lost)) gone.insert(target.volume.uuid);

    const auto isCurrent = [this](const QString& uuid) {
        return std::any_of(targets.begin(), targets.end(),
                           [&](const Archiver::Target& target) { return target.volume.uuid == uuid; });
    };
    // Drives filled earlier get a backup that holds what the run recorded after them, when they are
    // still mounted where they were.
    for (const auto& [uuid, mountPoint] : fullDrives) {
        if (isCurrent(uuid)) continue;
        const std::optional<VolumeInfo> volume = VolumeInfo::of(mountPoint);
        if (!volume || volume->uuid != uuid) continue;
        if (const std::optional<QString> withheld = backupWithheld(lost, uuid, volume->name)) {
            progress.errors << *withheld;
            continue;
        }
        try {
            engine_.catalog().writeBackup(mountPoint);
        } catch (...) {
            progress.errors << QStringLiteral("Catalog backup: ") + currentError();
        }
    }

    engine_.deleteQueuedPhotos(photos, progress, [this](const ArchiveProgress&) { report(true); });

    // The page would list less than the drive holds; the library writes it again when asked.
    if (options_.writeDriveIndex && lost.count == 0) {
        progress.phase = QStringLiteral("Writing the drive's index page");
        report(true);
        for (const DriveRef& drive : progress.drivesUsed) {
            const quint64 mount = devices_[drive.uuid];
            // A drive filled earlier goes away as the run moves on: its page waits for the library.
            if (!isCurrent(drive.uuid) &&
                Folders::mountOfNearest(Url::path(drive.url)) != std::optional(mount))
                continue;
            if (gone.contains(drive.uuid)) continue; // its line says it was not finished
            for (const QUrl& folder : pageFolders_[drive.uuid]) {
                try {
                    // Written only onto the mount the run took the drive up on, through its folder
                    // held open: a drive detached meanwhile leaves a plain folder of the computer's
                    // disk at its mount point, which must not receive a page.
                    DriveIndexWriter::write(drive.uuid, drive.url, folder, engine_.catalog(), mount);
                } catch (...) {
                    // The page is a convenience the library can write again at any time; a drive
                    // that refuses it (a planted link where the page goes, a full drive, a drive
                    // no longer mounted) keeps its copies, manifest and backup, so the run does
                    // not fail for it, but the user hears why the page is missing or stale.
                    progress.errors << QStringLiteral("Index page on ") + drive.name + QStringLiteral(": ") +
                                           currentError();
                }
            }
        }
    }

    progress.phase = progress.cancelled ? QStringLiteral("Stopped") : QStringLiteral("Done");
    progress.finished = true;
    progress.currentFile.clear();
    report(true);
    return progress;
}
