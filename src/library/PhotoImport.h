// Bringing one restored, verified item into the photo library as one asset, and proving it there.
#pragma once

#include "library/Recovery.h"

#include <QDateTime>
#include <QUrl>

#include <optional>
#include <vector>

namespace Recovery {

// Name of the file in a restored folder that holds the identifier of the asset made from it.
inline const QString photosImportMarker = QStringLiteral(".photos-import-id");

// Makes one new asset of the shared photo library from the media files of `folder` (RAW, image and
// video files among `files`, whose paths are names in the folder; sidecars and anything else stay
// out), created on `date`, then reads every resource back out of the library and compares its digest
// with its entry's `stored`. A folder whose marker names an asset that still exists is only verified
// again: no second asset. The restored files are never changed or removed; the marker is written
// atomically after a creation; read-back files ".photos-check-<UUID>" are removed after hashing.
//
// Throws RecoveryError "Photos access is required.", "No importable media in this item.", "Photos
// doesn't support this combination of resources. The verified folder is at <path>." (nothing
// created), "Couldn't read back the new Photos asset.", "Photos import completed but its resources
// couldn't be verified." and "Photos read-back mismatch for <name>."; the path check's RecoveryError;
// the library's, the file system's and the hasher's errors unchanged. From the creation on, a failure
// leaves the asset in the library. Blocks while the library works: call it on a background thread,
// never on the library's own.
void importPhotos(const QUrl& folder, const std::vector<ArchiveFile>& files,
                  const std::optional<QDateTime>& date);

} // namespace Recovery
