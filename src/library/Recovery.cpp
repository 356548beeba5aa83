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
    const std::optional<QString> original = digest(asset.sha256);
    const std::optional<QString> stored = digest(catalog.storedChecksum(asset.id));
    std::vector<ArchiveFile> result{{asset.relPath, original, stored ? stored : original}};
    for (const Catalog::CompanionRecord& companion : catalog.companions(asset.id)) {
        const std::optional<QString> companionOriginal = digest(companion.sha256);
        const std::optional<QString> companionStored = digest(companion.storedSha);
        result.push_back(
            {companion.relPath, companionOriginal, companionStored ? companionStored : companionOriginal});
    }
    return result;
}

} // namespace Recovery
