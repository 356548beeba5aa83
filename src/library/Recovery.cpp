#include "library/Recovery.h"

namespace Recovery {

std::vector<ArchiveFile> files(const CatalogAsset& asset, Catalog& catalog) {
    std::vector<ArchiveFile> result{{asset.relPath, asset.sha256, catalog.storedChecksum(asset.id)}};
    for (const Catalog::CompanionRecord& companion : catalog.companions(asset.id))
        result.push_back(
            {companion.relPath, companion.sha256, companion.storedSha.value_or(companion.sha256)});
    return result;
}

} // namespace Recovery
