// The content-type registry a photo library consults: shared-mime-info through QMimeDatabase.
#pragma once

#include <QString>

#include <optional>

namespace PhotoContentTypes {

// Whether the type (a MIME name such as "image/x-canon-cr2") is a camera RAW image, that is, is or
// inherits "image/x-dcraw"; absent when the registry does not know the type. Safe on any thread.
std::optional<bool> conformsToRawImage(const QString& typeIdentifier);

} // namespace PhotoContentTypes
