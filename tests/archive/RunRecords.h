// Catalog rows laid down by an archive run's own recording step, for tests and benchmarks that
// start from drives archived before.
#pragma once

#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"

#include "catalog/Catalog.h"

#include <vector>

// Records one item's copies through `Archiver::recordArchivedItem`, as a run without previews,
// credits, receipt or removal would: per target an asset row (the item's values, the source's
// digest as the content hash), a companion row per further file with its source reference, and
// for a card item an offload record. `results` holds one list per file of `source.files`, one
// result per target. Throws what the recording step throws.
inline void recordAsRun(Catalog& catalog, const MediaItem& item, const Archiver::ItemSource& source,
                        std::vector<Archiver::Target> targets,
                        const std::vector<std::vector<Archiver::CopyResult>>& results) {
    Archiver archiver(catalog);
    ArchiveOptions options(targets.at(0).root);
    options.makePreviews = false;
    ArchiveProgress progress;
    std::vector<Archiver::PhotoDeletion> photos;
    archiver.recordArchivedItem(item, options, targets, progress, photos, source,
                                Archiver::sourceSignatureOf(source), results, {}, {});
}
