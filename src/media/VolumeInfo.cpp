/*
 * Turns what SystemVolumes reports about a mount into VolumeInfo values and answers questions
 * about them. Records are built by record(), which from(), holding() and mounted() call directly
 * and of() reaches through from(), so the rules for identity and naming sit in one place. The
 * single lookups give no value when SystemVolumes finds no volume. The only changing state kept
 * between calls is the last record holding() made on each thread.
 */
#include "media/VolumeInfo.h"

#include "core/Url.h"
#include "platform/volumes/SystemVolumes.h"

#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>

namespace {

VolumeInfo record(const SystemVolume& v, const QUrl& url) {
    VolumeInfo info;
    // Without a UUID the identity follows the mount point: a volume at "/media/usb" becomes
    // "path:/media/usb", and the same volume mounted elsewhere counts as another one.
    info.uuid = v.uuid.isEmpty() ? QStringLiteral("path:") + v.mountPoint : v.uuid;
    info.name = v.label;
    // An unnamed start-up disk goes by the name the desktop's file manager gives it, not by "/".
    if (info.name.isEmpty())
        info.name = v.root ? QStringLiteral("Computer") : QFileInfo(v.mountPoint).fileName();
    info.url = url;
    info.isInternal = v.internal;
    info.isRemovable = v.removable;
    info.isRoot = v.root;
    info.totalBytes = v.totalBytes;
    info.freeBytes = v.freeBytes;
    info.isReadOnly = v.readOnly;
    info.isDiskImage = v.diskImage;
    info.format = v.format;
    info.maxFileSize = v.maxFileSize;
    return info;
}

// Places of other systems that never hold the user's volumes; kept so that the listing rules
// stay the same wherever such paths appear.
bool isSystemVolume(const VolumeInfo& v) {
    const QString path = Url::path(v.url);
    return path.startsWith(QLatin1String("/System")) ||
           path.contains(QLatin1String("/Library/Developer/CoreSimulator")) ||
           v.name == QLatin1String("Recovery") || v.name == QLatin1String("Preboot") ||
           v.name == QLatin1String("VM");
}

} // namespace

bool VolumeInfo::isFAT32() const {
    if (format.contains(QLatin1String("FAT32"), Qt::CaseInsensitive)) return true;
    // An absent, zero or negative limit says nothing about the format, so the range starts at 1.
    return maxFileSize && *maxFileSize >= 1 && *maxFileSize <= Q_INT64_C(4294967296);
}

QString VolumeInfo::formatShort() const {
    static const std::pair<QLatin1String, QLatin1String> rules[] = {
        {QLatin1String("apfs"), QLatin1String("APFS")},
        {QLatin1String("exfat"), QLatin1String("exFAT")},
        {QLatin1String("fat32"), QLatin1String("FAT32")},
        {QLatin1String("ms-dos"), QLatin1String("FAT32")},
        {QLatin1String("mac os extended"), QLatin1String("Mac OS Extended")},
        {QLatin1String("hfs"), QLatin1String("Mac OS Extended")},
        {QLatin1String("ntfs"), QLatin1String("NTFS")}};
    const QString lower = format.toLower();
    // The first needle found in the lower-cased format wins, so "MS-DOS (FAT32)" gives "FAT32". A
    // format without a match comes back in its own spelling, not in lower case.
    for (const auto& [needle, shortName] : rules)
        if (lower.contains(needle)) return shortName;
    return format;
}

bool VolumeInfo::looksLikeCameraCard() const {
    const QString root = Url::path(url);
    for (const char* marker : {"DCIM", "PRIVATE/M4ROOT", "AVCHD", "CLIP"})
        if (QFileInfo::exists(root + u'/' + QLatin1String(marker))) return true;
    return false;
}

QString VolumeInfo::symbol() const {
    // Tested first, so a start-up volume on removable media still gets the internal symbol.
    if (isRoot) return QStringLiteral("internaldrive");
    return isRemovable ? QStringLiteral("sdcard") : QStringLiteral("externaldrive");
}

QString VolumeInfo::relativePath(const QUrl& file) const {
    // Both paths are cleaned so that a trailing or doubled slash can't spoil the prefix test or
    // shift the cut.
    const QString volumePath = QDir::cleanPath(Url::path(url));
    const QString filePath = QDir::cleanPath(Url::path(file));
    // The root needs its own case: adding a slash to "/" would give "//", which no cleaned local
    // path starts with.
    if (volumePath == QLatin1String("/")) return filePath.mid(1);
    // The added slash keeps "/media/card2/a.jpg" from counting as inside "/media/card". For
    // "/media/card/DCIM/a.jpg" the cut is at 11 + 1 = 12, which leaves "DCIM/a.jpg".
    if (filePath.startsWith(volumePath + u'/')) return filePath.mid(volumePath.size() + 1);
    return QFileInfo(filePath).fileName();
}

std::optional<VolumeInfo> VolumeInfo::from(const QUrl& mountPoint) {
    const std::optional<SystemVolume> v = SystemVolumes::at(Url::path(mountPoint));
    if (!v) return std::nullopt;
    return record(*v, mountPoint);
}

std::optional<VolumeInfo> VolumeInfo::of(const QUrl& file) {
    QString path = QDir::cleanPath(Url::path(file));
    if (path.isEmpty()) return std::nullopt;
    // Climbs one folder at a time: for "/media/card/new/sub" with neither folder made yet, it
    // stops at "/media/card". The test for "/" ends the loop, as the root is its own parent.
    while (!QFileInfo::exists(path) && path != QLatin1String("/"))
        path = QFileInfo(path).path();
    const std::optional<QString> mountPoint = SystemVolumes::mountPointOf(path);
    if (!mountPoint) return std::nullopt;
    return from(QUrl::fromLocalFile(*mountPoint));
}

std::optional<VolumeInfo> VolumeInfo::holding(const QUrl& file) {
    const std::optional<SystemVolume> v = SystemVolumes::holding(Url::path(file));
    if (!v) return std::nullopt;
    // Asked for every file of a card in turn: the record made for the same description last time
    // on this thread is given again rather than built anew (its location parsed again).
    thread_local std::optional<std::pair<SystemVolume, VolumeInfo>> last;
    // One record is kept per thread, so no lock is needed, but files that alternate between two
    // volumes rebuild it each time. The whole description is compared, so a change in it replaces
    // the record.
    if (!last || last->first != *v) last.emplace(*v, record(*v, QUrl::fromLocalFile(v->mountPoint)));
    return last->second;
}

std::vector<VolumeInfo> VolumeInfo::mounted() {
    std::vector<VolumeInfo> volumes;
    for (const SystemVolume& v : SystemVolumes::list()) {
        VolumeInfo info = record(v, QUrl::fromLocalFile(v.mountPoint));
        if (info.isDiskImage || isSystemVolume(info)) continue;
        volumes.push_back(std::move(info));
    }
    return volumes;
}

bool VolumeInfo::isDiskImageAt(const QUrl& mountPoint) {
    return SystemVolumes::isDiskImage(Url::path(mountPoint));
}

size_t qHash(const VolumeInfo& v, size_t seed) {
    // Covers the same fields as the defaulted operator==, so a field added to the struct belongs
    // here too. Hashing has_value() as well keeps an absent limit apart from a stored -1.
    return qHashMulti(seed, v.uuid, v.name, v.url, v.isInternal, v.isRemovable, v.isRoot, v.totalBytes,
                      v.freeBytes, v.isReadOnly, v.isDiskImage, v.format, v.maxFileSize.value_or(-1),
                      v.maxFileSize.has_value());
}
