/*
 * Describes the block device behind a path: its number, its file system's UUID, label and type,
 * and the disk hardware it sits on. identity() reads the superblock when the device node is
 * readable and otherwise falls back to the link names udev keeps in /dev/disk. hardware() starts
 * from a device number and follows sysfs folders down to the underlying disk. No state is kept
 * between calls, so each answer reflects the system at that moment.
 */
#include "platform/BlockDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>

namespace {

// A missing or unreadable attribute gives an empty string, so comparisons in hardware() simply
// come out false. Trimming removes the newline that sysfs puts after a value.
QString sysfsText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// udev writes characters that are unsafe in file names as "\xNN" in its /dev/disk links.
QString udevDecoded(const QString& name) {
    // Bytes are collected first and decoded as UTF-8 at the end, because one character can span
    // several escapes: "\xc3\xa9" is a single "é". "My\x20Disk" becomes "My Disk"; a backslash
    // without two valid hex digits is copied as it stands.
    QByteArray in = name.toUtf8(), out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        bool ok = false;
        const int byte =
            i + 3 < in.size() && in[i] == '\\' && in[i + 1] == 'x' ? in.mid(i + 2, 2).toInt(&ok, 16) : 0;
        if (ok) {
            out += char(byte);
            i += 3;
        } else {
            out += in[i];
        }
    }
    return QString::fromUtf8(out);
}

// The name of the link in `folder` that points at `device`, decoded; empty when there is none.
QString linkNameFor(const QString& folder, const QString& device) {
    const QDir dir(folder);
    // QDir::System is needed because these links lead to device nodes, which are not regular
    // files.
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (link.canonicalFilePath() == device) return udevDecoded(link.fileName());
    return {};
}

std::optional<FileSystemIdentity> probe(const QString& device) {
    const std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> pr(
        blkid_new_probe_from_filename(QFile::encodeName(device).constData()), blkid_free_probe);
    if (!pr) return std::nullopt;
    blkid_probe_enable_superblocks(pr.get(), 1);
    blkid_probe_set_superblocks_flags(pr.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    // Only 0 means one clear result; nothing found, several conflicting signatures and a read
    // error all give other values.
    if (blkid_do_safeprobe(pr.get()) != 0) return std::nullopt;
    const auto value = [&](const char* name) {
        const char* data = nullptr;
        return blkid_probe_lookup_value(pr.get(), name, &data, nullptr) == 0 ? QString::fromUtf8(data)
                                                                             : QString();
    };
    return FileSystemIdentity{value("UUID"), value("LABEL"), value("TYPE")};
}

// The sysfs folder of a whole disk for a partition's or a disk's own folder.
QString diskFolderOf(const QString& folder) {
    // Only a partition's folder holds a "partition" file, so ".../sda/sda1" gives ".../sda" while
    // ".../sda" stays itself.
    return QFileInfo::exists(folder + QStringLiteral("/partition")) ? QFileInfo(folder).path() : folder;
}

} // namespace

namespace BlockDevices {

std::optional<dev_t> deviceNumber(const QString& devicePath) {
    struct stat st {};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    return st.st_rdev;
}

std::optional<FileSystemIdentity> identity(const QString& devicePath) {
    // linkNameFor compares canonical paths, so a link such as one in /dev/mapper must be resolved
    // first.
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    if (device.isEmpty()) return std::nullopt;
    if (::access(QFile::encodeName(device).constData(), R_OK) == 0) {
        if (auto probed = probe(device)) return probed;
    }
    FileSystemIdentity links{linkNameFor(QStringLiteral("/dev/disk/by-uuid"), device),
                             linkNameFor(QStringLiteral("/dev/disk/by-label"), device),
                             {}};
    if (links.uuid.isEmpty() && links.label.isEmpty()) return std::nullopt;
    return links;
}

std::optional<DiskHardware> hardware(dev_t device) {
    QString folder = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(device)).arg(minor(device)))
                         .canonicalFilePath();
    if (folder.isEmpty()) return std::nullopt;
    folder = diskFolderOf(folder);
    // An encrypted or logical volume describes no hardware itself; the one device beneath it does.
    for (int depth = 0; depth < 4; ++depth) {
        const QStringList below =
            QDir(folder + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // No entry means the physical disk is reached; several mean that no single disk can speak
        // for the volume.
        if (below.size() != 1) break;
        folder =
            diskFolderOf(QFileInfo(QStringLiteral("/sys/class/block/") + below.front()).canonicalFilePath());
    }
    DiskHardware hw;
    hw.disk = QFileInfo(folder).fileName();
    hw.loop = QFileInfo::exists(folder + QStringLiteral("/loop"));
    hw.backingFile = sysfsText(folder + QStringLiteral("/loop/backing_file"));
    // SD slots report removable 0 for their card's disk; the card's type says it can be taken out.
    hw.removable = sysfsText(folder + QStringLiteral("/removable")) == QLatin1String("1") ||
                   sysfsText(folder + QStringLiteral("/device/type")) == QLatin1String("SD");
    hw.externalBus = folder.contains(QLatin1String("/usb")) || folder.contains(QLatin1String("/firewire")) ||
                     folder.contains(QLatin1String("/ieee1394"));
    hw.model = sysfsText(folder + QStringLiteral("/device/model"));
    if (hw.model.isEmpty()) hw.model = sysfsText(folder + QStringLiteral("/device/name"));
    return hw;
}

} // namespace BlockDevices
