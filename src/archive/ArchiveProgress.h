// The running and final state of an archive run, and the drives it took up.
#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

// A drive a run took up as a target, whether or not anything was copied to it.
struct DriveRef {
    QString uuid;             // the drive's identity, as VolumeInfo::uuid
    QString name;             // the volume name
    QUrl url;                 // the mount point
    bool isRemovable = false; // external and not a disk image: the archive screen offers to eject it

    // Identity is the drive alone; equality compares every field, so one drive seen under two
    // names is one identity but two values.
    const QString& id() const { return uuid; }
    friend bool operator==(const DriveRef&, const DriveRef&) = default;
};

inline size_t qHash(const DriveRef& drive, size_t seed = 0) {
    return qHashMulti(seed, drive.uuid, drive.name, drive.url, drive.isRemovable);
}

// A plain value: the run keeps one, hands copies to its progress callback and returns it at the end.
// Counts, bytes, errors and drives only grow during a run.
struct ArchiveProgress {
    int itemsDone = 0;
    int itemsTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0; // file size plus companion size of every item
    QString currentFile;
    QString phase = QStringLiteral("Preparing");
    double bytesPerSecond = 0; // 0 until measured
    int copied = 0;
    int skipped = 0; // skippedFromCard included
    int skippedFromCard = 0;
    int failed = 0;
    int trashed = 0;
    int keptForSafety = 0;
    int removedFromPhotos = 0;
    qint64 freedBytes = 0;
    QStringList errors; // "name: reason" per failed item, and lines that name no item
    std::vector<DriveRef> drivesUsed;
    bool finished = false;
    bool cancelled = false; // the user stopped the run
    // The run ended on a failure of the run itself, not of one item: refused before copying (a drive
    // it cannot read, write or fill, a second copy on the destination's own drive), or broken off by
    // an unexpected error. The reason is the last line of `errors`. Such a run did not complete even
    // when nothing counts as failed, so it must never read as a success.
    bool refused = false;

    // bytesDone / bytesTotal, at most 1; 0 while bytesTotal is 0 or less.
    double fraction() const;
    // Seconds left at the measured rate; nothing until a rate above 1 byte/s is known or once
    // everything is done.
    std::optional<double> eta() const;
    // Whether a result is to be read as a run that did not complete: stopped by the user, refused,
    // or one whose every item failed, leaving nothing copied and nothing found already there.
    bool didNotComplete() const;

    friend bool operator==(const ArchiveProgress&, const ArchiveProgress&) = default;
};
