// One plain catalog asset row, for tests that need a row in place without an archive run.
#pragma once

#include "catalog/Catalog.h"

#include <optional>

// An asset of `kind` and `size` at `relPath` on the drive `volumeUUID`, with `sha256` as its
// content hash; every other field empty (no date, camera, dimensions, labels, faces, preview,
// text, stored digest or photo-library source). A test sets what it needs on the returned value.
inline Catalog::NewAsset plainAsset(const QString& volumeUUID, const QString& relPath, MediaKind kind,
                                    qint64 size, std::optional<QString> sha256 = std::nullopt) {
    Catalog::NewAsset asset{}; // every field empty or zero
    asset.volumeUUID = volumeUUID;
    asset.relPath = relPath;
    asset.kind = kind;
    asset.size = size;
    asset.sha256 = std::move(sha256);
    return asset;
}
