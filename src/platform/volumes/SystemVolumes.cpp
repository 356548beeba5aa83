#include "platform/volumes/SystemVolumes.h"

#include "platform/volumes/BlockDevices.h"
#include "platform/volumes/MountTable.h"
#include "platform/volumes/UDisks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

const QSet<QString>& pseudoFileSystems() {
    static const QSet<QString> types = {
        QStringLiteral("proc"),      QStringLiteral("sysfs"),       QStringLiteral("devtmpfs"),
        QStringLiteral("devpts"),    QStringLiteral("cgroup"),      QStringLiteral("cgroup2"),
        QStringLiteral("cpuset"),    QStringLiteral("mqueue"),      QStringLiteral("debugfs"),
        QStringLiteral("tracefs"),   QStringLiteral("securityfs"),  QStringLiteral("pstore"),
        QStringLiteral("bpf"),       QStringLiteral("configfs"),    QStringLiteral("fusectl"),
        QStringLiteral("hugetlbfs"), QStringLiteral("autofs"),      QStringLiteral("binfmt_misc"),
        QStringLiteral("efivarfs"),  QStringLiteral("nsfs"),        QStringLiteral("rpc_pipefs"),
        QStringLiteral("selinuxfs"), QStringLiteral("nfsd"),        QStringLiteral("sockfs"),
        QStringLiteral("pipefs"),    QStringLiteral("fuse.portal"), QStringLiteral("fuse.gvfsd-fuse")};
    return types;
}

bool isMemoryFileSystem(const QString& type) {
    return type == QLatin1String("tmpfs") || type == QLatin1String("ramfs");
}

bool isSystemPlace(const QString& mountPoint) {
    if (mountPoint.startsWith(QLatin1String("/run/media/"))) return false;
    for (const char* place : {"/proc", "/sys", "/dev", "/run", "/boot", "/efi", "/snap", "/var/lib"}) {
        const QLatin1String p(place);
        if (mountPoint == p || (mountPoint.startsWith(p) && mountPoint[p.size()] == u'/')) return true;
    }
    return false;
}

QStringList testRemovableMounts() {
    QStringList mounts;
    for (const QString& path :
         qEnvironmentVariable(SystemVolumes::kTestRemovableMounts).split(u':', Qt::SkipEmptyParts))
        mounts << QDir::cleanPath(path);
    return mounts;
}

// The block device under a mount: its source when that names one, else the device number the
// mount reports (which for "/dev/root" is the only usable hint).
std::optional<std::pair<dev_t, QString>> blockDeviceOf(const MountEntry& entry) {
    if (entry.source.startsWith(u'/')) {
        if (auto number = BlockDevices::deviceNumber(entry.source)) return std::pair{*number, entry.source};
    }
    if (entry.major == 0) return std::nullopt;
    const QString sysfs = QStringLiteral("/sys/dev/block/%1:%2").arg(entry.major).arg(entry.minor);
    const QString name = QFileInfo(QFileInfo(sysfs).canonicalFilePath()).fileName();
    if (name.isEmpty()) return std::nullopt;
    return std::pair{makedev(entry.major, entry.minor), QStringLiteral("/dev/") + name};
}

// What a block device says about itself beyond the mount table: its file system's identity, the
// hardware beneath it and udisks2's verdict. Reading them takes a superblock probe (tens of
// milliseconds: libblkid reads past the page cache), a walk up sysfs and round trips to udisks2,
// while the archive asks for the volume of every item it copies. So the answers are kept per
// medium: the device number with the disk's media sequence number, which the kernel renews on
// every media change and loop attach, so a card swapped in the same reader is never taken for the
// old one. A reformat keeps the medium, so a kept identity also needs the same superblock digest.
struct DeviceFacts {
    std::optional<FileSystemIdentity> identity;
    std::optional<DiskHardware> hardware;
    std::optional<bool> udisksExternal;
};

class DeviceFactsCache {
public:
    DeviceFacts get(dev_t device, const QString& path) {
        const std::optional<quint64> sequence = BlockDevices::mediaSequence(device);
        // A kernel that keeps no sequence cannot tell media apart: every answer is read afresh.
        if (!sequence) return readAll(path, device);
        const std::optional<QByteArray> digest = BlockDevices::superblockDigest(path);
        if (std::optional<Entry> kept = find(device, *sequence, path)) {
            DeviceFacts facts = kept->facts;
            bool learned = false;
            // Without read access the identity comes from the udev links, which cost a directory
            // listing and follow a reformat on their own.
            if (!digest || kept->digest != digest) {
                facts.identity = BlockDevices::identity(path);
                if (digest && BlockDevices::superblockDigest(path) == digest) {
                    kept->digest = digest;
                    kept->facts.identity = facts.identity;
                    learned = true;
                }
            }
            // udisks2 may start after the medium was first read: it is asked until it gives a
            // verdict, which is then kept for the medium.
            if (facts.hardware && !facts.udisksExternal) {
                facts.udisksExternal = UDisks::isExternal(path);
                kept->facts.udisksExternal = facts.udisksExternal;
                learned = learned || facts.udisksExternal.has_value();
            }
            if (learned) store(std::move(*kept));
            return facts;
        }
        DeviceFacts facts = readAll(path, device);
        // The medium must not have changed while it was read, or the answers may belong to either.
        if (BlockDevices::mediaSequence(device) == sequence && BlockDevices::superblockDigest(path) == digest)
            store({device, *sequence, path, digest, facts, 0});
        return facts;
    }

private:
    static constexpr size_t kCapacity = 32; // more media than a machine mounts at once

    struct Entry {
        dev_t device;
        quint64 sequence;
        QString path;
        std::optional<QByteArray> digest;
        DeviceFacts facts;
        quint64 lastUse;
    };

    static DeviceFacts readAll(const QString& path, dev_t device) {
        DeviceFacts facts{BlockDevices::identity(path), BlockDevices::hardware(device), std::nullopt};
        if (facts.hardware) facts.udisksExternal = UDisks::isExternal(path);
        return facts;
    }

    std::optional<Entry> find(dev_t device, quint64 sequence, const QString& path) {
        const std::lock_guard lock(mutex_);
        for (Entry& e : entries_) {
            if (e.device != device || e.sequence != sequence || e.path != path) continue;
            e.lastUse = ++clock_;
            return e;
        }
        return std::nullopt;
    }

    // Keeps `entry` as the one answer for its device, in place of an older medium's.
    void store(Entry entry) {
        const std::lock_guard lock(mutex_);
        // A later sequence is a later medium: an answer read for an earlier one never replaces it.
        for (const Entry& e : entries_)
            if (e.device == entry.device && e.path == entry.path && e.sequence > entry.sequence) return;
        std::erase_if(entries_,
                      [&](const Entry& e) { return e.device == entry.device && e.path == entry.path; });
        if (entries_.size() >= kCapacity)
            entries_.erase(
                std::min_element(entries_.begin(), entries_.end(),
                                 [](const Entry& x, const Entry& y) { return x.lastUse < y.lastUse; }));
        entry.lastUse = ++clock_;
        entries_.push_back(std::move(entry));
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    quint64 clock_ = 0;
};

DeviceFacts deviceFacts(dev_t device, const QString& path) {
    static DeviceFactsCache cache;
    return cache.get(device, path);
}

// Everything but the test setting, which is applied at each question (testSetting below): tests
// change it while a mount stays.
std::optional<SystemVolume> describeMount(const MountEntry& entry) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(entry.mountPoint).constData(), &st) != 0) return std::nullopt;

    SystemVolume v;
    v.mountPoint = entry.mountPoint;
    v.fsType = entry.fsType;
    v.totalBytes = qint64(st.f_blocks) * qint64(st.f_frsize);
    v.freeBytes = qint64(st.f_bavail) * qint64(st.f_frsize);
    v.readOnly = entry.readOnly || (st.f_flag & ST_RDONLY);
    v.root = entry.mountPoint == QLatin1String("/");
    // Memory file systems live in this machine; network and other device-less mounts cannot be
    // told from an external drive, so they are not called internal.
    v.internal = isMemoryFileSystem(entry.fsType);

    if (const auto block = blockDeviceOf(entry)) {
        v.device = block->second;
        const DeviceFacts facts = deviceFacts(block->first, v.device);
        if (const auto& id = facts.identity) {
            v.uuid = id->uuid;
            v.label = id->label;
            // FUSE mounts all say "fuseblk"; the superblock says what they really are.
            if (!id->type.isEmpty()) v.fsType = id->type;
        }
        if (const auto& hw = facts.hardware) {
            // Either source alone misses drives: udisks2 as Debian 12 ships it (2.9) calls an NVMe
            // drive behind Thunderbolt a system disk, and sysfs knows nothing of the udev rules by
            // which an administrator marks a drive bay as external. So either one decides "external".
            v.internal = !hw->external && !facts.udisksExternal.value_or(false);
            v.removable = hw->removable;
            v.diskImage = hw->loop;
            v.model = hw->model;
        }
    }
    v.format = SystemVolumes::formatName(v.fsType);
    if (v.format == QLatin1String("FAT32")) v.maxFileSize = Q_INT64_C(4294967295);
    return v;
}

SystemVolume testSetting(SystemVolume v) {
    if (testRemovableMounts().contains(v.mountPoint)) {
        v.removable = true;
        v.diskImage = false;
    }
    return v;
}

std::optional<SystemVolume> describe(const MountEntry& entry) {
    std::optional<SystemVolume> v = describeMount(entry);
    if (!v) return std::nullopt;
    return testSetting(std::move(*v));
}

// Descriptions by mount, for holding(). The kernel raises POLLPRI on an open mount table once
// after every mount, unmount, move or remount in this process's namespace; each such event starts
// a new generation, and a description of an earlier generation is never given out. Mount ids are
// reused after an unmount, which is why the id alone would not do.
class MountDescriptions {
public:
    std::optional<SystemVolume> get(int mountId) {
        const std::lock_guard lock(mutex_);
        // The poll and the generation it advances belong together: the kernel reports a change
        // once per open table, to whichever thread polls first.
        if (!watching()) return std::nullopt;
        pollForChange();
        if (const auto kept = entries_.find(mountId);
            kept != entries_.end() && kept->second.generation == generation_ &&
            (kept->second.sequenceFile.isEmpty() ||
             BlockDevices::readMediaSequence(kept->second.sequenceFile) == kept->second.sequence))
            return testSetting(kept->second.volume);
        // Read afresh. A change while reading leaves this description kept under an old
        // generation, so the next question reads again.
        const quint64 generation = generation_;
        const std::vector<MountEntry> table = MountTable::read();
        const auto entry =
            std::find_if(table.begin(), table.end(), [&](const MountEntry& e) { return e.id == mountId; });
        if (entry == table.end()) return std::nullopt;
        Entry kept{generation, {}, {}, {}};
        if (const auto block = blockDeviceOf(*entry)) {
            kept.sequenceFile = BlockDevices::mediaSequenceFile(block->first);
            kept.sequence = BlockDevices::readMediaSequence(kept.sequenceFile);
            if (!kept.sequence) kept.sequenceFile.clear();
        }
        std::optional<SystemVolume> v = describeMount(*entry);
        if (!v) return std::nullopt;
        kept.volume = *v;
        if (entries_.size() >= kCapacity) entries_.clear();
        entries_.insert_or_assign(mountId, std::move(kept));
        return testSetting(std::move(*v));
    }

    // Whether descriptions can be kept here: the mount table opens and can be polled.
    bool watching() {
        if (fd_ == -1) fd_ = ::open(MountTable::kPath, O_RDONLY | O_CLOEXEC);
        return fd_ >= 0;
    }

private:
    static constexpr size_t kCapacity = 64;

    struct Entry {
        quint64 generation;
        QString sequenceFile; // empty when the mount has no disk, or its kernel keeps no sequence
        std::optional<quint64> sequence;
        SystemVolume volume;
    };

    void pollForChange() {
        pollfd watch{fd_, POLLPRI, 0};
        int n;
        do
            n = ::poll(&watch, 1, 0);
        while (n < 0 && errno == EINTR);
        // A table that cannot be polled counts as changed at every question.
        if (n != 0 && (n < 0 || (watch.revents & (POLLPRI | POLLERR)))) ++generation_;
    }

    std::mutex mutex_;
    int fd_ = -1;
    quint64 generation_ = 0;
    std::map<int, Entry> entries_;
};

MountDescriptions& mountDescriptions() {
    static MountDescriptions descriptions;
    return descriptions;
}

bool isShown(const MountEntry& entry, const std::vector<MountEntry>& table, size_t index) {
    if (entry.mountPoint == QLatin1String("/")) return true;
    if (pseudoFileSystems().contains(entry.fsType) || entry.fsType == QLatin1String("overlay")) return false;
    if (entry.root != QLatin1String("/") || isSystemPlace(entry.mountPoint)) return false;
    for (size_t later = index + 1; later < table.size(); ++later)
        if (table[later].mountPoint == entry.mountPoint) return false;
    for (size_t earlier = 0; earlier < index; ++earlier)
        if (table[earlier].major == entry.major && table[earlier].minor == entry.minor &&
            table[earlier].root == QLatin1String("/"))
            return false;
    return true;
}

// The mount listed exactly at `mountPoint` (links resolved) now; none when nothing is.
std::optional<MountEntry> mountedAt(const QString& mountPoint) {
    const QString path = QFileInfo(mountPoint).canonicalFilePath();
    if (path.isEmpty()) return std::nullopt;
    const std::vector<MountEntry> table = MountTable::read();
    const MountEntry* entry = MountTable::at(table, path);
    if (!entry) return std::nullopt;
    return *entry;
}

} // namespace

namespace SystemVolumes {

std::optional<SystemVolume> at(const QString& mountPoint) {
    const std::optional<MountEntry> entry = mountedAt(mountPoint);
    if (!entry) return std::nullopt;
    return describe(*entry);
}

std::optional<SystemVolume> holding(const QString& path) {
    struct statx st {};
    const QByteArray encoded = QFile::encodeName(path);
    if (::statx(AT_FDCWD, encoded.constData(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &st) != 0)
        return std::nullopt;
    // A kernel before 5.8 names no mount: every question reads the table.
    if (st.stx_mask & STATX_MNT_ID) {
        if (auto v = mountDescriptions().get(static_cast<int>(st.stx_mnt_id))) return v;
    }
    const std::optional<QString> mountPoint = mountPointOf(path);
    if (!mountPoint) return std::nullopt;
    return at(*mountPoint);
}

std::optional<quint64> mountAt(const QString& mountPoint) {
    const std::optional<MountEntry> entry = mountedAt(mountPoint);
    if (!entry) return std::nullopt;
    // A kernel before 5.8 names no mount in a file's status: the device stands in, as it does there.
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(entry->mountPoint).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_MNT_ID, &st) == 0 &&
        !(st.stx_mask & STATX_MNT_ID))
        return makedev(entry->major, entry->minor);
    return quint64(entry->id);
}

std::optional<QString> mountPointOf(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) return std::nullopt;
    const std::vector<MountEntry> table = MountTable::read();
    const MountEntry* entry = MountTable::containing(table, canonical);
    if (!entry) return std::nullopt;
    return entry->mountPoint;
}

std::vector<SystemVolume> list() {
    const std::vector<MountEntry> table = MountTable::read();
    std::vector<SystemVolume> volumes;
    for (size_t i = 0; i < table.size(); ++i) {
        if (!isShown(table[i], table, i)) continue;
        std::optional<SystemVolume> v = describe(table[i]);
        if (!v) continue;
        if (isMemoryFileSystem(v->fsType) && !v->removable) continue;
        volumes.push_back(std::move(*v));
    }
    return volumes;
}

QStringList unwalkableMountPoints() {
    QStringList points;
    for (const MountEntry& entry : MountTable::read()) {
        const bool pseudo = pseudoFileSystems().contains(entry.fsType);
        const bool systemMemory = isMemoryFileSystem(entry.fsType) && isSystemPlace(entry.mountPoint);
        if ((pseudo || systemMemory) && entry.mountPoint != QLatin1String("/")) points << entry.mountPoint;
    }
    points.removeDuplicates();
    return points;
}

bool isDiskImage(const QString& mountPoint) {
    const std::optional<SystemVolume> v = at(mountPoint);
    return v && v->diskImage;
}

QString formatName(const QString& fsType) {
    // A FAT drive mounted through FUSE names no block device, so its type is all there is to go by.
    if (fsType == QLatin1String("vfat") || fsType == QLatin1String("msdos") ||
        fsType == QLatin1String("fuse.fusefat"))
        return QStringLiteral("FAT32");
    if (fsType == QLatin1String("exfat")) return QStringLiteral("exFAT");
    if (fsType == QLatin1String("ntfs") || fsType == QLatin1String("ntfs3")) return QStringLiteral("NTFS");
    return fsType;
}

} // namespace SystemVolumes
