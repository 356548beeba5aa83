#include "library/Recovery.h"

namespace Recovery {

namespace {

// A recorded digest as the hasher writes it: hex in lower case. The catalog may hold one in upper
// case (an older version, a hand edit), which is the same digest; an empty one tells nothing.
std::optional<QString> digest(const std::optional<QString>& recorded) {
    if (!recorded) return std::nullopt;
    const QString text = recorded->trimmed().toLower();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

} // namespace

std::vector<ArchiveFile> files(const CatalogAsset& asset, Catalog& catalog) {
    std::vector<ArchiveFile> result{
        {asset.relPath, digest(asset.sha256), digest(catalog.storedChecksum(asset.id))}};
    for (const Catalog::CompanionRecord& companion : catalog.companions(asset.id))
        result.push_back({companion.relPath, digest(companion.sha256),
                          digest(companion.storedSha.value_or(companion.sha256)),
                          digest(companion.pendingSha)});
    return result;
}

} // namespace Recovery
