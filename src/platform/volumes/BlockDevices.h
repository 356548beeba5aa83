// What Linux knows about the block device under a mount: its file-system identity from the
// superblock (libblkid, or the udev links in /dev/disk) and its hardware from sysfs.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// The identity a file system writes into its own superblock.
struct FileSystemIdentity {
    QString uuid;  // as the file system spells it: "3f2c…-…" for ext4, "6BE3-F6E1" for FAT and exFAT
    QString label; // empty when the file system has none
    QString type;  // blkid's name: "ext4", "vfat", "exfat", "ntfs", …
};

// The disk a partition or whole-disk device belongs to, as sysfs describes it.
struct DiskHardware {
    QString disk;           // kernel name of the whole disk: "sdb", "mmcblk0", "loop3"
    bool removable = false; // removable media (card readers, optical drives, SD slots)
    // Plugged in from outside: on USB or FireWire, behind a port the kernel marks removable
    // (Thunderbolt and USB4 tunnels, external USB ports) or on an external SATA port.
    bool external = false;
    bool loop = false;   // a loop device: the content of an image file
    QString backingFile; // the image file of a loop device
    QString model;       // the device's model text, trimmed; empty when not reported
};

namespace BlockDevices {

// The block device number of `devicePath` ("/dev/sdb1"), or none when it is not a block device.
std::optional<dev_t> deviceNumber(const QString& devicePath);

// Reads the identity of the file system on `devicePath`. The udev links (/dev/disk/by-uuid,
// /dev/disk/by-label) are tried first because they need no access to the device; without udev
// (containers) or without a link, libblkid probes the superblock, which needs read access to the
// device. None when neither answers.
std::optional<FileSystemIdentity> identity(const QString& devicePath);

// A digest of the first 68 KiB of `devicePath`, where the file systems keep their superblocks
// (FAT, exFAT and NTFS in the first sector, ext4 and HFS+ at 1 KiB, ISO 9660 at 32 KiB, btrfs at
// 64 KiB): a reformat changes it, so an identity probed before can be checked with one read from
// the page cache instead of a probe. None when the device cannot be read (no root).
std::optional<QByteArray> superblockDigest(const QString& devicePath);

// Hardware facts about the device numbered `device`, following a partition to its disk and a
// device-mapper volume (LUKS, LVM) with one underlying device to that device. Reads the sysfs tree
// at `sysfsRoot` (tests give a crafted copy). None when sysfs does not know the number. Safe on
// any thread.
std::optional<DiskHardware> hardware(dev_t device, const QString& sysfsRoot = QStringLiteral("/sys"));

// The media sequence number of the disk that holds the device numbered `device` (its "diskseq" in
// sysfs, Linux 5.15 and later). The kernel gives every disk a number never given before and a new
// one on every media change (a card swapped in a reader, a loop device attached to another image),
// so together with the device number it names one medium in one slot. None when sysfs does not
// know the number or the kernel keeps no sequence. Safe on any thread.
std::optional<quint64> mediaSequence(dev_t device, const QString& sysfsRoot = QStringLiteral("/sys"));

// The sysfs file that holds that number, found once for callers that read it again and again:
// reading it then resolves no links. Empty when sysfs does not know the device.
QString mediaSequenceFile(dev_t device, const QString& sysfsRoot = QStringLiteral("/sys"));
// The number in a file given by mediaSequenceFile; none when it cannot be read.
std::optional<quint64> readMediaSequence(const QString& file);

} // namespace BlockDevices
