// The program's picture of one mounted volume: identity, name, sizes, file system and the flags
// that decide what is an external drive, an archive target and a camera card.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// A plain value; two readings of the same volume differ when, say, its free space changed.
// Drives are identified everywhere by `uuid`; the catalog stores files as (uuid, relativePath).
struct VolumeInfo {
    QString uuid; // the file system's UUID, or "path:" + the mount point when it has none
    QString name; // the volume label, or the mount point's last path component
    QUrl url;     // the mount point the record was read from
    bool isInternal = false;
    bool isRemovable = false;
    bool isRoot = false; // the start-up volume, mounted at "/"
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;
    bool isReadOnly = false;
    bool isDiskImage = false;
    QString format; // "FAT32", "exFAT", "NTFS", "ext4", …; empty when unknown
    std::optional<qint64> maxFileSize;

    friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;

    const QString& id() const { return uuid; }
    // Not a fixed internal disk (or removable media in a built-in slot), and not an image file.
    bool isExternal() const { return (!isInternal || isRemovable) && !isDiskImage; }
    bool isArchiveTarget() const { return isExternal() && !isReadOnly; }
    // FAT32 by name, or by a largest file size of at most 4 GiB.
    bool isFAT32() const;
    // "APFS", "exFAT", "FAT32", "Mac OS Extended", "NTFS" (which Linux writes), or `format`
    // unchanged.
    QString formatShort() const;
    // Whether "DCIM", "PRIVATE/M4ROOT", "AVCHD" or "CLIP" exists directly under the mount point.
    // Reads the volume.
    bool looksLikeCameraCard() const;
    // "internaldrive" for the start-up volume, else "sdcard" when removable, else "externaldrive".
    QString symbol() const;

    // The path of `file` relative to this volume's mount point ("DCIM/100/a.jpg"); on the root
    // volume every path counts as inside it. A file outside the volume, or the mount point itself,
    // gives its last path component. Pure; reads nothing.
    QString relativePath(const QUrl& file) const;

    // The record of the volume mounted at `mountPoint`; none when nothing is mounted there or it
    // cannot be read. Every function below is synchronous, may run on any thread and never throws.
    static std::optional<VolumeInfo> from(const QUrl& mountPoint);
    // The volume that holds `file`, which need not exist yet: its nearest existing folder decides.
    static std::optional<VolumeInfo> of(const QUrl& file);
    // The volume that holds the existing `file`, for questions asked per file of a long walk: the
    // record is kept per mount and given again only while that mount, and the medium under it,
    // is still the one that holds `file` (SystemVolumes::holding), so a card swapped between two
    // questions is never answered with the old card's record. Sizes and free space may be as
    // first read. None when `file` does not exist; of() then finds its nearest existing folder.
    static std::optional<VolumeInfo> holding(const QUrl& file);
    // The mounted volumes the user would recognise, without disk images, in the system's order.
    static std::vector<VolumeInfo> mounted();
    // Whether the volume at `mountPoint` is the content of an image file (a loop device).
    static bool isDiskImageAt(const QUrl& mountPoint);
};

size_t qHash(const VolumeInfo& volume, size_t seed = 0);
