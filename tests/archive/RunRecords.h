// Catalog rows laid down the way an archive run records an item it copied, for tests and
// benchmarks that start from drives archived before.
#pragma once

#include "archive/Archiver.h"

#include "catalog/Catalog.h"

#include <QLatin1Char>

#include <vector>

// Records one item's copies: per target an asset row (the item's values, the source's digest as
// the content hash), a companion row per further file with its source reference, and for a card
// item an offload record. `results` holds one list per file of `source.files`, one result per target.
inline void recordAsRun(Catalog& catalog, const MediaItem& item, const Archiver::ItemSource& source,
                        const std::vector<Archiver::Target>& targets,
                        const std::vector<std::vector<Archiver::CopyResult>>& results) {
    const QString contentHash = results.at(0).at(0).sha256;
    for (size_t t = 0; t < targets.size(); ++t) {
        const VolumeInfo& volume = targets[t].volume;
        Catalog::NewAsset asset{volume.uuid,
                                volume.relativePath(results[0][t].url),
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
                                QString(),
                                std::nullopt,
                                item.photosID};
        const qint64 id = catalog.insert(asset);
        for (size_t k = 1; k < results.size(); ++k) {
            std::optional<QString> src;
            if (source.volume)
                src =
                    source.volume->uuid + QLatin1Char('|') + source.volume->relativePath(source.files.at(k));
            catalog.addCompanion(id, volume.relativePath(results[k][t].url), results[k][t].sha256,
                                 results[k][t].sha256, src);
        }
        if (source.isCard && source.volume && source.path)
            catalog.recordOffload(source.volume->uuid, *source.path, Archiver::sourceSignature(source.files),
                                  item.fileSize, item.fileModDate, volume.uuid,
                                  Archiver::offloadFileList(targets[t], t, results));
    }
}
