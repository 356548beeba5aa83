// The step of a run that turns an item's verified (and credited) copies into its records: catalog rows
// (their extras queued to follow), receipt entries, manifest lines, offload records, and removal
// of the originals.
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "archive/ExtrasQueue.h"
#include "archive/Manifest.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/MediaItem.h"
#include "platform/files/FileStatus.h"

#include <QFileInfo>
#include <QLatin1Char>

namespace {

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
                                  const SourceStamps& archived, const CreditSidecars& credited) {
    // Every copy was made from one read of the source, so the main file's first copy carries the
    // source's digest.
    const QString contentHash = results.at(0).at(0).sha256;
    const auto cancelled = [this] { return isCancelled(); };

    // Every row of the item, on every drive, in one transaction: a run killed half-way leaves the
    // item recorded on all its drives or on none, never on one only (which made the next run copy
    // it again beside its recorded copy there).
    bool allRecorded = true;
    std::vector<qint64> assetIDs;
    std::vector<Catalog::RecordedRow> rows;
    // A drive forgotten from here on takes rows of this engine with it: the end of the run tells
    // that from rows lost otherwise.
    if (!removalsBeforeFirstRow_) removalsBeforeFirstRow_ = catalog_.volumeRemovals();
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
                                          main.storedSha.value_or(contentHash),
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
                if (!catalog_.addCompanion(assetID, volume.relativePath(copy.url), copy.sha256,
                                           copy.storedSha.value_or(copy.sha256), src))
                    allRecorded = false;
            }
            if (const auto sidecar = credited.find(t); sidecar != credited.end()) {
                const QString& hash = sidecar->second.sha256;
                if (!catalog_.addCompanion(assetID, volume.relativePath(sidecar->second.url), hash, hash,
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
        if (const auto found = credited.find(t); found != credited.end() && options.writeMHL &&
                                                 found->second.kept == CreditSidecar::Kept::asRead) {
            const CreditSidecar& sidecar = found->second;
            const bool listed =
                !sidecar.sha1.isEmpty()
                    ? target.receipt.record(sidecar.url, target.root, sidecar.sha1, sizeOnDrive(sidecar.url))
                    : target.receipt.verify(sidecar.url, target.root, sidecar.sha256, cancelled);
            if (!listed) progress.errors << unlistedLine(sidecar.url);
        }
        for (const std::vector<CopyResult>& perTarget : results) {
            const CopyResult& copy = perTarget.at(t);
            if (options.writeMHL) {
                // A copy read back in this run already gave its SHA-1: from its verification, or,
                // where the credits went into it, from the read that gave its own digest (its size
                // then is its own too).
                const bool listed =
                    !copy.sha1.isEmpty()
                        ? target.receipt.record(copy.url, target.root, copy.sha1,
                                                copy.storedSha ? sizeOnDrive(copy.url) : copy.bytes)
                        : target.receipt.verify(copy.url, target.root, copy.storedSha.value_or(copy.sha256),
                                                cancelled);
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
