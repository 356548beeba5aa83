// Room platform/volumes: mounted drives as Linux describes them (mount table, block devices,
// udisks2), mount events and eject. It may use core and files.
//
// Mounted volumes as Linux describes them: the mount table, statvfs, the file system's own
// identity and the hardware beneath it, gathered into one description per mount.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct SystemVolume {
    QString mountPoint;
    QString device; // the block device ("/dev/sdb1"); empty for tmpfs, network and other device-less mounts
    QString uuid;   // the file system's UUID; empty when it reports none
    QString label;  // empty when the file system has no label
    QString fsType; // the Linux name: "ext4", "vfat", "exfat", "ntfs", "tmpfs", …
    QString format; // the name the program shows: "FAT32", "exFAT", "NTFS", or fsType unchanged
    std::optional<qint64> maxFileSize; // only where the file system sets a limit users meet (FAT)
    qint64 totalBytes = 0;
    qint64 freeBytes = 0; // available to ordinary users, without the root reserve
    bool readOnly = false;
    bool internal = false;  // a fixed disk of this machine or a memory file system; false for a
                            // drive that udisks2 or sysfs calls external (USB, FireWire,
                            // Thunderbolt, eSATA, ...) and for network volumes, which Linux
                            // cannot tell from external drives
    bool removable = false; // removable media, or a mount named in the test setting below
    bool root = false;      // mounted at "/"
    bool diskImage = false; // a loop device: the content of an image file (never for the test setting)
    QString model;          // the device's model text from sysfs; empty when unknown

    bool operator==(const SystemVolume&) const = default;
};

namespace SystemVolumes {

// Tests mount real tmpfs and loop volumes, which by the rules above are internal or disk images.
// Mount points listed in this variable (separated by ":") count as removable and not as disk
// images; everything else is still read from the real mount. Unset in normal use.
inline constexpr const char* kTestRemovableMounts = "BRINDLOW_TEST_REMOVABLE_MOUNTS";

// The description of the volume mounted exactly at `mountPoint` (symbolic links resolved), or
// none when nothing is mounted there or statvfs fails. Safe on any thread; reads the mount table,
// sysfs, as root the device's superblock, and asks udisks2 when it runs (UDisks::isExternal).
std::optional<SystemVolume> at(const QString& mountPoint);

// The description of the volume that holds the existing file or folder `path`, for callers that
// ask for every file of a long walk (an archive run over a card). The description is kept per
// mount and given again only while the mount table is unchanged (its change counter, one poll),
// `path` still lies on that mount (its mount id, one status read) and the disk under it holds the
// same medium (its media sequence number, one small read): a card unmounted and another mounted
// at the same place, or swapped in its reader, is described afresh. Sizes, free space included,
// are those read when the mount was described; call at() for current ones. None when `path` does
// not exist or lies on no mount that can be described. Safe on any thread.
std::optional<SystemVolume> holding(const QString& path);

// The mount listed exactly at `mountPoint` now, counted as DriveFiles::mountOf() counts mounts
// (the kernel's mount id, else the device); none when nothing is mounted there (a drive unmounted,
// lazily too, leaves a plain folder of the disk beneath) or the table cannot be read. Any thread.
std::optional<quint64> mountAt(const QString& mountPoint);

// The mount point of the volume that holds the existing file or folder `path`; none when `path`
// does not exist or the mount table cannot be read.
std::optional<QString> mountPointOf(const QString& path);

// The volumes a user would recognise, in the order the kernel lists them: the root file system
// and every mount of a real file system, leaving out pseudo file systems (proc, sysfs, cgroup, …),
// container overlays, memory file systems that are not removable, the system's own places
// (/proc, /sys, /dev, /run apart from /run/media, /boot, /efi, /snap, /var/lib), mounts hidden by
// a later mount at the same point, bind mounts of a sub-folder and repeated mounts of one volume.
// Disk images are listed; the caller decides about them.
std::vector<SystemVolume> list();

// The mount points a walk for media never enters: every pseudo file system (proc, sysfs, devtmpfs,
// cgroup, …) wherever it is mounted, and memory file systems in the system's own places (/run,
// /dev/shm, …), which hold the kernel's and the services' state, never the user's files. Read from
// the mount table at the call; empty when it cannot be read. Any thread.
QStringList unwalkableMountPoints();

// Whether the volume at `mountPoint` is an image file's content (a loop device). False when that
// cannot be told or the mount point is named in the test setting.
bool isDiskImage(const QString& mountPoint);

// The shown name of a Linux file-system type: vfat, msdos and fuse.fusefat → "FAT32", exfat →
// "exFAT", ntfs and ntfs3 → "NTFS", anything else unchanged.
QString formatName(const QString& fsType);

} // namespace SystemVolumes
