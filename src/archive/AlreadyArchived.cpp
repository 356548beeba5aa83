// Whether an item needs copying: the card fast path over offload records, the catalog's record of
// complete copies, and the read-back of those copies before originals go.
#include "archive/Archiver.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/codecs/FileTypes.h"
#include "platform/files/FileStamp.h"
#include "platform/files/FileStatus.h"
#include "platform/files/RecoveryPath.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace {

// A recorded path on a drive. A path that is malformed or leads off the drive (a catalog rebuilt
// from a tampered backup) names no copy; the answers then treat the copy as missing.
std::optional<QUrl> onDrive(const VolumeInfo& volume, const QString& relPath) {
    try {
        return Recovery::path(relPath, volume.url);
    } catch (const RecoveryError&) {
        return std::nullopt;
    }
}

bool exists(const std::optional<QUrl>& url) {
    return url && FileStatus::read(Url::path(*url), FollowLinks::Yes).has_value();
}

// The device and file numbers of an item's own files, read once per answer: the same-file test of
// Archiver::sameFile against every copy, without reading the source's status again per copy (on a
// card behind FUSE each status read is a round trip to the daemon). Files whose status cannot be
// read are left out, since they are the same file as nothing.
class OwnFiles {
public:
    explicit OwnFiles(const std::vector<QUrl>& files) {
        for (const QUrl& file : files)
            if (const auto status = FileStatus::read(Url::path(file), FollowLinks::Yes))
                ids_.emplace_back(status->device, status->inode);
    }
    bool contains(const FileStatus& copy) const {
        return std::find(ids_.begin(), ids_.end(), std::pair{copy.device, copy.inode}) != ids_.end();
    }
    bool contains(const QUrl& copy) const {
        const auto status = FileStatus::read(Url::path(copy), FollowLinks::Yes);
        return status && contains(*status);
    }

private:
    std::vector<std::pair<quint64, quint64>> ids_;
};

// The digest of a source file through the page cache, or nothing when it cannot be read; the
// callers' answer is then "not archived", and the copy step reports the read error itself.
std::optional<QString> digestOf(const QUrl& url) {
    try {
        return ContentHasher::sha256(url, BypassCache::No);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

// The digest of a copy as the drive holds it; a read error or a cancellation is a mismatch.
bool readsBackAs(const QUrl& copy, const QString& expected, const std::function<bool()>& isCancelled) {
    try {
        return ContentHasher::sha256(copy, BypassCache::Yes, isCancelled) == expected;
    } catch (const FileSystemError&) {
        return false;
    } catch (const CancellationError&) {
        return false;
    }
}

QString signatureLine(const QUrl& url) {
    const QString name = QFileInfo(Url::path(url)).fileName();
    const std::optional<FileStamp> stamp = FileStamp::read(Url::path(url));
    if (!stamp) return name + QStringLiteral("\tmissing");
    QString line = name + QLatin1Char('\t') + QString::number(stamp->size) + QLatin1Char('\t') +
                   QString::number(stamp->seconds) + QLatin1Char('.') + QString::number(stamp->nanoseconds);
    if (!FileTypes::isSidecar(url)) return line;
    // An edit that keeps size and date is still seen; an unreadable sidecar can never match.
    const std::optional<QString> digest = digestOf(url);
    return line + QLatin1Char('\t') +
           (digest ? *digest
                   : QStringLiteral("unreadable-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// A photo-library row passes when its file is there and, with companions expected, it has at
// least one companion row, every companion copy is there, and their sizes add up to the item's.
bool photoRowPasses(Catalog& catalog, const VolumeInfo& volume, const Catalog::ArchivedRecord& row,
                    const MediaItem& item, bool companionsExpected) {
    if (!exists(onDrive(volume, row.relPath))) return false;
    if (!companionsExpected) return true;
    const std::vector<Catalog::CompanionRecord> companions = catalog.companions(row.id);
    if (companions.empty()) return false;
    qint64 sum = 0;
    for (const Catalog::CompanionRecord& companion : companions) {
        const std::optional<QUrl> copy = onDrive(volume, companion.relPath);
        if (!copy) return false;
        const std::optional<FileStatus> status = FileStatus::read(Url::path(*copy), FollowLinks::Yes);
        if (!status) return false;
        sum += status->size;
    }
    return item.companionSize == 0 || sum == item.companionSize;
}

// A file row passes when its file is there and each companion hash of the item is matched, one
// to one, by a companion row with that hash whose copy is there. Extra companion rows do not matter.
bool fileRowPasses(Catalog& catalog, const VolumeInfo& volume, const Catalog::ArchivedRecord& row,
                   const std::vector<QString>& companionShas) {
    if (!exists(onDrive(volume, row.relPath))) return false;
    std::vector<Catalog::CompanionRecord> remaining = catalog.companions(row.id);
    for (const QString& hash : companionShas) {
        const auto match =
            std::find_if(remaining.begin(), remaining.end(), [&](const Catalog::CompanionRecord& c) {
                return c.sha256 == hash && exists(onDrive(volume, c.relPath));
            });
        if (match == remaining.end()) return false;
        remaining.erase(match);
    }
    return true;
}

} // namespace

std::vector<QUrl> Archiver::sourceFiles(const MediaItem& item) {
    std::vector<QUrl> files;
    if (item.isFromPhotos()) return files;
    for (const QUrl& url : item.allFiles())
        if (exists(url)) files.push_back(url);
    return files;
}

bool Archiver::isCardSource(const VolumeInfo& volume, const ArchiveOptions& options) {
    return volume.isExternal() || options.debugTreatSourceAsCard;
}

Archiver::ItemSource Archiver::itemSource(const MediaItem& item, const ArchiveOptions& options) {
    ItemSource source;
    if (item.isFromPhotos()) return source;
    source.files = sourceFiles(item);
    source.volume = VolumeInfo::of(item.url);
    if (!source.volume) return source;
    source.path = source.volume->relativePath(item.url);
    source.isCard = isCardSource(*source.volume, options);
    return source;
}

QString Archiver::sourceSignature(const std::vector<QUrl>& files) {
    struct Line {
        QByteArray key; // UTF-8 of the composed form: byte order is code-point order
        QString text;
    };
    std::vector<Line> lines;
    lines.reserve(files.size());
    for (const QUrl& url : files) {
        QString text = signatureLine(url);
        lines.push_back({text.normalized(QString::NormalizationForm_C).toUtf8(), std::move(text)});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.key < b.key; });
    QStringList joined;
    for (const Line& line : lines)
        joined.append(line.text);
    return joined.join(QLatin1Char('\n'));
}

bool Archiver::passesCardCheck(const Target& target, const MediaItem& item, const ItemSource& source,
                               const QString& signature) {
    if (!source.volume || !source.path) return false;
    const std::optional<std::vector<Catalog::OffloadedFile>> recorded =
        catalog_.offloadedFiles(source.volume->uuid, *source.path, signature, target.volume.uuid);
    if (!recorded || source.files.empty() || recorded->size() != source.files.size()) return false;
    // Every listed file, present or not: a copy that is one of them is no copy at all.
    const OwnFiles ownFiles(item.allFiles());
    for (const Catalog::OffloadedFile& file : *recorded) {
        const std::optional<QUrl> copy = onDrive(target.volume, file.rel);
        if (!copy) return false;
        const std::optional<FileStatus> status = FileStatus::read(Url::path(*copy), FollowLinks::Yes);
        if (!status || status->size != file.size || ownFiles.contains(*status)) return false;
    }
    return true;
}

bool Archiver::takesCardPath(const MediaItem& item, const ItemSource& source, const QString& signature,
                             const std::vector<Target>& targets, const ArchiveOptions& options) {
    if (!source.volume || !source.isCard || !source.path) return false;
    if (!options.skipAlreadyArchived || options.writeMHL || options.deleteOriginalsAfterVerify) return false;
    return std::all_of(targets.begin(), targets.end(), [&](const Target& target) {
        return passesCardCheck(target, item, source, signature);
    });
}

std::vector<Catalog::OffloadedFile>
Archiver::offloadFileList(const Target& target, size_t position,
                          const std::vector<std::vector<CopyResult>>& results) {
    std::vector<Catalog::OffloadedFile> files;
    files.reserve(results.size());
    for (const std::vector<CopyResult>& perTarget : results) {
        const CopyResult& result = perTarget.at(position);
        const std::optional<FileStatus> status = FileStatus::read(Url::path(result.url), FollowLinks::Yes);
        files.push_back({target.volume.relativePath(result.url), status ? status->size : result.bytes});
    }
    return files;
}

bool Archiver::alreadyArchived(const MediaItem& item, const std::vector<Target>& targets) {
    const OwnFiles ownFiles(item.allFiles());
    // Hashed at the first target with a candidate, then reused for the others.
    std::optional<std::pair<QString, std::vector<QString>>> hashes;

    for (const Target& target : targets) {
        const VolumeInfo& volume = target.volume;
        std::optional<Catalog::ArchivedRecord> deciding;

        if (item.isFromPhotos()) {
            const bool companionsExpected = item.companionSize > 0 || item.isLiveHint;
            const std::vector<Catalog::ArchivedRecord> rows =
                catalog_.recordsByMeta(volume.uuid, item.fileName(), item.fileSize, item.captureDate,
                                       companionsExpected ? item.photosID : std::nullopt);
            for (const Catalog::ArchivedRecord& row : rows)
                if (photoRowPasses(catalog_, volume, row, item, companionsExpected)) {
                    deciding = row;
                    break;
                }
        } else {
            if (!catalog_.hasCandidate(volume.uuid, item.fileSize, item.fileName())) return false;
            if (!hashes) {
                const std::optional<QString> main = digestOf(item.url);
                if (!main) return false;
                std::vector<QString> companionShas;
                for (const QUrl& companion : item.companions) {
                    if (!exists(companion)) continue;
                    const std::optional<QString> digest = digestOf(companion);
                    if (!digest) return false;
                    companionShas.push_back(*digest);
                }
                hashes.emplace(*main, std::move(companionShas));
            }
            for (const Catalog::ArchivedRecord& row : catalog_.archivedRecords(volume.uuid, hashes->first))
                if (fileRowPasses(catalog_, volume, row, hashes->second)) {
                    deciding = row;
                    break;
                }
        }
        if (!deciding) return false;
        // Archiving a drive onto itself finds the source's own row: that is no second copy.
        const std::optional<QUrl> copy = onDrive(volume, deciding->relPath);
        if (!exists(copy) || ownFiles.contains(*copy)) return false;
    }
    return true;
}

std::optional<Archiver::Reverified> Archiver::reverifyExisting(const MediaItem& item,
                                                               const std::vector<Target>& targets) {
    // With removal on, a photo-library item is always copied anew.
    if (item.isFromPhotos() || !exists(item.url)) return std::nullopt;
    const std::vector<QUrl> present = sourceFiles(item);
    const OwnFiles ownFiles(present);

    Reverified result;
    const std::optional<QString> main = digestOf(present.front());
    if (!main) return std::nullopt;
    result.sha = *main;
    for (size_t i = 1; i < present.size(); ++i) {
        const std::optional<QString> digest = digestOf(present[i]);
        if (!digest) return std::nullopt;
        result.companionShas.push_back(*digest);
    }

    const auto cancelled = [this] { return isCancelled(); };
    // The copies of one row when every one of them reads back as recorded; nothing otherwise.
    const auto verifiedCopies = [&](const VolumeInfo& volume,
                                    const Catalog::ArchivedRecord& row) -> std::optional<std::vector<QUrl>> {
        const std::optional<QUrl> copy = onDrive(volume, row.relPath);
        if (!exists(copy) || ownFiles.contains(*copy)) return std::nullopt;
        if (!readsBackAs(*copy, row.storedSha.value_or(result.sha), cancelled)) return std::nullopt;
        std::vector<QUrl> copies{*copy};
        std::vector<Catalog::CompanionRecord> remaining = catalog_.companions(row.id);
        for (const QString& hash : result.companionShas) {
            const auto match =
                std::find_if(remaining.begin(), remaining.end(),
                             [&](const Catalog::CompanionRecord& c) { return c.sha256 == hash; });
            if (match == remaining.end()) return std::nullopt;
            const std::optional<QUrl> companion = onDrive(volume, match->relPath);
            if (!exists(companion) || ownFiles.contains(*companion)) return std::nullopt;
            if (!readsBackAs(*companion, match->storedSha.value_or(match->sha256), cancelled))
                return std::nullopt;
            copies.push_back(*companion);
            remaining.erase(match);
        }
        return copies;
    };

    for (const Target& target : targets) {
        std::optional<std::vector<QUrl>> copies;
        for (const Catalog::ArchivedRecord& row : catalog_.archivedRecords(target.volume.uuid, result.sha))
            if ((copies = verifiedCopies(target.volume, row))) break;
        if (!copies) return std::nullopt;
        result.copies.insert(result.copies.end(), copies->begin(), copies->end());
    }
    return result;
}
