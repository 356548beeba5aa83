// The step of a run that turns an item's verified copies into its records: credits, catalog rows
// (their extras queued to follow), receipt entries, manifest lines, offload records, and removal
// of the originals.
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "archive/ExtrasQueue.h"
#include "archive/ImageMetadataWriter.h"
#include "archive/Manifest.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/MediaItem.h"
#include "platform/codecs/FileTypes.h"
#include "platform/files/FileStatus.h"

#include <QDir>
#include <QFileInfo>
#include <QLatin1Char>

namespace {

using Results = std::vector<std::vector<Archiver::CopyResult>>;

QString standardized(const QUrl& url) {
    return QDir::cleanPath(QFileInfo(Url::path(url)).absoluteFilePath());
}

// Whether `url` is where one of the item's files was copied to on target `t`.
bool isOwnCopy(const QString& path, const Results& results, size_t t) {
    for (const std::vector<Archiver::CopyResult>& perTarget : results)
        if (standardized(perTarget.at(t).url) == path) return true;
    return false;
}

// A file other than this item's own copies standing where the credit sidecar of `copy` would go:
// it is another item's file (its checksum may be in the catalog) or the user's, and must keep its
// bytes.
bool foreignSidecarBeside(const QUrl& copy, const Results& results, size_t t) {
    const QUrl sidecar = ImageMetadataWriter::sidecarLocation(copy);
    if (!FileStatus::read(Url::path(sidecar), FollowLinks::No)) return false;
    return !isOwnCopy(standardized(sidecar), results, t);
}

// Writes the credits for the main file's copy on target `t`, never into a sidecar that belongs to
// something else; the file written, or nothing.
std::optional<QUrl> writeCredits(const QUrl& copy, const Results& results, size_t t,
                                 const ArchiveOptions& options) {
    const std::vector<QString> keywords(options.keywords.begin(), options.keywords.end());
    if (!foreignSidecarBeside(copy, results, t))
        return ImageMetadataWriter::apply(copy, options.copyright, keywords);
    if (ImageMetadataWriter::embed(copy, options.copyright, keywords)) return copy;
    return std::nullopt;
}

// Whether the main file's copy on target `t` gets the credits: a fresh copy always; a reused one
// only when its credits live in a sidecar that this run replaced on that drive, since the
// replacement came without them.
bool takesCredits(const Archiver::CopyResult& main, size_t t, const std::set<size_t>& replacedTargets) {
    if (!main.reusedExisting) return true;
    return replacedTargets.contains(t) &&
           !ImageMetadataWriter::embeddable().contains(FileTypes::ext(main.url));
}

qint64 sizeOnDrive(const QUrl& copy) {
    return FileStatus::require(Url::path(copy), FollowLinks::Yes).size;
}

QString unlistedLine(const QUrl& copy) {
    return QStringLiteral("Verification receipt: ") + QFileInfo(Url::path(copy)).fileName() +
           QStringLiteral(" isn't listed, as its name holds characters a receipt can't.");
}

} // namespace

void Archiver::recordArchivedItem(const MediaItem& item, const ArchiveOptions& options,
                                  std::vector<Target>& targets, ArchiveProgress& progress,
                                  std::vector<PhotoDeletion>& photos, const ItemSource& source,
                                  const QString& signature,
                                  const std::vector<std::vector<CopyResult>>& results,
                                  const std::set<size_t>& replacedTargets, const SourceStamps& archived,
                                  const std::optional<CreditSidecars>& credited) {
    // Every copy was made from one read of the source, so the main file's first copy carries the
    // source's digest.
    const QString contentHash = results.at(0).at(0).sha256;
    const auto cancelled = [this] { return isCancelled(); };

    std::vector<std::optional<QString>> storedHashes(targets.size());
    std::map<size_t, QUrl> creditSidecars;
    std::map<size_t, QString> sidecarHashes;
    std::map<size_t, QString> sidecarSha1s; // from the read that gave sidecarHashes, where taken
    std::set<QString> creditedFiles;
    if (credited) {
        // Written while copying: each copy says its own digest where the credits changed it.
        for (size_t t = 0; t < targets.size(); ++t)
            storedHashes[t] = results[0].at(t).storedSha;
        for (const auto& [t, sidecar] : *credited) {
            creditSidecars[t] = sidecar.url;
            sidecarHashes[t] = sidecar.sha256;
            if (!sidecar.sha1.isEmpty()) sidecarSha1s[t] = sidecar.sha1;
        }
    } else if (!options.copyright.isEmpty() || !options.keywords.empty()) {
        // A run killed while it wrote credits into a copy at one of these names left its work file
        // beside it; a copy reused now takes no credits, so nothing else would ever remove it.
        for (const CopyResult& main : results[0])
            ImageMetadataWriter::discardStaleWork(main.url);
        for (size_t t = 0; t < targets.size(); ++t) {
            const CopyResult& main = results[0].at(t);
            if (!takesCredits(main, t, replacedTargets)) continue;
            const std::optional<QUrl> written = writeCredits(main.url, results, t, options);
            if (!written) continue;
            const QString path = standardized(*written);
            creditedFiles.insert(path);
            if (path == standardized(main.url))
                storedHashes[t] = ContentHasher::sha256(main.url, BypassCache::Yes);
            else if (!isOwnCopy(path, results, t))
                creditSidecars[t] = *written;
        }
    }

    // The file work first (digests of credited copies), so the catalog is held only for its writes.
    std::vector<std::vector<std::optional<QString>>> rehashes(targets.size());
    for (size_t t = 0; t < targets.size(); ++t) {
        rehashes[t].resize(results.size());
        for (size_t k = 1; k < results.size(); ++k) {
            const CopyResult& copy = results[k].at(t);
            if (copy.storedSha) rehashes[t][k] = copy.storedSha;
            if (!creditedFiles.contains(standardized(copy.url))) continue;
            try {
                rehashes[t][k] = ContentHasher::sha256(copy.url);
            } catch (const FileSystemError&) {
                // The row then records the copy as verified; a health check reports the change.
            }
        }
        if (const auto sidecar = creditSidecars.find(t); sidecar != creditSidecars.end())
            if (!sidecarHashes.contains(t))
                sidecarHashes[t] = ContentHasher::sha256(sidecar->second, BypassCache::Yes);
    }

    // Every row of the item, on every drive, in one transaction: a run killed half-way leaves the
    // item recorded on all its drives or on none, never on one only (which made the next run copy
    // it again beside its recorded copy there).
    bool allRecorded = true;
    std::vector<qint64> assetIDs;
    std::vector<Catalog::RecordedRow> rows;
    catalog_.inOneTransaction([&] {
        for (size_t t = 0; t < targets.size(); ++t) {
            const VolumeInfo& volume = targets[t].volume;
            const CopyResult& main = results[0].at(t);
            const Catalog::NewAsset asset{volume.uuid,
                                          volume.relativePath(main.url),
                                          item.kind,
                                          item.fileSize,
                                          contentHash,
                                          item.effectiveDate(),
                                          item.cameraModel,
                                          item.pixelWidth,
                                          item.pixelHeight,
                                          item.duration,
                                          {},
                                          0,
                                          std::nullopt,
                                          {},
                                          storedHashes[t] ? storedHashes[t] : contentHash,
                                          item.photosID};
            const qint64 assetID = catalog_.insert(asset);
            assetIDs.push_back(assetID);
            rows.push_back({assetID, asset.volumeUUID, asset.relPath});

            // A companion row that cannot be written only makes the item look incomplete on this
            // drive, so a later run copies it again: no reason to fail the copies already made. But
            // the catalog can then neither check, repair nor restore that file, so its original stays.
            for (size_t k = 1; k < results.size(); ++k) {
                const CopyResult& copy = results[k].at(t);
                std::optional<QString> src;
                if (!item.isFromPhotos() && source.volume && k < source.files.size())
                    src =
                        source.volume->uuid + QLatin1Char('|') + source.volume->relativePath(source.files[k]);
                const std::optional<QString>& rehash = rehashes[t][k];
                if (!catalog_.addCompanion(assetID, volume.relativePath(copy.url), copy.sha256,
                                           rehash ? *rehash : copy.sha256, src))
                    allRecorded = false;
            }
            if (const auto sidecar = creditSidecars.find(t); sidecar != creditSidecars.end()) {
                const QString& hash = sidecarHashes.at(t);
                if (!catalog_.addCompanion(assetID, volume.relativePath(sidecar->second), hash, hash,
                                           std::nullopt))
                    allRecorded = false;
            }
        }
        if (source.isCard && source.volume && source.path)
            for (size_t t = 0; t < targets.size(); ++t)
                catalog_.recordOffload(source.volume->uuid, *source.path, signature, item.fileSize,
                                       item.fileModDate, targets[t].volume.uuid,
                                       offloadFileList(targets[t], t, results));
    });

    for (const Catalog::RecordedRow& row : rows)
        recordedRows_[{row.volumeUUID, row.relPath}] = row.id;

    // The preview, labels, text and faces follow into the rows from their own threads, so decoding
    // never holds up the copies; the rows are complete without them.
    if (options.makePreviews) {
        if (!extras_) extras_ = std::make_shared<ExtrasQueue>(catalog_, *this);
        extras_->add(item, contentHash, std::move(assetIDs), options.readText ? ReadText::Yes : ReadText::No,
                     options.findFaces ? FindFaces::Yes : FindFaces::No);
    }

    for (size_t t = 0; t < targets.size(); ++t) {
        Target& target = targets[t];
        if (const auto sidecar = creditSidecars.find(t);
            sidecar != creditSidecars.end() && options.writeMHL) {
            const auto sha1 = sidecarSha1s.find(t);
            const bool listed =
                sha1 != sidecarSha1s.end()
                    ? target.receipt.record(sidecar->second, target.root, sha1->second,
                                            sizeOnDrive(sidecar->second))
                    : target.receipt.verify(sidecar->second, target.root, sidecarHashes.at(t), cancelled);
            if (!listed) progress.errors << unlistedLine(sidecar->second);
        }
        for (const std::vector<CopyResult>& perTarget : results) {
            const CopyResult& copy = perTarget.at(t);
            if (options.writeMHL) {
                // A copy read back in this run and not rewritten since already gave its SHA-1: from
                // its verification, or, where the credits went into it, from the read that gave its
                // own digest (its size then is its own too).
                bool listed = false;
                if (!copy.sha1.isEmpty() && !creditedFiles.contains(standardized(copy.url))) {
                    listed = target.receipt.record(copy.url, target.root, copy.sha1,
                                                   copy.storedSha ? sizeOnDrive(copy.url) : copy.bytes);
                } else {
                    const QString expected = copy.storedSha ? *copy.storedSha
                                             : creditedFiles.contains(standardized(copy.url))
                                                 ? ContentHasher::sha256(copy.url)
                                                 : copy.sha256;
                    listed = target.receipt.verify(copy.url, target.root, expected, cancelled);
                }
                if (!listed) progress.errors << unlistedLine(copy.url);
            }
            Manifest::addCopyLines(target, item, {copy});
            target.bytesWritten += copy.bytes;
        }
    }

    ++progress.copied;

    if (!options.deleteOriginalsAfterVerify) return;
    if (!allRecorded) {
        ++progress.keptForSafety;
        progress.errors << item.fileName() +
                               QStringLiteral(": kept the original — not all of its archived files could "
                                              "be recorded in the library.");
        return;
    }
    std::vector<QString> companionShas;
    for (size_t k = 1; k < results.size(); ++k)
        companionShas.push_back(results[k].at(0).sha256);
    std::vector<QUrl> copies;
    std::set<QString> verifiedOn;
    for (const std::vector<CopyResult>& perTarget : results)
        for (const CopyResult& copy : perTarget)
            copies.push_back(copy.url);
    for (const Target& target : targets)
        verifiedOn.insert(target.volume.uuid);
    removeOriginal(item, contentHash, companionShas, copies, verifiedOn, options, photos, progress, archived);
}
