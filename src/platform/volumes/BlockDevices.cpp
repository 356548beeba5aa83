#include "platform/volumes/BlockDevices.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

QString sysfsText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// udev writes characters that are unsafe in file names as "\xNN" in its /dev/disk links.
QString udevDecoded(const QString& name) {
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
    return QFileInfo::exists(folder + QStringLiteral("/partition")) ? QFileInfo(folder).path() : folder;
}

// A device of a bus that drives are plugged into. Its `subsystem` link names the bus; the path
// alone does not: FireWire devices are called fw1, fw1.0.
bool isOnPlugInBus(const QString& folder) {
    const QString bus =
        QFileInfo(QFileInfo(folder + QStringLiteral("/subsystem")).symLinkTarget()).fileName();
    return bus == QLatin1String("usb") || bus == QLatin1String("firewire") ||
           bus == QLatin1String("thunderbolt");
}

// Linux (5.15 and later) marks a device "removable" when it hangs off a port the user reaches:
// a USB port the firmware declares external, or the PCIe tunnel of a Thunderbolt or USB4 port,
// which is the only trace such an NVMe drive leaves: its path runs through PCI bridges alone.
bool isBehindRemovablePort(const QString& folder) {
    return sysfsText(folder + QStringLiteral("/removable")) == QLatin1String("removable");
}

// An AHCI port is external (eSATA) when its command register has External SATA Port (bit 21) and
// the controller's capabilities have Supports External SATA (bit 5): libata's own test. Since
// Linux 6.10 that no longer sets the disk's removable flag; libahci still shows both registers,
// in hexadecimal, on the port's SCSI host. Hot-plug capable alone (bit 18) is not enough: many
// boards report it for every internal port.
bool isExternalSataHost(const QString& folder) {
    const QString name = QFileInfo(folder).fileName();
    if (!name.startsWith(QLatin1String("host"))) return false;
    const QString registers = folder + QStringLiteral("/scsi_host/") + name;
    bool commandRead = false, capsRead = false;
    const uint command = sysfsText(registers + QStringLiteral("/ahci_port_cmd")).toUInt(&commandRead, 16);
    const uint caps = sysfsText(registers + QStringLiteral("/ahci_host_caps")).toUInt(&capsRead, 16);
    return commandRead && capsRead && (command & (1u << 21)) && (caps & (1u << 5));
}

// Whether anything between the disk and the root of the device tree says it was plugged in.
bool isPluggedIn(const QString& diskFolder, const QString& devicesFolder) {
    for (QString folder = QFileInfo(diskFolder).path(); folder.startsWith(devicesFolder + u'/');
         folder = QFileInfo(folder).path()) {
        if (isOnPlugInBus(folder) || isBehindRemovablePort(folder) || isExternalSataHost(folder)) return true;
    }
    return false;
}

} // namespace

namespace BlockDevices {

std::optional<dev_t> deviceNumber(const QString& devicePath) {
    struct stat st {};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    return st.st_rdev;
}

std::optional<FileSystemIdentity> identity(const QString& devicePath) {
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

std::optional<QByteArray> superblockDigest(const QString& devicePath) {
    constexpr qint64 kSpan = 68 * 1024;
    const int fd = ::open(QFile::encodeName(devicePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    QByteArray head(kSpan, Qt::Uninitialized);
    qint64 done = 0;
    while (done < kSpan) {
        const ssize_t n = ::pread(fd, head.data() + done, size_t(kSpan - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    if (done == 0) return std::nullopt;
    head.truncate(done);
    return QCryptographicHash::hash(head, QCryptographicHash::Sha256);
}

std::optional<DiskHardware> hardware(dev_t device, const QString& sysfsRoot) {
    const QString root = QFileInfo(sysfsRoot).canonicalFilePath();
    if (root.isEmpty()) return std::nullopt;
    QString folder =
        QFileInfo(root + QStringLiteral("/dev/block/%1:%2").arg(major(device)).arg(minor(device)))
            .canonicalFilePath();
    if (folder.isEmpty()) return std::nullopt;
    folder = diskFolderOf(folder);
    // An encrypted or logical volume describes no hardware itself; the one device beneath it does.
    for (int depth = 0; depth < 4; ++depth) {
        const QFileInfoList below =
            QDir(folder + QStringLiteral("/slaves"))
                .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        if (below.size() != 1) break;
        const QString next = below.front().canonicalFilePath();
        if (next.isEmpty()) break;
        folder = diskFolderOf(next);
    }
    DiskHardware hw;
    hw.disk = QFileInfo(folder).fileName();
    hw.loop = QFileInfo::exists(folder + QStringLiteral("/loop"));
    hw.backingFile = sysfsText(folder + QStringLiteral("/loop/backing_file"));
    // SD slots report removable 0 for their card's disk; the card's type says it can be taken out.
    hw.removable = sysfsText(folder + QStringLiteral("/removable")) == QLatin1String("1") ||
                   sysfsText(folder + QStringLiteral("/device/type")) == QLatin1String("SD");
    hw.external = isPluggedIn(folder, root + QStringLiteral("/devices"));
    hw.model = sysfsText(folder + QStringLiteral("/device/model"));
    if (hw.model.isEmpty()) hw.model = sysfsText(folder + QStringLiteral("/device/name"));
    return hw;
}

std::optional<quint64> mediaSequence(dev_t device, const QString& sysfsRoot) {
    const QString file = mediaSequenceFile(device, sysfsRoot);
    if (file.isEmpty()) return std::nullopt;
    return readMediaSequence(file);
}

QString mediaSequenceFile(dev_t device, const QString& sysfsRoot) {
    // A partition keeps no sequence of its own; its disk's changes with the medium.
    const QString folder =
        QFileInfo(sysfsRoot + QStringLiteral("/dev/block/%1:%2").arg(major(device)).arg(minor(device)))
            .canonicalFilePath();
    if (folder.isEmpty()) return {};
    return diskFolderOf(folder) + QStringLiteral("/diskseq");
}

std::optional<quint64> readMediaSequence(const QString& file) {
    // One open and one read: this is asked for every file of a long walk.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[32];
    ssize_t n;
    do
        n = ::read(fd, text, sizeof text - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    bool ok = false;
    const quint64 sequence = QByteArray(text, n).trimmed().toULongLong(&ok);
    if (!ok) return std::nullopt;
    return sequence;
}

} // namespace BlockDevices
