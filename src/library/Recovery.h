// Which files make up one archived item on a drive, with the checksums the catalog knows for them.
#pragma once

#include "catalog/Catalog.h"
#include "platform/files/RecoveryPath.h"

#include <vector>

namespace Recovery {

// One file of an archived item: its drive-relative path, the original's digest and the digest its
// stored copy must have. The catalog's record serves the library maintenance unchanged.
using ArchiveFile = Catalog::ArchiveFile;

// The files of `asset` on its drive: the main file first, then its companions in the catalog's
// storage order. The main file's `original` is the asset's recorded digest and its `stored` the
// catalog's stored checksum (both absent when the catalog has none); a companion's `stored` is its
// recorded stored digest, else its own digest. Digests come in lower case whatever case the catalog
// holds them in, and an empty one counts as none recorded: absent, an unknown checksum rather than
// a different one. Never throws: a catalog read that finds nothing gives an absent stored checksum
// and no companions. Reads the catalog twice through its queue; any thread.
std::vector<ArchiveFile> files(const CatalogAsset& asset, Catalog& catalog);

} // namespace Recovery
